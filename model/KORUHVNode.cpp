#include "KORUHVNode.h"
#include "KORUHVDeviceCall.h"

#include "KORUHVBusyCursor.h"
#include "KORUHVWrapper.h"

#include "AppGlobals.h"
#include "KORUHVCellTable.h"
#include "KORUHVMirrorNode.h"
#include "KORUHVNodeProperty.h"
#include "KORUHVUtils.h"
#include "KORUHVVariantConvert.h"
#include "KORUHVWriteGate.h"

#include <QBrush>
#include <QColor>
#include <QCursor>
#include <QFont>
#include <QGuiApplication>

namespace {
const QString powerSwitchName = QStringLiteral("Pw");
const QColor powerOnColour(53, 169, 18);
const QColor powerOffColour(0, 0, 0);
} // namespace

KORUHVNode::KORUHVNode() : QTableWidgetItem(0)
{
    nodeValue.KORUHVSetValue(QVariant());
}

KORUHVNode *KORUHVNode::channelNumbered(int number) const
{
    if (number < 0)
        return nullptr;
    auto isIt = [number](const KORUHVNode *c) {
        return c && c->getNodeType() == NODE_CHANNEL && int(c->getChIdx()) == number;
    };
    if (number < children.size() && isIt(children[number]))
        return children[number];
    for (KORUHVNode *c : children)
        if (isIt(c))
            return c;
    return nullptr;
}

KORUHVNode::~KORUHVNode()
{
    KORUHVWriteGate::forgetNode(this);
    if (kind == NODE_SYSTEM && sysHandle >= 0)
        KORUHVWriteGate::forgetSystem(sysHandle, this);
    if (kind != NODE_GROUP) {
        for (qsizetype i = children.size() - 1; i >= 0; --i)
            delete children[i];
        children.clear();
        for (qsizetype i = parameters.size() - 1; i >= 0; --i)
            delete parameters[i];
        parameters.clear();
        for (qsizetype i = properties.size() - 1; i >= 0; --i)
            delete properties[i];
        properties.clear();
    }
    delete mirrorNode;
    mirrorNode = nullptr;
}

void KORUHVNode::KORUHVPrepareNode(QString name, nodeType t, int sysType, int connType, QString init,
                                   QString user, QString pass)
{
    nodeName = name;
    kind = t;
    if (t == NODE_SYSTEM) {
        systemType = sysType;
        systemConnType = connType;
        initParam = init;
        username = user;
        password = pass;
    } else if (t == NODE_CHANNEL_PARAM && !mirrorNode) {
        mirrorNode = new KORUHVMirrorNode(this);
    }
    /* The crates (2, 3) keep their own change history; 8 and 12 log nothing. */
    if (sysType >= 0 && sysType != KORUHV_SYSTYPE_HX4400 && sysType != KORUHV_SYSTYPE_HX5500 &&
        sysType != KORUHV_SYSTYPE_L317E && sysType != KORUHV_SYSTYPE_L5026)
        hasLogEnabled = true;
}

bool KORUHVNode::cellIsMirror(const QTableWidgetItem *cell)
{
    if (const auto *mirror = dynamic_cast<const KORUHVMirrorNode *>(cell))
        return mirror->isMirrorNode();
    return false;
}

KORUHVNode *KORUHVNode::nodeOfCell(QTableWidgetItem *cell)
{
    if (auto *node = dynamic_cast<KORUHVNode *>(cell))
        return node;
    if (auto *mirror = dynamic_cast<KORUHVMirrorNode *>(cell))
        return mirror->getReferenceNode();
    return nullptr;
}

void KORUHVNode::addChildNode(KORUHVNode *child)
{
    if (!child)
        return;
    children.append(child);
    if (kind != NODE_GROUP)
        child->setSystemType(systemType);
}

void KORUHVNode::insertChildNode(KORUHVNode *child, int index)
{
    if (!child)
        return;
    /* An index beyond the list appends: the caller hands the node over
     * either way, so it must land in the tree that will delete it. */
    const qsizetype at = qBound<qsizetype>(0, qsizetype(index), children.size());
    children.insert(at, child);
    if (kind != NODE_GROUP)
        child->setSystemType(systemType);
}

void KORUHVNode::removeChildNode(int index)
{
    if (index < 0 || index >= children.size())
        return;
    children.removeAt(index);
}

void KORUHVNode::addParameter(KORUHVNode *parameter)
{
    if (!parameter)
        return;
    parameters.append(parameter);
    if (kind != NODE_GROUP)
        parameter->setSystemType(systemType);
}

