// Building the node tree of a connected system from the wrapper's answers,
// one level per operation. What the wrapper cannot tell is left out; the
// caller attaches the results (child i of the system node is slot i).
#include "KORUHVConfig.h"
#include "KORUHVDeviceCall.h"

#include "KORUHVUtils.h"
#include "KORUHVWrapper.h"

#include <QDateTime>
#include <QSet>

#include <cstring>

namespace {

// Parameter names of a board or channel come as 10-byte cells ended by an
// empty cell; a cell without its NUL still gives at most 10 characters.
constexpr int ParamNameCell = 10;

// Walks 10-byte cells until one begins with NUL; a null block gives no names. For example, cells
// "VSet", "ISet" and then an empty cell give two names.
QVector<QString> namesFromCells(const char *block)
{
    QVector<QString> names;
    if (!block)
        return names;
    for (const char *cell = block; cell[0] != '\0'; cell += ParamNameCell)
        names.append(QString::fromLatin1(cell, qsizetype(strnlen(cell, ParamNameCell))));
    return names;
}

// Frees a non-null wrapper list through KORUHV_Free. Callers run it on every path, including
// failures, with whatever pointer the wrapper left.
void freeList(void *p)
{
    if (p)
        KORUHV_Free(p);
}

// The channel parameters an operator looks at first, in this order, right
// after "Name"; the rest keep the wrapper's order.
const char *const ReorderPasses[][2] = {
    {"I0Set", "ISet"},   {"V0Set", "VSet"}, {"IMon", nullptr}, {"VMon", nullptr}, {"Pw", nullptr},
    {"Status", nullptr}, {"RUp", nullptr},  {"RDwn", nullptr}, {"Trip", nullptr},
};

// Compares case-insensitively with the one or two names of a pass and skips the empty second slot,
// so "vset" matches the V0Set/VSet pass.
bool matchesPass(const KORUHVNode *node, int pass)
{
    const QString name = node->getNodeName();
    for (const char *candidate : ReorderPasses[pass])
        if (candidate && name.compare(QLatin1String(candidate), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Each pass moves every match it finds to insertPos and advances insertPos, so earlier passes end
// up first. The loop stops once the pass number reaches the list size. For example, [Name, Pw,
// VSet, IMon] with insertPos 1 first becomes [Name, VSet, Pw, IMon] in pass 2, then [Name, VSet,
// IMon, Pw] in pass 3, and stops at pass 4 because the size is 4.
void reorderChannelParams(QVector<KORUHVNode *> *list, int insertPos)
{
    const int passes = int(sizeof(ReorderPasses) / sizeof(ReorderPasses[0]));
    for (int k = 1; k <= passes; ++k) {
        if (list->size() <= k)
            break;
        for (int i = 0; i < list->size(); ++i) {
            // Entries before insertPos are already placed and are never moved again.
            if (i < insertPos || !matchesPass(list->at(i), k - 1))
                continue;
            // A match already at insertPos stays where it is but still takes up that place.
            // Several matches in one pass keep their relative order.
            if (i != insertPos)
                list->insert(insertPos, list->takeAt(i));
            ++insertPos;
        }
    }
}

// A parameter (board or channel) with its "Type" and "Mode", or false when
// either cannot be read.
template <typename PropFn> bool readTypeAndMode(PropFn readProp, unsigned *type, unsigned *mode)
{
    // Both properties are always read, even when Type fails. The function returns true only when
    // both reads return 0.
    const bool typeOk = readProp("Type", type) == 0;
    const bool modeOk = readProp("Mode", mode) == 0;
    return typeOk && modeOk;
}

// The names a register board runs as commands (its command list): such a
// parameter is written only, never read nor subscribed, though "Mode" gives
// it as writable. Empty for every other system type.
QSet<QString> boardCommandNames(int handle, int systemType)
{
    // The command list holds n NUL-ended texts packed back to back, and p steps past each NUL. The
    // list is freed whether or not the call succeeded.
    QSet<QString> out;
    if (systemType != KORUHV_SYSTYPE_W38XX)
        return out;
    unsigned short n = 0;
    char *list = nullptr;
    if (KORUHVDeviceCall::result([&] { return KORUHV_GetExecCommList(handle, &n, &list); }) == 0 && list)
        for (const char *p = list; n > 0; --n, p += std::strlen(p) + 1)
            out.insert(QString::fromLatin1(p));
    freeList(list);
    return out;
}

// KORUHVConfigAccessOfMode maps this mode to ACCESS_WRITE_ONLY.
constexpr unsigned kWriteOnlyMode = 1;

} // namespace

// String and unknown wrapper types both become DATA_STRING. Status and binary types are read as
// 32-bit integers.
nodeDataType KORUHVConfig::KORUHVConfigDataTypeOfParam(unsigned wrapperType)
{
    switch (wrapperType) {
    case WRAPPER_TYPE_NUMERIC:
        return DATA_FLOAT;
    case WRAPPER_TYPE_ONOFF:
        return DATA_ONOFF;
    case WRAPPER_TYPE_CHSTATUS:
    case WRAPPER_TYPE_BDSTATUS:
    case WRAPPER_TYPE_BINARY:
        return DATA_INT32;
    case WRAPPER_TYPE_ENUM:
        return DATA_ENUM;
    case WRAPPER_TYPE_STRING:
    default:
        return DATA_STRING;
    }
}

// An unknown property type returns false and leaves *dataType untouched. A null dataType only
// checks whether the type is known.
bool KORUHVConfig::KORUHVConfigDataTypeOfSysProp(unsigned propertyType, nodeDataType *dataType)
{
    nodeDataType t;
    switch (propertyType) {
    case SYSPROP_TYPE_TEXT:
        t = DATA_STRING;
        break;
    case SYSPROP_TYPE_FLOAT:
        t = DATA_FLOAT;
        break;
    case SYSPROP_TYPE_UINT16:
        t = DATA_UINT16;
        break;
    case SYSPROP_TYPE_UINT32:
        t = DATA_UINT32;
        break;
    case SYSPROP_TYPE_INT16:
        t = DATA_INT16;
        break;
    case SYSPROP_TYPE_INT32:
        t = DATA_INT32;
        break;
    case SYSPROP_TYPE_ONOFF:
        t = DATA_ONOFF;
        break;
    default:
        return false;
    }
    if (dataType)
        *dataType = t;
    return true;
}

// Wrapper modes 0, 1 and 2 map to read-only, write-only and read-write. Any other value becomes
// ACCESS_OTHER.
nodeAccessRights KORUHVConfig::KORUHVConfigAccessOfMode(unsigned wrapperMode)
{
    switch (wrapperMode) {
    case 0:
        return ACCESS_READ_ONLY;
    case 1:
        return ACCESS_WRITE_ONLY;
    case 2:
        return ACCESS_READ_WRITE;
    default:
        return ACCESS_OTHER;
    }
}

KORUHVNode *KORUHVConfig::KORUHVConfigCreateNodeBoard(unsigned short slot, unsigned short channelCount,
                                                      QString model, QString description,
                                                      unsigned serialNumber, QString fwRelMin,
                                                      QString fwRelMax)
{
    auto *board = new KORUHVNode();
    // The slot is padded to two digits, so slot 3 gives "Board03" and slot 123 gives "Board123".
    // The caller owns the node.
    board->KORUHVPrepareNode(QString::asprintf("Board%02d", unsigned(slot)), NODE_BOARD, -1, -1, QString(),
                             QString(), QString());
    board->setBdSlotNr(slot);
    board->setBdChCount(channelCount);
    board->setBdDescr(description);
    board->setBdFwRelMax(fwRelMax);
    board->setBdFwRelMin(fwRelMin);
    board->setBdModel(model);
    board->setBdSerNr(serialNumber);
    return board;
}

KORUHVNode *KORUHVConfig::KORUHVConfigCreateNodeChannel(QString name, unsigned short channel,
                                                        unsigned short slot)
{
    Q_UNUSED(name); // the wrapper's channel name reaches the tree as the "Name" parameter
    auto *node = new KORUHVNode();
    // The channel is padded to three digits, so channel 7 gives "Chan007".
    node->KORUHVPrepareNode(QString::asprintf("Chan%03d", unsigned(channel)), NODE_CHANNEL, -1, -1, QString(),
                            QString(), QString());
    node->setChIdx(channel);
    node->setBdSlotNr(slot);
    return node;
}

KORUHVNode *KORUHVConfig::KORUHVConfigCreateNodeSystemProp(int handle, QString name, unsigned propertyType,
                                                           unsigned propertyMode)
{
    auto *node = new KORUHVNode();
    node->KORUHVPrepareNode(name, NODE_SYSTEM_PROPERTY, -1, -1, QString(), QString(), QString());
    node->setParWrapperType(propertyType);
    node->setSysHandle(handle);
    // The value is read once, when the node is created. When the property type is unknown, the
    // node keeps whatever data type it already has.
    node->setNodeValue(KORUHVUtils::KORUHVGetSystemPropertyChanged(handle, name, propertyType));
    nodeDataType dataType;
    if (KORUHVConfigDataTypeOfSysProp(propertyType, &dataType))
        node->setDataType(dataType);
    node->setAccessRights(KORUHVConfigAccessOfMode(propertyMode));
    return node;
}

KORUHVNode *KORUHVConfig::KORUHVConfigCreateNodeParam(nodeType type, QString name, unsigned short slot,
                                                      unsigned wrapperType, unsigned wrapperMode,
                                                      int systemType)
{
    auto *node = new KORUHVNode();
    // Only parameter nodes carry the system type; the wrapper type and mode decide the data type
    // and access.
    node->KORUHVPrepareNode(name, type, systemType, -1, QString(), QString(), QString());
    node->setParWrapperType(wrapperType);
    node->setBdSlotNr(slot);
    node->setDataType(KORUHVConfigDataTypeOfParam(wrapperType));
    node->setAccessRights(KORUHVConfigAccessOfMode(wrapperMode));
    return node;
}

namespace {

/* The rack describes its system properties as parameters of a board of
 * their own: a number shows that descriptor's unit (and exponent). */
constexpr unsigned short kRackSystemBoard = 150;

// Only numeric property types get a unit. When Unit cannot be read or has no short form, nothing
// is set and Exp is not read. A failed Exp read counts as exponent 0.
void takeRackSystemPropertyUnit(KORUHVNode *prop, int handle)
{
    const nodeDataType type = prop->getDataType();
    if (type == DATA_STRING || type == DATA_ONOFF)
        return;
    const QByteArray name = prop->getNodeName().toLatin1();
    alignas(8) char cell[16] = {};
    if (KORUHVDeviceCall::result([&] {
            return KORUHV_GetBdParamProp(handle, kRackSystemBoard, name.constData(), "Unit", cell);
        }) != 0)
        return;
    quint16 unit;
    std::memcpy(&unit, cell, sizeof unit);
    const QString unitText = KORUHVUtils::KORUHVConvertPropertyUnitShortForm(unit);
    if (unitText.isEmpty())
        return;
    // The cell is cleared before the Exp read, so a short answer is not mixed with the Unit bytes.
    std::memset(cell, 0, sizeof cell);
    qint16 exp = 0;
    if (KORUHVDeviceCall::result([&] {
            return KORUHV_GetBdParamProp(handle, kRackSystemBoard, name.constData(), "Exp", cell);
        }) == 0)
        std::memcpy(&exp, cell, sizeof exp);
    prop->setExpUnitShortForm(KORUHVUtils::KORUHVConvertPropertyExpShortForm(exp) + unitText);
}

} // namespace

QVector<KORUHVNode *> KORUHVConfig::KORUHVConfigCreateSystemProps(int handle, int systemType)
{
    QVector<KORUHVNode *> result;
    unsigned short count = 0;
    char *names = nullptr;
    // A failed call, an empty count or a null list gives no properties, but the list is still
    // freed.
    if (KORUHVDeviceCall::result([&] { return KORUHV_GetSysPropList(handle, &count, &names); }) != 0 ||
        count == 0 || !names) {
        freeList(names);
        return result;
    }
    const QVector<QString> list = KORUHVUtils::KORUHVCreateStringVectorFromCharSS(&names, int(count));
    for (const QString &name : list) {
        const QByteArray latin = name.toLatin1();
        unsigned mode = 0;
        unsigned type = 0;
        // A property whose mode and type cannot be read is left out. The others keep the wrapper's
        // order.
        if (KORUHVDeviceCall::result(
                [&] { return KORUHV_GetSysPropInfo(handle, latin.constData(), &mode, &type); }) != 0)
            continue;
        KORUHVNode *prop = KORUHVConfigCreateNodeSystemProp(handle, name, type, mode);
        if (systemType == KORUHV_SYSTYPE_P8080)
            takeRackSystemPropertyUnit(prop, handle);
        result.append(prop);
    }
    freeList(names);
    return result;
}

QVector<KORUHVNode *> KORUHVConfig::KORUHVConfigCreateSystemFurtherParams(connStatus status,
                                                                          unsigned short slotCount)
{
    QVector<KORUHVNode *> result;
    const QDateTime now = QDateTime::currentDateTime();

    // ConnStat is always built; both pseudo-parameters are read-only and share one timestamp.
    auto *connStat = new KORUHVNode();
    connStat->KORUHVPrepareNode(QStringLiteral("ConnStat"), NODE_SYSTEM_PSEUDO_PARAM, -1, -1, QString(),
                                QString(), QString());
    connStat->setDataType(DATA_STRING);
    connStat->setAccessRights(ACCESS_READ_ONLY);
    connStat->setConnectionStatus(status);
    connStat->setNodeValue(
        KORUHVNodeValue(QVariant(KORUHVUtils::KORUHVSelectConnectionStatus(status)), QUALITY_GOOD, now));
    result.append(connStat);

    // NrOfSlot exists only for a working connection.
    if (status == CONN_OK) {
        auto *nrOfSlot = new KORUHVNode();
        nrOfSlot->KORUHVPrepareNode(QStringLiteral("NrOfSlot"), NODE_SYSTEM_PSEUDO_PARAM, -1, -1, QString(),
                                    QString(), QString());
        nrOfSlot->setDataType(DATA_UINT16);
        nrOfSlot->setAccessRights(ACCESS_READ_ONLY);
        nrOfSlot->setSlotCount(slotCount);
        nrOfSlot->setNodeValue(KORUHVNodeValue(QVariant::fromValue<quint16>(slotCount), QUALITY_GOOD, now));
        result.append(nrOfSlot);
    }
    return result;
}

QVector<KORUHVNode *> KORUHVConfig::KORUHVConfigCreateBoards(int handle)
{
    QVector<KORUHVNode *> result;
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
    // Every list is needed for every slot; a success without them is a
    // wrapper fault and is read as a failure, not walked.
    const bool complete = chCounts && models && descriptions && serials && fwMin && fwMax;
    // A successful map with zero slots gives an empty result. A map with slots but a missing list
    // gives nothing at all, and every list is still freed below.
    if (code == 0 && (complete || slotCount == 0)) {
        const int n = int(slotCount);
        const QVector<QString> modelTexts =
            complete ? KORUHVUtils::KORUHVCreateStringVectorFromCharSS(&models, n) : QVector<QString>();
        const QVector<QString> descrTexts =
            complete ? KORUHVUtils::KORUHVCreateStringVectorFromCharSS(&descriptions, n) : QVector<QString>();
        const QVector<QString> minTexts =
            complete ? KORUHVUtils::KORUHVCreateStringVectorForFwRel(&fwMin, n) : QVector<QString>();
        const QVector<QString> maxTexts =
            complete ? KORUHVUtils::KORUHVCreateStringVectorForFwRel(&fwMax, n) : QVector<QString>();
        int visual = 0;
        for (int slot = 0; slot < n; ++slot) {
            KORUHVNode *node;
            // An empty slot becomes an unnamed NODE_GROUP placeholder, so position i of the result
            // stays slot i. Visual indices count real boards only: channel counts [4, 0, 8] give
            // Board00 at 0 and Board02 at 1.
            if (chCounts[slot] != 0) {
                node = KORUHVConfigCreateNodeBoard((unsigned short)slot, chCounts[slot],
                                                   modelTexts.value(slot), descrTexts.value(slot),
                                                   serials[slot], minTexts.value(slot), maxTexts.value(slot));
                node->setVisualIndex(visual++);
                node->setSysHandle(handle);
            } else {
                node = new KORUHVNode();
                node->KORUHVPrepareNode(QString(), NODE_GROUP, -1, -1, QString(), QString(), QString());
            }
            result.append(node);
        }
    }
    freeList(chCounts);
    freeList(models);
    freeList(descriptions);
    freeList(serials);
    freeList(fwMin);
    freeList(fwMax);
    return result;
}

QVector<KORUHVNode *> KORUHVConfig::KORUHVConfigCreateBoardParams(int handle, unsigned short slot,
                                                                  int systemType)
{
    QVector<KORUHVNode *> result;
    char *names = nullptr;
    // The names block is freed even when the call fails.
    if (KORUHVDeviceCall::result([&] { return KORUHV_GetBdParamInfo(handle, slot, &names); }) != 0) {
        freeList(names);
        return result;
    }
    // The command list is read once for the whole board. It is empty unless the system is a
    // register board.
    const QSet<QString> commands = boardCommandNames(handle, systemType);
    for (const QString &name : namesFromCells(names)) {
        /* Exit or Cancel: what is built so far is let go. */
        if (KORUHVDeviceCall::stopRequested())
            break;
        const QByteArray latin = name.toLatin1();
        unsigned type = 0;
        unsigned mode = 0;
        auto readProp = [&](const char *prop, unsigned *out) {
            return KORUHVDeviceCall::result(
                [&] { return KORUHV_GetBdParamProp(handle, slot, latin.constData(), prop, out); });
        };
        // A parameter whose Type or Mode cannot be read is left out.
        if (!readTypeAndMode(readProp, &type, &mode))
            continue;
        // A command is forced to write-only, whatever its Mode says.
        if (commands.contains(name))
            mode = kWriteOnlyMode;
        KORUHVNode *node = KORUHVConfigCreateNodeParam(NODE_BOARD_PARAM, name, slot, type, mode, systemType);
        node->setSysHandle(handle);
        // Each board parameter's value is read once, as its node is built.
        node->setNodeValue(KORUHVUtils::KORUHVGetBoardParameterChanged(handle, slot, name, type));
        result.append(node);
    }
    freeList(names);
    return result;
}

QVector<KORUHVNode *> KORUHVConfig::KORUHVConfigCreateChannels(int handle, unsigned short slot,
                                                               unsigned short channelCount)
{
    // The short form reads names one channel at a time and returns no name values.
    return KORUHVConfigCreateChannels(handle, slot, channelCount, false, nullptr);
}

QVector<KORUHVNode *> KORUHVConfig::KORUHVConfigCreateChannels(int handle, unsigned short slot,
                                                               unsigned short channelCount, bool asList,
                                                               QVector<KORUHVNodeValue> *names)
{
    QVector<KORUHVNode *> result;
    if (names)
        names->clear();
    QVector<unsigned short> all;
    // The channels are always 0 through channelCount - 1.
    for (unsigned ch = 0; ch < channelCount; ++ch)
        all.append((unsigned short)ch);
    /* A channel whose name cannot be read is left out. */
    QVector<KORUHVNodeValue> read;
    // List systems read every name in one call. Otherwise each channel is read in turn, and once a
    // stop is requested the remaining channels get a default-constructed value instead of a read.
    if (asList) {
        read = KORUHVUtils::KORUHVGetChannelParameterListChanged(
            handle, slot, QStringLiteral("Name"), all, QVector<unsigned>(all.size(), WRAPPER_TYPE_STRING));
    } else {
        for (unsigned short channel : all)
            read.append(KORUHVDeviceCall::stopRequested()
                            ? KORUHVNodeValue()
                            : KORUHVUtils::KORUHVGetChannelParameterChanged(
                                  handle, slot, QStringLiteral("Name"), channel, WRAPPER_TYPE_STRING));
    }
    for (int i = 0; i < all.size(); ++i) {
        // A name read that is not good drops its channel, so result[j] and (*names)[j] always
        // refer to the same channel.
        if (read[i].KORUHVGetQuality() != QUALITY_GOOD)
            continue;
        // The node is named Chan%03d from the index; the name read is passed but not used for
        // naming.
        KORUHVNode *node = KORUHVConfigCreateNodeChannel(read[i].KORUHVGetValue().toString(), all[i], slot);
        node->setSysHandle(handle);
        result.append(node);
        if (names)
            names->append(read[i]);
    }
    return result;
}

namespace {

/* A channel's parameter nodes in the order of the tree, without values
 * (the name's place held when the system type has one). */
QVector<KORUHVNode *> channelParamNodes(int handle, int systemType, unsigned short slot,
                                        unsigned short channel, bool withName)
{
    // Builds one channel's parameter nodes without reading values. If the channel's parameter list
    // cannot be read, only the Name node (when there is one) comes back.
    QVector<KORUHVNode *> result;
    if (withName) {
        // The Name node is always read-write (mode 2) and has no system type. It is placed first,
        // and the reordering starts after it.
        KORUHVNode *node = KORUHVConfig::KORUHVConfigCreateNodeParam(
            NODE_CHANNEL_PARAM, QStringLiteral("Name"), slot, WRAPPER_TYPE_STRING, 2, -1);
        node->setChIdx(channel);
        node->setSysHandle(handle);
        node->setDataType(DATA_STRING);
        result.append(node);
    }
    char *names = nullptr;
    int count = 0;
    if (KORUHVDeviceCall::result(
            [&] { return KORUHV_GetChParamInfo(handle, slot, channel, &names, &count); }) != 0) {
        freeList(names);
        return result;
    }
    // The command list is read again for every channel.
    const QSet<QString> commands = boardCommandNames(handle, systemType);
    for (const QString &name : namesFromCells(names)) {
        if (KORUHVDeviceCall::stopRequested())
            break;
        const QByteArray latin = name.toLatin1();
        unsigned type = 0;
        unsigned mode = 0;
        auto readProp = [&](const char *prop, unsigned *out) {
            return KORUHVDeviceCall::result(
                [&] { return KORUHV_GetChParamProp(handle, slot, channel, latin.constData(), prop, out); });
        };
        // A parameter whose Type or Mode cannot be read is left out.
        if (!readTypeAndMode(readProp, &type, &mode))
            continue;
        // A command is forced to write-only, whatever its Mode says.
        if (commands.contains(name))
            mode = kWriteOnlyMode;
        KORUHVNode *node =
            KORUHVConfig::KORUHVConfigCreateNodeParam(NODE_CHANNEL_PARAM, name, slot, type, mode, systemType);
        node->setChIdx(channel);
        node->setSysHandle(handle);
        result.append(node);
    }
    // Reordering runs after every node exists and starts at 1 when Name holds position 0.
    reorderChannelParams(&result, withName ? 1 : 0);
    freeList(names);
    return result;
}

} // namespace

QVector<KORUHVNode *> KORUHVConfig::KORUHVConfigCreateChannelParams(int handle, int systemType,
                                                                    unsigned short slot,
                                                                    unsigned short channel)
{
    // One channel runs through the batch path with no names given. value(0) gives its list, or an
    // empty one.
    return KORUHVConfigCreateBoardChannelParams(handle, systemType, slot, {channel}, {}).value(0);
}

QVector<QVector<KORUHVNode *>>
KORUHVConfig::KORUHVConfigCreateBoardChannelParams(int handle, int systemType, unsigned short slot,
                                                   const QVector<unsigned short> &channels,
                                                   const QVector<KORUHVNodeValue> &names)
{
    // Only these three system types get the leading Name node.
    const bool withName = systemType == KORUHV_SYSTYPE_HX4400 || systemType == KORUHV_SYSTYPE_HX5500 ||
                          systemType == KORUHV_SYSTYPE_P8080;
    // This decides whether values are read as one list per parameter or one channel at a time.
    const bool asList = KORUHVUtils::KORUHVReadsChannelLists(systemType);
    QVector<QVector<KORUHVNode *>> result;
    /* Exit or Cancel: the channels left get no parameters (one list per
     * channel still). */
    for (unsigned short channel : channels)
        result.append(KORUHVDeviceCall::stopRequested()
                          ? QVector<KORUHVNode *>()
                          : channelParamNodes(handle, systemType, slot, channel, withName));

    /* Every value read once: per parameter name, the channels that have it
     * in one list (or one by one where the library has no lists). A name
     * the caller already read is taken as it is. */
    QStringList order;
    // Holders can list a channel twice when it reports a name twice. The nodes.contains check then
    // hands out its second node on the second visit.
    QHash<QString, QVector<int>> holders; /* parameter name -> channel positions */
    for (int c = 0; c < result.size(); ++c)
        for (KORUHVNode *node : result[c]) {
            const QString name = node->getNodeName();
            // A Name node at position 0 takes the caller's value for channel c when one exists.
            // Otherwise it is read like any other parameter.
            if (name == QLatin1String("Name") && node->getParWrapperType() == WRAPPER_TYPE_STRING &&
                node == result[c].value(0) && withName && c < names.size()) {
                node->setNodeValue(names[c]);
                continue;
            }
            // order keeps the first-seen order of names, which fixes the order in which parameters
            // are read.
            if (!holders.contains(name))
                order.append(name);
            holders[name].append(c);
        }
    for (const QString &name : order) {
        // Once a stop is requested, the remaining names keep their nodes without values.
        if (KORUHVDeviceCall::stopRequested())
            break;
        const QVector<int> &at = holders[name];
        QVector<KORUHVNode *> nodes;
        QVector<unsigned short> list;
        QVector<unsigned> types;
        // For every channel position holding the name, the first unused node with that name is
        // taken. The node, channel and type lists are kept in step, so with channels {5, 6, 7} and
        // VSet held at positions 0 and 2, the list becomes {5, 7}.
        for (int c : at)
            for (KORUHVNode *node : result[c])
                if (node->getNodeName() == name && !nodes.contains(node)) {
                    nodes.append(node);
                    list.append(channels[c]);
                    types.append(node->getParWrapperType());
                    break;
                }
        QVector<KORUHVNodeValue> values;
        if (asList) {
            // Values are matched to nodes by position. value(k) gives a default value when fewer
            // values come back than were asked for.
            values = KORUHVUtils::KORUHVGetChannelParameterListChanged(handle, slot, name, list, types);
        } else {
            for (int k = 0; k < list.size(); ++k)
                values.append(
                    KORUHVUtils::KORUHVGetChannelParameterChanged(handle, slot, name, list[k], types[k]));
        }
        for (int k = 0; k < nodes.size(); ++k)
            nodes[k]->setNodeValue(values.value(k));
    }
    return result;
}
