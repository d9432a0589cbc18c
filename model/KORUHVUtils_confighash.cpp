// Configuration hash of a system tree: which boards, channels and channel
// parameters are shown in the channel table and in the custom view, and
// where. Built for the per-system files and applied back after loading.
#include "KORUHVUtils.h"

#include "KORUHVNode.h"
#include "KvcStream.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <QPair>
#include <algorithm>

namespace {

using Hash = QMultiHash<QString, QVariant>;

// These strings are the keys of the saved hash; positionOutsideItsList reads "boards", "channels",
// "parameters", "serialNumber" and "vectorIndex" by their literal text, so a key changed here has
// to change there as well.
const QString kName = QStringLiteral("name");
const QString kInitParam = QStringLiteral("initParam");
const QString kPsType = QStringLiteral("psType");
const QString kConnType = QStringLiteral("connType");
const QString kIsCustomView = QStringLiteral("isCustomView");
const QString kBoards = QStringLiteral("boards");
const QString kIsPresent = QStringLiteral("isPresent");
const QString kSerialNumber = QStringLiteral("serialNumber");
const QString kVisualIndex = QStringLiteral("visualIndex");
const QString kChannels = QStringLiteral("channels");
const QString kVectorIndex = QStringLiteral("vectorIndex");
const QString kIsEnabled = QStringLiteral("isEnabled");
const QString kIsEnabledInCustomView = QStringLiteral("isEnabledInCustomView");
const QString kCustomViewVisualIndex = QStringLiteral("customViewVisualIndex");
const QString kParameters = QStringLiteral("parameters");
const QString kBoardName = QStringLiteral("boardName");

// Only the groups asked for are written; a key that is left out makes applyViewKeys keep the
// node's current value for it on load.
void addViewKeys(Hash *entry, const KORUHVNode *node, bool withView, bool withCustomView)
{
    if (withView) {
        entry->insert(kIsEnabled, QVariant(node->isNodeEnabled()));
        entry->insert(kVisualIndex, QVariant(qint32(node->getVisualIndex())));
    }
    if (withCustomView) {
        entry->insert(kIsEnabledInCustomView, QVariant(node->isEnabledInCustomView()));
        entry->insert(kCustomViewVisualIndex, QVariant(qint32(node->getCustomViewVisualIndex())));
    }
}

// Reads the four view values of an entry (each defaulting to the node's
// current one) and sets them in the order enabled, visual index, enabled in
// the custom view, custom-view index.
void applyViewKeys(const Hash &entry, KORUHVNode *node)
{
    const bool enabled = entry.value(kIsEnabled, QVariant(node->isNodeEnabled())).toBool();
    const int visual = entry.value(kVisualIndex, QVariant(node->getVisualIndex())).toInt();
    const bool enabledCv =
        entry.value(kIsEnabledInCustomView, QVariant(node->isEnabledInCustomView())).toBool();
    const int visualCv =
        entry.value(kCustomViewVisualIndex, QVariant(node->getCustomViewVisualIndex())).toInt();
    // All four values are read before the first setter runs, so every default comes from the node
    // as it was before this entry, whatever a setter may change.
    node->setNodeEnabled(enabled);
    node->setVisualIndex(visual);
    node->setEnabledInCustomView(enabledCv);
    node->setCustomViewVisualIndex(visualCv);
}

// For every channel of the tree, the first parameter of each name, with the
// position of the channel's board: carrying a flag to "the parameter of that
// name in every channel of every other board" is then one walk over a list.
using CarryIndex = QHash<QString, QVector<QPair<int, KORUHVNode *>>>;

// Positions b count every child of the system node, null ones included, so they match boardPos,
// which KORUHVSetConfigurationToSystemTreeFromHash finds by searching the same children vector.
CarryIndex buildCarryIndex(const KORUHVNode *systemNode)
{
    CarryIndex index;
    const QVector<KORUHVNode *> boards = systemNode->getChildren();
    for (int b = 0; b < boards.size(); ++b) {
        if (!boards[b])
            continue;
        for (KORUHVNode *channel : boards[b]->getChildren()) {
            if (!channel)
                continue;
            // The set is cleared for each channel: a channel listing "V0Set", "I0Set", "V0Set"
            // puts its first "V0Set" and its "I0Set" in the index, and the next channel starts
            // again.
            QSet<QString> seen;
            for (KORUHVNode *parameter : channel->getParameters()) {
                if (!parameter)
                    continue;
                const QString name = parameter->getNodeName();
                if (seen.contains(name))
                    continue;
                seen.insert(name);
                index[name].append(qMakePair(b, parameter));
            }
        }
    }
    return index;
}

// The serial numbers of the boards a file holds.
QSet<quint32> heldSerials(const Hash &hash)
{
    QSet<quint32> out;
    for (const QVariant &value : hash.values(kBoards)) {
        const Hash board = KvcStream::hashFromVariant(value);
        // Entries marked not present (empty or non-board slots) are left out; a present entry
        // without a serial number counts as serial 0.
        if (board.value(kIsPresent, QVariant(0)).toInt() != 0)
            out.insert(board.value(kSerialNumber, QVariant(0u)).toUInt());
    }
    return out;
}

// Hides every board, channel and parameter of the tree; with a non-null
// `only`, just those of the boards whose serial numbers it holds.
void resetTree(KORUHVNode *systemNode, const QSet<quint32> *only)
{
    for (KORUHVNode *slot : systemNode->getChildren()) {
        if (!slot)
            continue;
        // With `only`, non-board children and boards whose serial is not held keep their state;
        // without it, every non-null child is hidden, whatever its type.
        if (only && (slot->getNodeType() != NODE_BOARD || !only->contains(quint32(slot->getBdSerNr()))))
            continue;
        // The board's custom-view flag is not touched; only its channels and parameters lose
        // theirs.
        slot->setNodeEnabled(false);
        for (KORUHVNode *channel : slot->getChildren()) {
            if (!channel)
                continue;
            channel->setNodeEnabled(false);
            channel->setEnabledInCustomView(false);
            for (KORUHVNode *parameter : channel->getParameters()) {
                if (!parameter)
                    continue;
                parameter->setNodeEnabled(false);
                parameter->setEnabledInCustomView(false);
            }
        }
    }
}

} // namespace