void KORUHVNode::addProperty(KORUHVNodeProperty *property)
{
    if (property)
        properties.append(property);
}

QString KORUHVNode::getNodeName() const
{
    return nodeName.isEmpty() ? QStringLiteral("KORU") : nodeName;
}

void KORUHVNode::setSysHandle(int handle)
{
    sysHandle = handle;
    if (kind == NODE_SYSTEM)
        KORUHVWriteGate::setSystemShownLost(sysHandle, getNodeName(), connectionStatus == CONN_KO, this);
    for (KORUHVNode *child : children)
        if (child)
            child->setSysHandle(handle);
    for (KORUHVNode *parameter : parameters)
        if (parameter)
            parameter->setSysHandle(handle);
}

void KORUHVNode::setInitParam(QString text)
{
    if (initParam.isEmpty())
        initParam = text;
}

void KORUHVNode::setConnectionStatus(connStatus status)
{
    connectionStatus = status;
    /* What the window shows of a system decides whether it is written. */
    if (kind == NODE_SYSTEM)
        KORUHVWriteGate::setSystemShownLost(sysHandle, getNodeName(), status == CONN_KO, this);
    if (status != CONN_OK)
        KORUHVInvalidateAllChildren();
}

void KORUHVNode::KORUHVInvalidateAllChildren()
{
    const QDateTime now = QDateTime::currentDateTime();
    for (KORUHVNode *child : children) {
        if (!child)
            continue;
        KORUHVNodeValue value = child->getNodeValue();
        value.KORUHVSetQuality(QUALITY_READ_FAILED);
        value.KORUHVSetTimestamp(now);
        child->setNodeValue(value);
        child->KORUHVInvalidateAllChildren();
    }
}

void KORUHVNode::updateBdNameForAllChildren(QString name)
{
    bdName = name;
    for (KORUHVNode *parameter : parameters)
        if (parameter)
            parameter->setBdName(name);
    for (KORUHVNode *child : children) {
        if (!child)
            continue;
        child->setBdName(name);
        for (KORUHVNode *parameter : child->parameters)
            if (parameter)
                parameter->setBdName(name);
    }
}

void KORUHVNode::setExpUnitShortForm(QString unit)
{
    expUnitShortForm = unit;
    setNodeValue(getNodeValue());
}

QString KORUHVNode::cellText()
{
    /* Neither a command nor a value the device did not give (its read
     * failed, or it was not read yet) has a number to show: the cell is
     * empty, in the unread look with its tip (KORUHVShownValueLook), as a
     * panel's field is. */
    if (isCommand() || valueIsUnread())
        return QString();
    const QVariant v = nodeValue.KORUHVGetValue();
    const QString &unit = expUnitShortForm;
    const QChar blank(' ');
    if (dataType == DATA_ONOFF)
        return KORUHVUtils::KORUHVConvertPropertyStringFromBool(this, v.toBool()) + blank + unit;
    if (dataType == DATA_ENUM)
        return KORUHVUtils::KORUHVConvertPropertyStringFromEnum(this, v.toInt()) + blank + unit;
    /* A system property's type is numbered apart from the parameters' kinds. */
    const bool parameter = kind == NODE_BOARD_PARAM || kind == NODE_CHANNEL_PARAM;
    if (parameter && parWrapperType == WRAPPER_TYPE_CHSTATUS)
        return KORUHVUtils::KORUHVConvertChannelStatus(systemType, koruVariantToWordBits(v)) + blank + unit;
    if (parameter && parWrapperType == WRAPPER_TYPE_BINARY)
        return unit + blank + KORUHVUtils::KORUHVConvertFromBinaryToHexString(koruVariantToWordBits(v));
    if (dataType == DATA_FLOAT)
        return QString::number(v.toDouble(), 'f', qBound(0, nodeDecimals, 17)) + blank + unit;
    return v.toString() + blank + unit;
}

bool KORUHVNode::valueIsUnread() const
{
    if (kind != NODE_CHANNEL_PARAM && kind != NODE_BOARD_PARAM && kind != NODE_SYSTEM_PROPERTY)
        return false;
    if (isCommand())
        return false;
    const nodeValueQuality q = nodeValue.KORUHVGetQuality();
    return q == QUALITY_READ_FAILED || q == QUALITY_NOT_READ;
}

bool KORUHVNode::isCommand() const
{
    return accessRights == ACCESS_WRITE_ONLY;
}

