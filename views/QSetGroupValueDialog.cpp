#include "QSetGroupValueDialog.h"

#include "KORUHVBusyCursor.h"

#include "KORUHVLostLook.h"
#include "KORUHVNode.h"
#include "KORUHVScreenFit.h"
#include "KORUHVUtils.h"
#include "KORUHVWidgetItem.h"
#include "KORUHVWrapper.h"
#include "KORUHVWriteGate.h"
#include "QCreateSetGroupsDialog.h"

#include <QCursor>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
/* As large as its lines, up to half the free area of its screen (then
 * with the scroll bars it needs): its lines never push the dialog past
 * the screen. */
class MessageArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override
    {
        const QWidget *page = widget();
        if (!page)
            return QScrollArea::sizeHint();
        const QSize content = page->sizeHint();
        const QScreen *shownOn = screen();
        const QSize room = shownOn ? shownOn->availableGeometry().size() / 2 : QSize(512, 384);
        QSize s = content.boundedTo(room);
        if (content.width() > room.width())
            s.rheight() += horizontalScrollBar()->sizeHint().height();
        if (content.height() > room.height())
            s.rwidth() += verticalScrollBar()->sizeHint().width();
        return s + QSize(2 * frameWidth(), 2 * frameWidth());
    }
};
} // namespace

QSetGroupValueDialog::QSetGroupValueDialog(QVector<KORUHVNode *> nodes, QString paramName, int groupIndex,
                                           QString groupName, QWidget *parent,
                                           KORUHVCustomizations *controller)
    : QDialog(parent), nodes(nodes), paramName(paramName), groupIndex(groupIndex), groupName(groupName),
      controller(controller)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);
    resize(380, 329);
    setWindowIcon(QIcon(QStringLiteral(":/Resources/buttons/workgr.png")));

    auto *outer = new QVBoxLayout(this);
    auto *top = new QHBoxLayout();
    auto *left = new QVBoxLayout();
    editGroupButton = new QPushButton(QStringLiteral("Edit Group"), this);
    editGroupButton->setObjectName(QStringLiteral("editGroupButton"));
    deleteGroupButton = new QPushButton(QStringLiteral("Delete Group"), this);
    deleteGroupButton->setObjectName(QStringLiteral("deleteGroupButton"));
    left->addWidget(editGroupButton);
    left->addWidget(deleteGroupButton);
    top->addLayout(left);
    top->addStretch();
    editorColumn = new QVBoxLayout();
    paramLabel = new QLabel(this);
    paramLabel->setObjectName(QStringLiteral("paramLabel"));
    editorColumn->addWidget(paramLabel);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    editorColumn->addWidget(buttonBox);
    top->addLayout(editorColumn);
    outer->addLayout(top);
    auto *messagesPage = new QWidget;
    auto *messagesColumn = new QVBoxLayout(messagesPage);
    messagesColumn->setContentsMargins(0, 0, 0, 0);
    notice = new QLabel(messagesPage);
    notice->setObjectName(QStringLiteral("membersNotice"));
    notice->setTextFormat(Qt::PlainText); // names come from the devices
    notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    notice->setStyleSheet(QStringLiteral("color: #8a4b00;"));
    notice->hide();
    messagesColumn->addWidget(notice);
    report = new QLabel(messagesPage);
    report->setObjectName(QStringLiteral("writeReport"));
    report->setTextFormat(Qt::PlainText); // names come from the devices
    report->setTextInteractionFlags(Qt::TextSelectableByMouse);
    report->setStyleSheet(QStringLiteral("color: #b00000;"));
    report->hide();
    messagesColumn->addWidget(report);
    /* One line per member, unwrapped; long names scroll within the area
     * rather than widen the dialog past the screen. */
    messages = new MessageArea(this);
    messages->setObjectName(QStringLiteral("messages"));
    messages->setFrameShape(QFrame::NoFrame);
    messages->setWidgetResizable(true);
    messages->setWidget(messagesPage);
    messages->hide();
    outer->addWidget(messages);
    showItemsButton = new QPushButton(this);
    showItemsButton->setObjectName(QStringLiteral("showItems"));
    showItemsButton->setIcon(QIcon(QStringLiteral(":/Resources/Elementi/arrow-down.png")));
    showItemsButton->setMaximumHeight(20);
    outer->addWidget(showItemsButton);
    itemsList = new QTreeWidget(this);
    itemsList->setObjectName(QStringLiteral("itemsList"));
    itemsList->setHeaderLabels(
        {QStringLiteral("Power Supply"), QStringLiteral("Board"), QStringLiteral("Channel")});
    itemsList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    itemsList->setSelectionMode(QAbstractItemView::NoSelection);
    outer->addWidget(itemsList);
    hideItemsButton = new QPushButton(this);
    hideItemsButton->setObjectName(QStringLiteral("hideItems"));
    hideItemsButton->setIcon(QIcon(QStringLiteral(":/Resources/Elementi/arrow-up.png")));
    hideItemsButton->setMaximumHeight(15);
    outer->addWidget(hideItemsButton);
    outer->addStretch();
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::close);

    buildEditor(false);
    rememberMembers();
    itemsList->hide();
    hideItemsButton->hide();
    setParameterName();
    fillListWithChannels();
    showWhatMembersHold();
    connect(editGroupButton, &QPushButton::clicked, this, &QSetGroupValueDialog::editGroup);
    connect(deleteGroupButton, &QPushButton::clicked, this, &QSetGroupValueDialog::deleteGroup);
    connect(showItemsButton, &QPushButton::clicked, this, &QSetGroupValueDialog::showItems);
    connect(hideItemsButton, &QPushButton::clicked, this, &QSetGroupValueDialog::hideItems);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QSetGroupValueDialog::clickedOkButton);
    connect(KORUHVLookNotices::instance(), &KORUHVLookNotices::systemLookChanged, this,
            &QSetGroupValueDialog::showMembersLook);
    fitToContents();
}

