/*
 * Keeps one process-wide callback in a function-local static; apply sets the node's value, then
 * calls that callback only when one has been set.
 */
#include "KORUHVReadValue.h"

#include "KORUHVNode.h"
#include "KORUHVNodeValue.h"

#include <utility>

namespace KORUHVReadValue {

namespace {
std::function<void(KORUHVNode *)> &shown()
{
    static std::function<void(KORUHVNode *)> show;
    return show;
}
} // namespace

void apply(KORUHVNode *node, const KORUHVNodeValue &value)
{
    if (!node)
        return;
    node->setNodeValue(value);
    if (shown())
        shown()(node);
}

void setShown(std::function<void(KORUHVNode *)> show)
{
    shown() = std::move(show);
}

} // namespace KORUHVReadValue