QString KORUHVNode::unreadValueTip()
{
    return QStringLiteral("The value could not be read from the device: what is shown is not its value.");
}

namespace {
/* Carried by a channel parameter's cells; only its change matters. */
constexpr int kUnreadRole = Qt::UserRole + 57;
} // namespace

void KORUHVNode::markUnreadCells()
{
    const bool unread = valueIsUnread();
    /* Every value applied comes here: the cells hear only a change. */
    if (unreadMarked == (unread ? 1 : 0))
        return;
    unreadMarked = unread ? 1 : 0;
    QTableWidgetItem::setData(kUnreadRole, unread);
    if (mirrorNode)
        mirrorNode->QTableWidgetItem::setData(kUnreadRole, unread);
}

void KORUHVNode::setNodeValue(KORUHVNodeValue value)
{
    nodeValue.KORUHVSetValueData(value.KORUHVGetValue(), value.KORUHVGetQuality(),
                                 value.KORUHVGetTimestamp());
    if (kind != NODE_CHANNEL_PARAM)
        return;
    markUnreadCells();

    QString text; /* formatted once, and only for a cell that shows it now */
    const bool power = dataType == DATA_ONOFF && nodeName == powerSwitchName;
    const bool on = nodeValue.KORUHVGetValue().toBool();
    /* An open editor of a typed value lies over its blanked cell: the editor
     * shows the value (or says it changed under the typed text), the cell's
     * text stays blank until the editor closes. A cell that is only the
     * current one follows its node like any other. */
    const bool typedValue =
        accessRights != ACCESS_READ_ONLY && dataType != DATA_ONOFF && dataType != DATA_ENUM;

    if (power)
        colourPowerCell(this, on);
    auto *ownTable = dynamic_cast<KORUHVCellTable *>(tableWidget());
    const bool ownEditor = ownTable && ownTable->isCellBeingEdited(this);
    if (ownEditor)
        ownTable->showNewValueInEditor(this);
    if (!(typedValue && ownEditor))
        showCellText(this, ownTable, textLags, text);

    if (!mirrorNode)
        return;
    auto *mirrorTable = dynamic_cast<KORUHVCellTable *>(mirrorNode->tableWidget());
    const bool mirrorEditor = mirrorTable && mirrorTable->isCellBeingEdited(mirrorNode);
    if (mirrorEditor)
        mirrorTable->showNewValueInEditor(mirrorNode);
    if (typedValue && mirrorEditor)
        return;
    showCellText(mirrorNode, mirrorTable, mirrorNode->textLags, text);
    if (power)
        colourPowerCell(mirrorNode, on);
}

void KORUHVNode::showCellText(QTableWidgetItem *cell, KORUHVCellTable *table, bool &lags, QString &text)
{
    /* A table that brings its changed cells up to date before it paints
     * them (or when shown again) takes only the note that this one lags; so
     * does a cell in no table (a mirror without a custom view): it is read
     * as the node's text and set when a table shows it. */
    if ((table && table->defersCellText(cell)) || (!table && !cell->tableWidget())) {
        lags = true;
        return;
    }
    if (text.isNull())
        text = cellText();
    cell->setText(text);
}

bool KORUHVNode::cellTextLags(const QTableWidgetItem *cell)
{
    if (const auto *node = dynamic_cast<const KORUHVNode *>(cell))
        return node->textLags;
    if (const auto *mirror = dynamic_cast<const KORUHVMirrorNode *>(cell))
        return mirror->textLags;
    return false;
}

void KORUHVNode::bringCellTextUpToDate(QTableWidgetItem *cell)
{
    if (!cellTextLags(cell))
        return;
    if (KORUHVNode *node = nodeOfCell(cell))
        cell->setText(node->cellText()); /* ends the lag (setData) */
}

QVariant KORUHVNode::data(int role) const
{
    if (textLags && (role == Qt::DisplayRole || role == Qt::EditRole))
        return const_cast<KORUHVNode *>(this)->cellText();
    if (valueIsUnread())
        if (const QVariant said = unreadCellData(*this, role); said.isValid())
            return said;
    return QTableWidgetItem::data(role);
}