QSetGroupValueDialog::~QSetGroupValueDialog() = default;

void QSetGroupValueDialog::buildEditor(bool expandBoth)
{
    if (valueEditor) {
        editorColumn->removeWidget(valueEditor);
        delete valueEditor;
        valueEditor = nullptr;
    }
    /* The field starts from a member whose value is live: a lost member's
     * last known value, or one never read, is no value to offer as the
     * group's. Without one, the first member's, in its look. */
    KORUHVNode *first = nullptr;
    for (const KORUHVValueLook wanted :
         {KORUHVValueLook::Live, KORUHVValueLook::Command, KORUHVValueLook::Unread, KORUHVValueLook::Lost}) {
        for (KORUHVNode *n : nodes)
            if (n && n->getNodeType() == NODE_CHANNEL_PARAM && KORUHVShownValueLook(n) == wanted) {
                first = n;
                break;
            }
        if (first)
            break;
    }
    if (!first)
        return;
    valueEditor = new KORUHVWidgetItem(this, first);
    valueEditor->createInternalWidget(first->getDataType(), first->getAccessRights(),
                                      first->getExpUnitShortForm(), first->getNodeValue().KORUHVGetValue(),
                                      first->getNodeDecimals(), false);
    editorExpands = expandBoth;
    valueEditor->setSizePolicy(QSizePolicy::Expanding,
                               expandBoth ? QSizePolicy::Expanding : QSizePolicy::Fixed);
    editorColumn->insertWidget(1, valueEditor);
    valueChosen = false;
    connect(valueEditor, &KORUHVWidgetItem::firstTyped, this, [this] { valueChosen = true; });
    // The first member's limits would refuse what the others take, or let
    // through what they do not, depending on the order members were ticked.
    double lo = 0, hi = 0;
    if (KORUHVCustomizationRules::widestLimits(nodes, &lo, &hi))
        valueEditor->setTypedLimits(lo, hi);
}

void QSetGroupValueDialog::setParameterName()
{
    paramLabel->setText(paramName);
    setWindowTitle(QStringLiteral("Set %0 for Group %1").arg(paramName, groupName));
}

void QSetGroupValueDialog::setGroupName(QString name)
{
    groupName = name;
    setWindowTitle(QStringLiteral("Set %0 for Group %1").arg(paramName, groupName));
}

void QSetGroupValueDialog::fillListWithChannels()
{
    itemsList->clear();
    for (KORUHVNode *n : nodes) {
        if (!n || n->getNodeType() == NODE_CHANNEL_PARAM)
            continue;
        auto *row = new QTreeWidgetItem(itemsList);
        row->setText(0, n->getSysName());
        row->setText(1, n->getBdName());
        row->setText(2, n->getNodeName());
    }
    /* Every column as wide as its texts, and the list as wide as its
     * columns (and a scroll bar): no name is cut; up to half the screen,
     * past which the list scrolls. */
    int total =
        2 * itemsList->frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, itemsList);
    for (int c = 0; c < itemsList->columnCount(); ++c) {
        itemsList->resizeColumnToContents(c);
        total += itemsList->columnWidth(c);
    }
    const QScreen *shownOn = screen();
    itemsList->setMinimumWidth(shownOn ? qMin(total, shownOn->availableGeometry().width() / 2) : total);
}