// A null node gives an empty hash; a group node gives only the header keys, with isCustomView 1
// and no boards.
QMultiHash<QString, QVariant> KORUHVUtils::KORUHVCreateHashFromNodeVector(KORUHVNode *systemNode,
                                                                          bool withView, bool withCustomView)
{
    Hash hash;
    if (!systemNode)
        return hash;
    hash.insert(kName, QVariant(systemNode->getNodeName()));
    hash.insert(kInitParam, QVariant(systemNode->getInitParam()));
    hash.insert(kPsType, QVariant(qint32(systemNode->getSystemType())));
    hash.insert(kConnType, QVariant(qint32(systemNode->getSystemConnType())));
    if (systemNode->getNodeType() == NODE_GROUP) {
        hash.insert(kIsCustomView, QVariant(qint32(1)));
        return hash;
    }
    hash.insert(kIsCustomView, QVariant(qint32(0)));
    /* A VME board's name is the operator's, given at connection: Load
     * connects it again under that name. */
    if (systemNode->getSystemType() == KORUHV_SYSTYPE_W38XX)
        hash.insert(kBoardName, QVariant(systemNode->getUsername()));

    // Every child gets one "boards" entry, a null or non-board one as isPresent 0, so reversing
    // values() in KORUHVConfigurationMismatch gives slot order back.
    for (KORUHVNode *slot : systemNode->getChildren()) {
        Hash board;
        if (slot && slot->getNodeType() == NODE_BOARD) {
            board.insert(kIsPresent, QVariant(qint32(1)));
            board.insert(kSerialNumber, QVariant(quint32(slot->getBdSerNr())));
            if (withView)
                board.insert(kVisualIndex, QVariant(qint32(slot->getVisualIndex())));
            const QVector<KORUHVNode *> channels = slot->getChildren();
            for (int i = 0; i < channels.size(); ++i) {
                const KORUHVNode *channel = channels[i];
                if (!channel)
                    continue;
                Hash channelEntry;
                // The index is the channel's position in the children vector; null channels are
                // skipped, so their positions are simply absent from the file.
                channelEntry.insert(kVectorIndex, QVariant(qint32(i)));
                addViewKeys(&channelEntry, channel, withView, withCustomView);
                const QVector<KORUHVNode *> parameters = channel->getParameters();
                for (int j = 0; j < parameters.size(); ++j) {
                    const KORUHVNode *parameter = parameters[j];
                    if (!parameter)
                        continue;
                    Hash parameterEntry;
                    parameterEntry.insert(kVectorIndex, QVariant(qint32(j)));
                    parameterEntry.insert(kName, QVariant(parameter->getNodeName()));
                    if (withView) {
                        parameterEntry.insert(kVisualIndex, QVariant(qint32(parameter->getVisualIndex())));
                        parameterEntry.insert(kIsEnabled, QVariant(parameter->isNodeEnabled()));
                    }
                    if (withCustomView) {
                        parameterEntry.insert(kIsEnabledInCustomView,
                                              QVariant(parameter->isEnabledInCustomView()));
                        parameterEntry.insert(kCustomViewVisualIndex,
                                              QVariant(qint32(parameter->getCustomViewVisualIndex())));
                    }
                    // Each parameter is another value under the same key; values() later returns
                    // them newest first, so loading meets the last parameter first.
                    channelEntry.insert(kParameters, KvcStream::toVariant(parameterEntry));
                }
                board.insert(kChannels, KvcStream::toVariant(channelEntry));
            }
        } else {
            board.insert(kIsPresent, QVariant(qint32(0)));
        }
        hash.insert(kBoards, KvcStream::toVariant(board));
    }
    return hash;
}

