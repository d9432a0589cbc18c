/* A value read from the device outside its events (a write read back after
 * no answer, a word asked again as a dialog opens): it reaches every view of
 * its node as an event's value does, the system panel's lamps and fields,
 * the board panels and the open dialogs included, never the node alone. */
#ifndef KORUHVREADVALUE_H
#define KORUHVREADVALUE_H

#include <functional>

class KORUHVNode;
class KORUHVNodeValue;

namespace KORUHVReadValue {

/* Applies value to node (its own cells follow) and has the window show it
 * wherever the node is shown. GUI thread. */
void apply(KORUHVNode *node, const KORUHVNodeValue &value);
/* What shows a node's value in the window's fields, panels and dialogs (the
 * main window sets it, as for an event's value; null: the node's own cells
 * only). */
void setShown(std::function<void(KORUHVNode *)> show);

} // namespace KORUHVReadValue

#endif