void QSetGroupValueDialog::showItems()
{
    showItemsButton->hide();
    itemsList->show();
    hideItemsButton->show();
    fitToContents();
}

void QSetGroupValueDialog::hideItems()
{
    itemsList->hide();
    hideItemsButton->hide();
    showItemsButton->show();
    fitToContents();
}

namespace {

QString shownText(const QVariant &v, KORUHVNode *reference)
{
    switch (v.typeId()) {
    case QMetaType::Float:
        return QString::number(v.toFloat(), 'g', 7);
    case QMetaType::Double:
        return QString::number(v.toDouble(), 'g', 10);
    case QMetaType::Bool:
        return QLatin1Char('"') + KORUHVUtils::KORUHVConvertPropertyStringFromBool(reference, v.toBool()) +
               QLatin1Char('"');
    case QMetaType::QString:
        return QLatin1Char('"') + v.toString() + QLatin1Char('"');
    default:
        return v.toString();
    }
}

} // namespace

QVariant QSetGroupValueDialog::chosenValue() const
{
    const QVariant shown = valueEditor->getDataInValueField();
    KORUHVNode *reference = valueEditor->getReferenceNode();
    if (reference && reference->getDataType() == DATA_ONOFF) {
        bool ok = false;
        const bool on = KORUHVUtils::KORUHVConvertPropertyBoolFromString(reference, shown.toString(), &ok);
        if (ok)
            return QVariant(on);
    }
    return shown;
}

QString QSetGroupValueDialog::memberSystem(int i) const
{
    KORUHVNode *ch = i > 0 ? nodes.value(i - 1) : nullptr;
    if (ch && ch->getNodeType() == NODE_CHANNEL)
        return ch->getSysName();
    KORUHVNode *p = nodes.value(i);
    return p ? p->getSysName() : QString();
}

void QSetGroupValueDialog::showMembersLook(int sysHandle)
{
    bool touched = false;
    for (KORUHVNode *n : nodes)
        touched = touched || (n && n->getSysHandle() == sysHandle);
    if (!touched || !valueEditor)
        return;
    /* A field the operator has not typed in starts again from a live
     * member; a typed value is the operator's own and stays. */
    KORUHVNode *reference = valueEditor->getReferenceNode();
    const KORUHVValueLook look = reference ? KORUHVShownValueLook(reference) : KORUHVValueLook::Live;
    if (!valueChosen && (look == KORUHVValueLook::Unread || look == KORUHVValueLook::Lost)) {
        buildEditor(editorExpands);
        shownValues.remember(valueEditor->getReferenceNode());
    }
    valueEditor->showLiveLook();
    showWhatMembersHold();
}

QString QSetGroupValueDialog::memberLabel(int i) const
{
    KORUHVNode *p = nodes.value(i);
    KORUHVNode *ch = i > 0 ? nodes.value(i - 1) : nullptr;
    if (ch && ch->getNodeType() == NODE_CHANNEL)
        return QStringLiteral("%1 / %2 / %3").arg(ch->getSysName(), ch->getBdName(), ch->getNodeName());
    if (!p)
        return QString();
    return QStringLiteral("%1 / %2 / %3").arg(p->getSysName(), p->getBdName(), p->getChName());
}

namespace {
/* A large group would make the dialog taller than the screen: the first
 * members are named one a line, the rest counted. */
QString memberLines(const QStringList &lines)
{
    constexpr int shown = 10;
    if (lines.size() <= shown + 1)
        return lines.join('\n');
    return QStringList(lines.mid(0, shown)).join('\n') +
           QStringLiteral("\n... and %1 more members").arg(lines.size() - shown);
}
} // namespace

void QSetGroupValueDialog::showReport(const QString &text)
{
    report->setText(text);
    report->show();
    fitToContents();
}

void QSetGroupValueDialog::fitToContents()
{
    messages->setVisible(!notice->isHidden() || !report->isHidden());
    adjustSize();
    if (isVisible())
        KORUHVFitOnScreen(this);
}

