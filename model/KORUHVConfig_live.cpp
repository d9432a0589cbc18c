// Keeping a running system's tree in step with its crate: boards that are
// inserted or pulled while connected, and the node an incoming event names.
#include "KORUHVConfig.h"
#include "KORUHVDeviceCall.h"

#include "KORUHVUtils.h"
#include "KORUHVWrapper.h"

namespace {

// One handler for the whole process, held in a function-local static so it exists from the first
// call; it stays empty until a handler is set.
KORUHVConfig::BoardRemovalHandler &removalHandler()
{
    static KORUHVConfig::BoardRemovalHandler handler;
    return handler;
}

// The crate-map lists come from the wrapper and go back through KORUHV_Free; a failed or partial
// read can leave some of them null, and those are skipped.
void freeList(void *p)
{
    if (p)
        KORUHV_Free(p);
}

void notifyRemoval(int handle, unsigned short slot, KORUHVNode *oldNode)
{
    // Copied first: a handler that replaces itself must not be destroyed
    // while it runs.
    const KORUHVConfig::BoardRemovalHandler handler = removalHandler();
    if (handler)
        handler(handle, slot, oldNode);
}

// Puts the new node at the slot's position and deletes the old one with its
// whole subtree (cells leave their tables as they are deleted).
void replaceSlot(KORUHVNode *systemNode, int slot, KORUHVNode *oldNode, KORUHVNode *newNode)
{
    // The old node leaves the tree before it is deleted, so the tree never holds a deleted
    // pointer. The new node then goes in at the same index, so child position keeps matching slot
    // number.
    systemNode->removeChildNode(slot);
    delete oldNode;
    systemNode->insertChildNode(newNode, slot);
}

} // namespace

void KORUHVConfig::KORUHVConfigSetBoardRemovalHandler(BoardRemovalHandler handler)
{
    // Moving in an empty function clears the handler, and notifyRemoval then calls nothing.
    removalHandler() = std::move(handler);
}

QVector<KORUHVNode *> KORUHVConfig::KORUHVConfigChangeBoardsLive(int handle, KORUHVNode *systemNode)
{
    QVector<KORUHVNode *> result;
    if (!systemNode)
        return result;

    unsigned short slotCount = 0;
    unsigned short *chCounts = nullptr;
    char *models = nullptr;
    char *descriptions = nullptr;
    unsigned *serials = nullptr;
    unsigned char *fwMin = nullptr;
    unsigned char *fwMax = nullptr;
    const int code = KORUHVDeviceCall::result([&] {
        return KORUHV_GetCrateMap(handle, &slotCount, &chCounts, &models, &descriptions, &serials, &fwMin,
                                  &fwMax);
    });
    // All six lists must be present before any of them is indexed; otherwise nothing changes, but
    // the lists that did arrive are still freed below.
    const bool complete = chCounts && models && descriptions && serials && fwMin && fwMax;
    const int n = int(slotCount);

    // The tree is indexed by slot, so a slot count that differs from the number of children leaves
    // the whole tree untouched.
    if (code == 0 && complete && n == systemNode->getChildren().size()) {
        const QVector<QString> modelTexts = KORUHVUtils::KORUHVCreateStringVectorFromCharSS(&models, n);
        const QVector<QString> descrTexts = KORUHVUtils::KORUHVCreateStringVectorFromCharSS(&descriptions, n);
        const QVector<QString> minTexts = KORUHVUtils::KORUHVCreateStringVectorForFwRel(&fwMin, n);
        const QVector<QString> maxTexts = KORUHVUtils::KORUHVCreateStringVectorForFwRel(&fwMax, n);

        for (int slot = 0; slot < n; ++slot) {
            // Read again each turn: a removal handler may look at the tree.
            KORUHVNode *current = systemNode->getChildren().value(slot);
            const bool isBoard = current && current->getNodeType() == NODE_BOARD;
            const unsigned short s = (unsigned short)slot;
            // A board exchanged for another between two reads is a new board.
            const bool exchanged =
                isBoard && chCounts[slot] != 0 &&
                (current->getBdModel() != modelTexts.value(slot) || current->getBdSerNr() != serials[slot] ||
                 current->getBdChCount() != chCounts[slot]);
            // Example: slot 3 holds a board with serial 100, and the map now reports 12 channels
            // with serial 200. That counts as exchanged, so a new node replaces the old one. A
            // board slot now reporting 0 channels becomes an empty group node, while an unchanged
            // board or a still-empty slot is left alone.
            if (chCounts[slot] != 0 && (!isBoard || exchanged)) {
                KORUHVNode *board = KORUHVConfigCreateNodeBoard(s, chCounts[slot], modelTexts.value(slot),
                                                                descrTexts.value(slot), serials[slot],
                                                                minTexts.value(slot), maxTexts.value(slot));
                // The new node is fully set up before the handler sees the old one and before it
                // enters the tree.
                board->setVisualIndex(slot);
                board->setSysHandle(handle);
                // A null child has no subtree to report, so only the replacement happens.
                if (current)
                    notifyRemoval(handle, s, current);
                replaceSlot(systemNode, slot, current, board);
                result.append(board);
            } else if (chCounts[slot] == 0 && isBoard) {
                notifyRemoval(handle, s, current);
                // The empty-slot placeholder has no name and uses -1 for slot and channel, like
                // the empty slots the tree builder makes.
                auto *empty = new KORUHVNode();
                empty->KORUHVPrepareNode(QString(), NODE_GROUP, -1, -1, QString(), QString(), QString());
                empty->setVisualIndex(slot);
                replaceSlot(systemNode, slot, current, empty);
            }
        }
    }

    // Reached on every path, including a failed read or a slot-count mismatch.
    freeList(chCounts);
    freeList(models);
    freeList(descriptions);
    freeList(serials);
    freeList(fwMin);
    freeList(fwMax);
    return result;
}

KORUHVNode *KORUHVConfig::KORUHVConfigGetNodeFromItemId(KORUHVNode *systemNode, QString itemName, int board,
                                                        int channel)
{
    if (!systemNode || itemName.isEmpty() || systemNode->getNodeType() != NODE_SYSTEM)
        return nullptr;

    QVector<KORUHVNode *> list;
    // Both indices negative means the system level, board only means a board parameter, and both
    // means a channel parameter. A negative board with a channel given finds nothing.
    if (board < 0 && channel < 0) {
        list = systemNode->getParameters();
    } else if (board >= 0 && channel < 0) {
        const QVector<KORUHVNode *> slotNodes = systemNode->getChildren();
        if (board >= slotNodes.size() || !slotNodes[board])
            return nullptr;
        list = slotNodes[board]->getParameters();
    } else if (board >= 0 && channel >= 0) {
        const QVector<KORUHVNode *> slotNodes = systemNode->getChildren();
        if (board >= slotNodes.size() || !slotNodes[board])
            return nullptr;
        // The channel is found by its number, not by its position among the board's children.
        const KORUHVNode *numbered = slotNodes[board]->channelNumbered(channel);
        if (!numbered)
            return nullptr;
        list = numbered->getParameters();
    } else {
        return nullptr;
    }

    // The first parameter whose name matches is returned.
    for (KORUHVNode *node : list)
        if (node && node->hasNodeName(itemName))
            return node;
    return nullptr;
}