void KORUHVUtils::KORUHVSetConfigurationToSystemTreeFromHash(KORUHVNode *systemNode,
                                                             QMultiHash<QString, QVariant> *hash,
                                                             bool heldBoardsOnly)
{
    if (!systemNode || !hash)
        return;
    // The held serials are taken before the reset, so with heldBoardsOnly a board the file does
    // not list keeps its current view state.
    const QSet<quint32> held = heldSerials(*hash);
    resetTree(systemNode, heldBoardsOnly ? &held : nullptr);

    const QVector<KORUHVNode *> slotNodes = systemNode->getChildren();
    // The index is built after the reset and covers every board, so carrying a flag reaches boards
    // this file lists as well as boards it does not.
    const CarryIndex carryIndex = buildCarryIndex(systemNode);

    // values() gives the newest first: the last slot, the last channel and
    // the last parameter are met first, as they always were.
    for (const QVariant &boardValue : hash->values(kBoards)) {
        const Hash board = KvcStream::hashFromVariant(boardValue);
        if (board.value(kIsPresent, QVariant(0)).toInt() == 0)
            continue;
        const quint32 serial = board.value(kSerialNumber, QVariant(0u)).toUInt();
        // The search stops at the first board with the serial, so if two slots share one, only the
        // first gets the entry's values.
        int boardPos = -1;
        for (int i = 0; i < slotNodes.size(); ++i) {
            if (slotNodes[i] && slotNodes[i]->getNodeType() == NODE_BOARD &&
                slotNodes[i]->getBdSerNr() == serial) {
                boardPos = i;
                break;
            }
        }
        if (boardPos < 0)
            continue;
        KORUHVNode *matched = slotNodes[boardPos];
        // A board the file lists as present and the tree holds is always shown; its enabled state
        // is not saved, only its visual index.
        matched->setNodeEnabled(true);
        matched->setVisualIndex(board.value(kVisualIndex, QVariant(matched->getVisualIndex())).toInt());

        const QVector<KORUHVNode *> channels = matched->getChildren();
        for (const QVariant &channelValue : board.values(kChannels)) {
            const Hash channelEntry = KvcStream::hashFromVariant(channelValue);
            const int ci = channelEntry.value(kVectorIndex, QVariant(0)).toInt();
            // A bad channel position skips just that entry; the board's other channel entries are
            // still applied.
            if (ci < 0 || ci >= channels.size() || !channels[ci])
                continue;
            KORUHVNode *channel = channels[ci];
            applyViewKeys(channelEntry, channel);

            const QVector<KORUHVNode *> parameters = channel->getParameters();
            for (const QVariant &parameterValue : channelEntry.values(kParameters)) {
                const Hash parameterEntry = KvcStream::hashFromVariant(parameterValue);
                const int pi = parameterEntry.value(kVectorIndex, QVariant(0)).toInt();
                if (pi < 0 || pi >= parameters.size())
                    break; // the channel's parameter list changed: the rest of its entries are stale
                KORUHVNode *parameter = parameters[pi];
                if (!parameter)
                    continue;
                const QString name = parameterEntry.value(kName, QVariant(QString())).toString();
                // A name that differs skips only this entry, so a parameter that moved within its
                // channel is left hidden rather than being given another parameter's view.
                if (name != parameter->getNodeName())
                    continue;
                applyViewKeys(parameterEntry, parameter);

                // These are read after applyViewKeys; as resetTree cleared both flags, an entry
                // saved without view keys leaves them false and carries nothing.
                const bool enabled = parameter->isNodeEnabled();
                const bool enabledCv = parameter->isEnabledInCustomView();
                if (!enabled && !enabledCv)
                    continue;
                // Shown in one board, shown in every other board too.
                for (const auto &target : carryIndex.value(name)) {
                    if (target.first == boardPos)
                        continue;
                    if (enabled)
                        target.second->setNodeEnabled(true);
                    if (enabledCv)
                        target.second->setEnabledInCustomView(true);
                }
            }
        }
    }
}