namespace {
/* Whether a member holds the value the reference holds, as the group
 * carries values: enumerations by their text, others by value. */
bool holdsSame(KORUHVNode *reference, const QVariant &referenceValue, KORUHVNode *member,
               const QVariant &value)
{
    if (reference->getDataType() == DATA_ENUM || member->getDataType() == DATA_ENUM)
        return KORUHVShownValues::valueText(reference, referenceValue) ==
               KORUHVShownValues::valueText(member, value);
    return KORUHVShownValues::sameValue(member, referenceValue, value);
}
} // namespace

void QSetGroupValueDialog::showWhatMembersHold()
{
    /* The field starts from one member's value: when the others hold
     * another, the operator is shown every member's before OK writes the
     * field's value over them. Only live values are compared: a member not
     * read, whose write got no answer, or of a system shown lost holds a
     * value nobody knows, and is said as such (never compared as the 0.0
     * it shows). A command has no value to show. */
    KORUHVNode *reference = valueEditor ? valueEditor->getReferenceNode() : nullptr;
    QStringList lines;
    bool differ = false, unknown = false;
    KORUHVNode *firstLive = nullptr;
    QVariant firstLiveValue;
    if (reference && reference->getAccessRights() != ACCESS_WRITE_ONLY) {
        for (int i = 0; i < nodes.size(); ++i) {
            KORUHVNode *n = nodes[i];
            if (!n || n->getNodeType() == NODE_CHANNEL || n->getAccessRights() == ACCESS_WRITE_ONLY)
                continue;
            const QVariant v = n->getNodeValue().KORUHVGetValue();
            const KORUHVValueLook look = KORUHVShownValueLook(n);
            QString shown;
            if (look == KORUHVValueLook::Unread) {
                shown = QStringLiteral("not read");
            } else if (KORUHVWriteGate::isUnanswered(n)) {
                shown = QStringLiteral("not known: a write of it got no answer and may still take effect");
            } else if (look == KORUHVValueLook::Lost) {
                shown = KORUHVShownValues::valueText(n, v) +
                        QStringLiteral(" (last known, not live: %1 is shown lost)").arg(memberSystem(i));
            } else {
                shown = KORUHVShownValues::valueText(n, v);
                if (!firstLive) {
                    firstLive = n;
                    firstLiveValue = v;
                } else if (!holdsSame(firstLive, firstLiveValue, n, v)) {
                    differ = true;
                }
                lines << memberLabel(i) + QStringLiteral(": ") + shown;
                continue;
            }
            unknown = true;
            lines << memberLabel(i) + QStringLiteral(": ") + shown;
        }
    }
    if (differ || unknown) {
        notice->setText((differ ? QStringLiteral("The members do not all hold the same value; OK writes the "
                                                 "value in the field to every member:\n%1")
                                : QStringLiteral("Not every member's value is known; OK writes the value in "
                                                 "the field to every member:\n%1"))
                            .arg(memberLines(lines)));
        notice->show();
    } else {
        notice->hide();
    }
    membersDiffer = differ || unknown;
    membersUnknown = unknown && !differ;
    fitToContents();
}

void QSetGroupValueDialog::rememberMembers()
{
    shownValues.forget();
    for (KORUHVNode *n : nodes)
        if (n && n->getNodeType() != NODE_CHANNEL)
            shownValues.remember(n);
}

bool QSetGroupValueDialog::membersAsShown(const QVector<int> &members, const QVariant &value)
{
    QVector<KORUHVNode *> params;
    QVector<QVariant> wanted;
    QHash<KORUHVNode *, QString> labels;
    for (int i : members) {
        QVariant own;
        (void)KORUHVCustomizationRules::valueForMember(nodes[i], value, &own);
        params << nodes[i];
        wanted << own;
        labels.insert(nodes[i], memberLabel(i));
    }
    KORUHVNode *reference = valueEditor->getReferenceNode();
    const QVariant referenceShown = shownValues.shown(reference);
    const QVector<KORUHVShownValues::Change> changes = shownValues.changedSinceShown(params, wanted);
    if (changes.isEmpty())
        return true;
    showWhatMembersHold();
    /* A field still showing its member's old value was not changed by the
     * operator: it shows the member's new value, which the next OK writes. */
    for (const KORUHVShownValues::Change &c : changes)
        if (c.node == reference &&
            KORUHVShownValues::sameValue(reference, wanted.value(params.indexOf(reference)), referenceShown))
            valueEditor->setDataInValueField(c.now);
    showReport(KORUHVShownValues::changesText(
        changes, QStringLiteral("OK writes %1 to every member").arg(shownText(chosenValue(), reference)),
        [&labels](KORUHVNode *n) { return labels.value(n); }));
    valueChosen = true; /* said: the next OK confirms what is shown */
    return false;
}