QVariant KORUHVNode::unreadCellData(const QTableWidgetItem &cell, int role)
{
    /* Why the value is not live first, for the eye (the tip) and for a
     * screen reader (the cell's name and description) alike; the cell's own
     * text and the parameter's properties after it. */
    const auto withWarning = [](const QString &own, const QString &between) {
        return own.isEmpty() ? unreadValueTip() : unreadValueTip() + between + own;
    };
    switch (role) {
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole:
        return withWarning(cell.QTableWidgetItem::data(role).toString(), QStringLiteral("\n\n"));
    case Qt::AccessibleTextRole: {
        QString own = cell.QTableWidgetItem::data(role).toString();
        if (own.isEmpty())
            own = cell.data(Qt::DisplayRole).toString();
        return withWarning(own, QStringLiteral(" Shown: "));
    }
    default:
        return {};
    }
}

void KORUHVNode::setData(int role, const QVariant &value)
{
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        textLags = false;
    QTableWidgetItem::setData(role, value);
}

void KORUHVNode::colourPowerCell(QTableWidgetItem *cell, bool on) const
{
    /* Both cells start from the node's own cell font, so the mirror shows
     * the same font as the node. */
    QFont font;
    const QVariant fontData = data(Qt::FontRole);
    if (fontData.typeId() == QMetaType::QFont)
        font = fontData.value<QFont>();
    font.setWeight(on ? QFont::Bold : QFont::Normal);

    QTableWidget *table = cell->tableWidget();
    const int row = table ? table->row(cell) : -1;
    if (auto *cells = dynamic_cast<KORUHVCellTable *>(table))
        cells->colourRowHeader(row, on);
    cell->setForeground(QBrush(on ? powerOnColour : powerOffColour));
    cell->setFont(font);
}

int KORUHVNode::setNodeEditedValue(QVariant edited)
{
    if (edited.toString().isEmpty()) {
        setNodeValue(getNodeValue());
        return KORUHV_MODEL_NOT_WRITTEN;
    }
    if (KORUHVWriteAction *action = KORUHVWriteAction::current())
        return action->write(this, edited).code;
    KORUHVWriteAction action;
    return action.write(this, edited).code;
}

KORUHVNodeValue KORUHVNode::KORUHVGetBoardInfoValue(KORUHVNode *board, QString name)
{
    const QDateTime now = QDateTime::currentDateTime();
    if (!board)
        return KORUHVNodeValue(QVariant(), QUALITY_READ_FAILED, now);
    QVariant v;
    if (name == QLatin1String("ChCount"))
        v = QVariant::fromValue<unsigned short>(board->getBdChCount());
    else if (name == QLatin1String("BdModel"))
        v = board->getBdModel();
    else if (name == QLatin1String("BdDescr"))
        v = board->getBdDescr();
    else if (name == QLatin1String("SerNum"))
        v = QVariant::fromValue<unsigned short>(static_cast<unsigned short>(board->getBdSerNr() & 0xFFFFu));
    else if (name == QLatin1String("FmwRel"))
        v = board->getBdFwRelMax() + QLatin1Char('.') + board->getBdFwRelMin();
    return KORUHVNodeValue(v, QUALITY_GOOD, now);
}

int KORUHVNode::KORUHVSubscriptionForNode(bool subscribe)
{
    char results[1] = {static_cast<char>(-1)};
    const QByteArray name = nodeName.toLatin1();
    const short port = static_cast<short>(tcpPort.load());
    switch (kind) {
    case NODE_BOARD_PARAM:
        return subscribe ? KORUHVDeviceCall::result([&] {
            return KORUHV_SubscribeBoardParams(sysHandle, port, bdSlotNr, name.constData(), 1, results);
        })
                         : KORUHVDeviceCall::result([&] {
                               return KORUHV_UnSubscribeBoardParams(sysHandle, port, bdSlotNr,
                                                                    name.constData(), 1, results);
                           });
    case NODE_CHANNEL_PARAM:
        return subscribe ? KORUHVDeviceCall::result([&] {
            return KORUHV_SubscribeChannelParams(sysHandle, port, bdSlotNr, chIdx, name.constData(), 1,
                                                 results);
        })
                         : KORUHVDeviceCall::result([&] {
                               return KORUHV_UnSubscribeChannelParams(sysHandle, port, bdSlotNr, chIdx,
                                                                      name.constData(), 1, results);
                           });
    case NODE_SYSTEM_PROPERTY:
        return subscribe
                   ? KORUHVDeviceCall::result([&] {
                         return KORUHV_SubscribeSystemParams(sysHandle, port, name.constData(), 1, results);
                     })
                   : KORUHVDeviceCall::result([&] {
                         return KORUHV_UnSubscribeSystemParams(sysHandle, port, name.constData(), 1, results);
                     });
    default:
        return KORUHV_MODEL_NOT_WRITTEN;
    }
}