QStringList KORUHVUtils::KORUHVConfigurationMismatch(KORUHVNode *systemNode,
                                                     const QMultiHash<QString, QVariant> &hash,
                                                     bool heldBoardsOnly)
{
    QStringList out;
    // A null node or a group's hash (isCustomView non-zero) yields no messages.
    if (!systemNode || hash.value(kIsCustomView, QVariant(0)).toInt() != 0)
        return out;
    QVector<KORUHVNode *> boards;
    for (KORUHVNode *slot : systemNode->getChildren())
        if (slot && slot->getNodeType() == NODE_BOARD)
            boards.append(slot);
    QStringList missing;
    QVector<KORUHVNode *> matched;
    bool anyView = false;
    QList<QVariant> entries = hash.values(kBoards);
    std::reverse(entries.begin(), entries.end()); // oldest first: slot order
    for (const QVariant &value : entries) {
        const Hash board = KvcStream::hashFromVariant(value);
        if (board.value(kIsPresent, QVariant(0)).toInt() == 0)
            continue;
        // visualIndex is written on a board only when the file was saved withView, so its absence
        // on every present board means a custom-view-only save.
        anyView = anyView || board.contains(kVisualIndex);
        const quint32 serial = board.value(kSerialNumber, QVariant(0u)).toUInt();
        KORUHVNode *found = nullptr;
        // With no break, the last board with that serial is the one recorded, where loading takes
        // the first.
        for (KORUHVNode *b : boards)
            if (quint32(b->getBdSerNr()) == serial)
                found = b;
        if (found)
            matched.append(found);
        else
            missing.append(QString::number(serial));
    }
    const QString system = systemNode->getNodeName();
    if (!missing.isEmpty())
        out.append(QStringLiteral("%1: the boards with serial numbers %2 of the file are not in the system; "
                                  "their views were not applied.")
                       .arg(system, missing.join(QStringLiteral(", "))));
    QStringList unlisted;
    // With heldBoardsOnly, boards absent from the file were left as they were when the file was
    // applied, so none is reported as hidden.
    for (KORUHVNode *b : boards)
        if (!heldBoardsOnly && !matched.contains(b))
            unlisted.append(
                QStringLiteral("%1 (serial number %2)").arg(b->getNodeName()).arg(b->getBdSerNr()));
    if (!unlisted.isEmpty())
        out.append(QStringLiteral("%1: the file does not hold %2; %3 hidden in the Custom view.")
                       .arg(system, unlisted.join(QStringLiteral(", ")),
                            unlisted.size() == 1 ? QStringLiteral("its channels are")
                                                 : QStringLiteral("their channels are")));
    // This message is given only when at least one board matched, since otherwise no view of this
    // file was applied to the system.
    if (!matched.isEmpty() && !anyView)
        out.append(
            QStringLiteral("%1: the file holds no view of the system's own table (it was saved for the "
                           "custom view only); every channel is hidden in its Custom view.")
                .arg(system));
    return out;
}