void QSetGroupValueDialog::clickedOkButton()
{
    if (!controller || !valueEditor)
        return;
    // Input that no member takes stays in the field, refused; nothing goes out.
    if (!valueEditor->acceptTypedValue())
        return;
    report->hide();
    /* The field shows one member's value: it is no value for the others
     * until the operator types or chooses it. */
    if (membersDiffer && !valueChosen) {
        /* With every member shown lost the field takes no input: it is no
         * place to type a value in. */
        bool everyMemberLost = true;
        for (KORUHVNode *n : std::as_const(nodes))
            if (n && n->getNodeType() != NODE_CHANNEL && KORUHVShownValueLook(n) != KORUHVValueLook::Lost)
                everyMemberLost = false;
        if (everyMemberLost)
            showReport(
                QStringLiteral("Nothing was written: every member's system is shown lost, so no value "
                               "can be typed here; the field shows a last known value, not a live one."));
        else
            showReport(QStringLiteral("Nothing was written: %1. Type or choose the value to write to every "
                                      "member, or OK again to write the one shown.")
                           .arg(membersUnknown
                                    ? QStringLiteral("not every member's value is known")
                                    : QStringLiteral("the members do not all hold the same value")));
        valueChosen = true; /* said: the next OK confirms what is shown */
        return;
    }
    const QVariant value = chosenValue();

    // Every member is checked before anything is written: a value that some
    // members cannot take is refused for the whole group, so that the
    // outcome never depends on the order the members were ticked in, and the
    // group is not left half set.
    QStringList cannot;
    QVector<int> members;
    for (int i = 0; i < nodes.size(); ++i) {
        KORUHVNode *n = nodes[i];
        if (!n || n->getNodeType() == NODE_CHANNEL)
            continue;
        members.append(i);
        QVariant own;
        QString why;
        if (!KORUHVCustomizationRules::valueForMember(n, value, &own, &why)) {
            KORUHVCustomizationRules::markNotWritten(n);
            cannot << memberLabel(i) + QStringLiteral(": ") + why;
        }
    }
    if (!cannot.isEmpty()) {
        showReport(QStringLiteral("Nothing was written: %1 of the %2 members cannot take %3.\n%4")
                       .arg(cannot.size())
                       .arg(members.size())
                       .arg(shownText(value, valueEditor->getReferenceNode()), memberLines(cannot)));
        return;
    }
    // Another client's newer value is never overwritten unseen.
    if (!membersAsShown(members, value))
        return;

    // A write may run the event loop (widgets refresh): a purge may close
    // this dialog and free members meanwhile, so stop as soon as it did.
    QPointer<QSetGroupValueDialog> self(this);
    const QVector<KORUHVNode *> before = nodes;
    QStringList unwritten;
    /* The members' values as the guard above found them. */
    QHash<int, QVariant> checked;
    for (int i : members)
        checked.insert(i, before[i]->getNodeValue().KORUHVGetValue());
    /* One action: a system shown lost, or one that left a member's write
     * unanswered, gets no write of it (one silent system costs one wait). */
    KORUHVWriteAction action;
    const KORUHVBusyCursor busy;
    /* Every member's write known before the first waits: a loss shown
     * meanwhile says the others as never sent. */
    for (int i : members) {
        QVariant own;
        if (KORUHVCustomizationRules::valueForMember(before[i], value, &own))
            action.plan(before[i], own);
    }
    for (int i : members) {
        KORUHVNode *n = before[i];
        QVariant own;
        KORUHVWriteResult r;
        if (!KORUHVCustomizationRules::valueForMember(n, value, &own)) {
            KORUHVCustomizationRules::markNotWritten(n);
            continue;
        }
        /* A member another client changes while earlier members are being
         * written (their writes run the event loop) is not written over. */
        r = action.write(n, own, checked.value(i));
        if (!self || nodes != before)
            return;
        if (r.written()) {
            shownValues.remember(n); /* the dialog's own write is no other client's change */
            continue;
        }
        if (r.outcome == KORUHVWriteOutcome::SystemLost)
            KORUHVCustomizationRules::markNotWritten(n);
        unwritten << memberLabel(i) + QStringLiteral(": ") + r.text;
    }
    if (unwritten.isEmpty()) {
        close();
        return;
    }
    showWhatMembersHold();
    showReport(QStringLiteral("Written to %1 of the %2 members; the others:\n%3")
                   .arg(members.size() - unwritten.size())
                   .arg(members.size())
                   .arg(memberLines(unwritten)));
}

void QSetGroupValueDialog::editGroup()
{
    if (!controller)
        return;
    auto *dialog = new QCreateSetGroupsDialog(groupIndex, controller->allSystemRoots(), nodes, this,
                                              groupName, controller);
    dialog->setParameterInComboBox(paramLabel->text());
    dialog->disableGroupNameAndParameterField();
    dialog->show();
}

void QSetGroupValueDialog::groupEditedCallback(QVector<KORUHVNode *> newNodes, QString newParamName,
                                               QString newGroupName)
{
    if (newNodes.isEmpty())
        return;
    nodes = newNodes;
    fillListWithChannels();
    paramName = newParamName;
    setParameterName();
    if (nodes.size() > 1)
        buildEditor(true);
    rememberMembers();
    report->hide(); // it spoke of the former members
    showWhatMembersHold();
    setGroupName(newGroupName);
    if (controller)
        controller->groupEditedCallback(nodes, newGroupName, groupIndex);
}

void QSetGroupValueDialog::deleteGroup()
{
    // The question runs an event loop in which a purge may close and delete
    // this dialog.
    QPointer<QSetGroupValueDialog> self(this);
    if (controller)
        controller->deleteGroupCallback(groupIndex);
    if (self)
        close();
}

bool QSetGroupValueDialog::usesNodesOf(int sysHandle, int slot) const
{
    if (KORUHVCustomizationRules::touches(nodes, sysHandle, slot))
        return true;
    for (QCreateSetGroupsDialog *child : findChildren<QCreateSetGroupsDialog *>())
        if (child->usesNodesOf(sysHandle, slot))
            return true;
    return false;
}

QString QSetGroupValueDialog::goneMessage(int sysHandle, int slot) const
{
    QStringList gone;
    QString systemName;
    bool allGone = true;
    for (int i = 0; i < nodes.size(); ++i) {
        KORUHVNode *n = nodes[i];
        if (!n || n->getNodeType() == NODE_CHANNEL)
            continue;
        if (!KORUHVCustomizationRules::touches({n}, sysHandle, slot)) {
            allGone = false;
            continue;
        }
        gone << memberLabel(i);
        if (systemName.isEmpty() && i > 0 && nodes[i - 1])
            systemName = nodes[i - 1]->getSysName();
        if (systemName.isEmpty())
            systemName = n->getSysName();
    }
    const QString head =
        slot >= 0
            ? QStringLiteral("Group \"%1\": the board in slot %2 of %3 is gone, and with it these members:")
                  .arg(groupName, QString::number(slot), systemName) // one pass: names may hold '%'
            : QStringLiteral("Group \"%1\": %2 is disconnected, and with it these members:")
                  .arg(groupName, systemName);
    const QString tail = allGone ? QStringLiteral("The group has no other members and is removed.")
                                 : QStringLiteral("The group keeps its other members.");
    return QStringLiteral("%1\n%2\nThe value dialog closed without writing. %3")
        .arg(head, gone.join('\n'), tail);
}

void QSetGroupValueDialog::nodesGoing(int sysHandle, int slot)
{
    // An edit dialog over the group lists whole trees: any change of them
    // takes it along, while this dialog stays as long as its members do.
    for (QCreateSetGroupsDialog *child : findChildren<QCreateSetGroupsDialog *>())
        if (child->usesNodesOf(sysHandle, slot))
            child->dropNodesAndClose();
    if (!KORUHVCustomizationRules::touches(nodes, sysHandle, slot))
        return;
    const bool shown = isVisible();
    const QString why = shown ? goneMessage(sysHandle, slot) : QString();
    QWidget *boxParent = controller ? controller->dialogParent() : parentWidget();
    dropNodesAndClose();
    if (!shown)
        return;
    // Not modal: this runs inside a tree change, which must not wait for
    // the operator.
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("LUMO2020"), why, QMessageBox::Ok,
                                boxParent);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void QSetGroupValueDialog::dropNodesAndClose()
{
    // The edit dialog, a child, goes with this one.
    for (QCreateSetGroupsDialog *child : findChildren<QCreateSetGroupsDialog *>())
        child->dropNodesAndClose();
    nodes.clear();
    shownValues.forget();
    delete valueEditor;
    valueEditor = nullptr;
    close();
}
