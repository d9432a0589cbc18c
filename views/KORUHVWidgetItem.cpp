#include "KORUHVWidgetItem.h"
#include "KORUHVLostLook.h"

#include "CellFieldRule.h"
#include "KORUHVNode.h"
#include "KORUHVNodeProperty.h"
#include "KORUHVSwitch.h"
#include "KORUHVUtils.h"
#include "QCustomComboBox.h"
#include "QCustomDoubleSpinBox.h"
#include "QCustomLineEdit.h"
#include "QCustomSpinBox.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTableWidget>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

bool findProperty(const KORUHVNode *node, const char *name, QVariant *value)
{
    if (!node)
        return false;
    for (const KORUHVNodeProperty *p : node->getProperties()) {
        if (p && p->getPropName() == QLatin1String(name)) {
            *value = p->getPropVal().KORUHVGetValue();
            return true;
        }
    }
    return false;
}

QStringList enumList(const KORUHVNode *node)
{
    QVariant v;
    if (!findProperty(node, "Enum", &v))
        return {};
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList();
    QStringList texts;
    for (const QVariant &e : v.toList())
        texts.append(e.toString());
    return texts;
}

QString propertyText(const KORUHVNode *node, const char *name)
{
    QVariant v;
    return findProperty(node, name, &v) ? v.toString() : QString();
}

/* A device limit may be any float; keep the conversion to int defined. The
 * whole signed 32-bit range, its lowest value included. */
int clampToInt(double v)
{
    if (!std::isfinite(v))
        return v < 0 ? INT_MIN : INT_MAX;
    if (v > double(INT_MAX))
        return INT_MAX;
    if (v < double(INT_MIN))
        return INT_MIN;
    return int(v);
}

bool isSetPointName(const QString &name, const char **offsetProperty)
{
    if (name == QLatin1String("I0Set") || name == QLatin1String("ISet")) {
        *offsetProperty = "Offset_I";
        return true;
    }
    if (name == QLatin1String("V0Set") || name == QLatin1String("VSet")) {
        *offsetProperty = "Offset_V";
        return true;
    }
    return false;
}

} // namespace

KORUHVWidgetItem::KORUHVWidgetItem(QWidget *parent, KORUHVNode *node) : QWidget(parent), referenceNode(node)
{
    setContentsMargins(0, 0, 0, 0);
}

void KORUHVLetStyleHearTheEndOfParts(QWidget *root)
{
    if (!root || QCoreApplication::closingDown())
        return;
    for (QWidget *part : root->findChildren<QWidget *>()) {
        QWidget *holder = part->parentWidget();
        const auto *area = qobject_cast<QAbstractScrollArea *>(holder);
        const bool ownedPart = qobject_cast<QAbstractSpinBox *>(holder) ||
                               qobject_cast<QComboBox *>(holder) || (area && area->viewport() == part);
        if (ownedPart && part->styleSheet().isEmpty())
            part->setStyleSheet(QStringLiteral("/* going */"));
    }
}

KORUHVWidgetItem::~KORUHVWidgetItem()
{
    /* A field that still has the focus loses it while the base class tears
     * the children down, and would finish its editing into this half-gone
     * item: from here on nothing reaches it. */
    if (valueField) {
        valueField->removeEventFilter(this);
        QObject::disconnect(valueField, nullptr, this, nullptr);
    }
    KORUHVLetStyleHearTheEndOfParts(this);
}

bool KORUHVWidgetItem::isHexRegister() const
{
    return referenceNode && dataType <= 2 && referenceNode->getParWrapperType() == WRAPPER_TYPE_BINARY &&
           (referenceNode->getNodeType() == NODE_BOARD_PARAM ||
            referenceNode->getNodeType() == NODE_CHANNEL_PARAM);
}

bool KORUHVWidgetItem::isTextField() const
{
    return qobject_cast<QCustomLineEdit *>(valueField) != nullptr;
}

bool KORUHVWidgetItem::isNumberField() const
{
    return qobject_cast<QCustomSpinBox *>(valueField) || qobject_cast<QCustomDoubleSpinBox *>(valueField);
}

bool KORUHVWidgetItem::isOffsetMode() const
{
    if (!referenceNode || dataType != DATA_FLOAT || !offsetTable)
        return false;
    const char *property = nullptr;
    if (!isSetPointName(referenceNode->getNodeName(), &property))
        return false;
    return offsetTable->property(property).toBool();
}

void KORUHVWidgetItem::setOffsetTable(QTableWidget *table)
{
    if (offsetWatch)
        offsetWatch->removeEventFilter(this);
    offsetTable = table;
    offsetWatch = table;
    /* The header's menu switches the mode while a cell may be open. */
    if (table)
        table->installEventFilter(this);
    followOffsetMode();
}

/* An offset is an amount added to the set value, not a value: the field
 * starts at 0 and "Minval" and "Maxval" bound the sum (checked on Return),
 * never what is typed, so that a negative offset can be entered over a
 * minimum of 0. Back in absolute mode the field shows the node's value. */
void KORUHVWidgetItem::followOffsetMode()
{
    auto *spin = qobject_cast<QDoubleSpinBox *>(valueField);
    if (!spin || spin->isReadOnly() || !referenceNode)
        return;
    const bool offset = isOffsetMode();
    if (offset == fieldInOffsetMode)
        return;
    fieldInOffsetMode = offset;
    clearRefusal();
    {
        const QSignalBlocker blocker(spin);
        spin->setValue(offset ? 0.0 : referenceNode->getNodeValue().KORUHVGetValue().toFloat());
    }
    rememberShownValue(); /* the value an offset adds to, or the one shown */
    touched = false;
    spin->selectAll(); /* typing replaces the shown text */
}

void KORUHVWidgetItem::offsetBounds(double *lo, double *hi) const
{
    *lo = -2147483647.0;
    *hi = 2147483647.0;
    QVariant limit;
    if (findProperty(referenceNode, "Minval", &limit))
        *lo = clampToInt(limit.toDouble());
    if (findProperty(referenceNode, "Maxval", &limit))
        *hi = clampToInt(limit.toDouble());
}

void KORUHVWidgetItem::createInternalWidget(nodeDataType type, nodeAccessRights access, QString unit,
                                            QVariant value, int decimals, bool connectSignals)
{
    if (!referenceNode || layout)
        return;
    dataType = type;
    const koruviews::CellFieldChoice choice = koruviews::cellFieldFor(
        type, referenceNode->getParWrapperType(), access, referenceNode->getNodeType());
    const bool editable = choice.editable;

    layout = new QHBoxLayout();
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (choice.hexLayout)
        layout->addSpacing(2);

    QFont bold = font();
    bold.setWeight(QFont::Bold);
    auto rightAligned = Qt::AlignRight | Qt::AlignVCenter;
    QVariant limit;

    const char *changeSignalKind = nullptr; /* for the touched flag */
    switch (choice.field) {
    case koruviews::CellField::BoardStatusLabel:
    case koruviews::CellField::ChannelStatusLabel: {
        auto *label = new QLabel(this);
        label->setText(
            choice.field == koruviews::CellField::BoardStatusLabel
                ? KORUHVUtils::KORUHVConvertBoardStatus(referenceNode->getSystemType(), value.toInt())
                : KORUHVUtils::KORUHVConvertChannelStatus(referenceNode->getSystemType(), value.toInt()));
        valueField = label;
        break;
    }
    case koruviews::CellField::HexEdit: {
        auto *edit = new QCustomLineEdit(true, nullptr);
        edit->setAlignmentRight();
        edit->setMaxLength(8);
        edit->setText(KORUHVUtils::KORUHVConvertFromBinaryToHexString(value.toInt()));
        if (!editable) {
            edit->setFont(bold);
            edit->setReadOnly(true);
        }
        layout->addSpacing(3);
        valueField = edit;
        changeSignalKind = "text";
        break;
    }
    case koruviews::CellField::IntSpin: {
        if (type == DATA_UINT32) {
            /* An unsigned 32-bit word reaches past the integer field's
             * range: shown and typed whole, never as the field's largest
             * number. An editable field takes any whole number typed; the
             * limits (0..4294967295 at most) are checked on confirming. */
            auto *whole = new QCustomDoubleSpinBox(false, nullptr);
            whole->setAlignmentRight();
            whole->setButtonSymbols(QAbstractSpinBox::NoButtons);
            whole->setFrame(false);
            whole->setDecimals(0);
            if (editable) {
                limitLo = 0.0;
                limitHi = 4294967295.0;
                if (findProperty(referenceNode, "Minval", &limit))
                    limitLo = std::clamp(std::trunc(limit.toDouble()), 0.0, 4294967295.0);
                if (findProperty(referenceNode, "Maxval", &limit))
                    limitHi = std::clamp(std::trunc(limit.toDouble()), 0.0, 4294967295.0);
                whole->setCursor(Qt::PointingHandCursor);
                whole->setRange(-4294967295.0, 4294967295.0);
            } else {
                whole->setFont(bold);
                whole->setReadOnly(true);
                whole->setRange(0.0, 4294967295.0);
            }
            whole->setValue(double(value.toULongLong()));
            valueField = whole;
            changeSignalKind = "double";
            break;
        }
        auto *spin = new QCustomSpinBox(false, nullptr);
        spin->setAlignmentRight();
        spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
        spin->setFrame(false);
        const bool isSigned = choice.signedRange;
        int lo = isSigned ? INT_MIN : 0;
        int hi = INT_MAX;
        if (editable) {
            if (findProperty(referenceNode, "Minval", &limit))
                lo = isSigned ? clampToInt(limit.toDouble()) : clampToInt(double(limit.toUInt()));
            if (findProperty(referenceNode, "Maxval", &limit))
                hi = isSigned ? clampToInt(limit.toDouble()) : clampToInt(double(limit.toUInt()));
            spin->setCursor(Qt::PointingHandCursor);
            /* The limits are checked on confirming: a range here would
             * clamp or silently drop what the operator types. */
            limitLo = lo;
            limitHi = hi;
            lo = INT_MIN;
            hi = INT_MAX;
        } else {
            spin->setFont(bold);
            spin->setReadOnly(true);
        }
        spin->setRange(lo, hi);
        spin->setValue(isSigned ? value.toInt() : clampToInt(double(value.toUInt())));
        valueField = spin;
        changeSignalKind = "int";
        break;
    }
    case koruviews::CellField::FloatSpin: {
        auto *spin = new QCustomDoubleSpinBox(false, nullptr);
        spin->setAlignmentRight();
        spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
        spin->setFrame(false);
        double lo = -2147483647.0, hi = 2147483647.0;
        int shownDecimals = decimals;
        if (editable) {
            shownDecimals = 2;
            if (findProperty(referenceNode, "Minval", &limit))
                lo = limit.toDouble();
            if (findProperty(referenceNode, "Maxval", &limit))
                hi = limit.toDouble();
            if (findProperty(referenceNode, "Decimal", &limit))
                shownDecimals = limit.toInt();
            /* Checked on confirming, as for the integer field. */
            limitLo = lo;
            limitHi = hi;
            lo = -2147483647.0;
            hi = 2147483647.0;
            fieldInOffsetMode = isOffsetMode();
        } else {
            spin->setFont(bold);
            spin->setReadOnly(true);
        }
        spin->setDecimals(shownDecimals);
        spin->setRange(lo, hi);
        spin->setValue(fieldInOffsetMode ? 0.0f : value.toFloat());
        valueField = spin;
        changeSignalKind = "double";
        break;
    }
    case koruviews::CellField::TextEdit: {
        auto *edit = new QCustomLineEdit(true, nullptr);
        edit->setAlignmentRight();
        edit->setText(value.toString());
        if (editable) {
            edit->setCursor(Qt::PointingHandCursor);
        } else {
            edit->setFont(bold);
            edit->setReadOnly(true);
        }
        valueField = edit;
        changeSignalKind = "text";
        break;
    }
    case koruviews::CellField::OnOffLabel: {
        auto *label = new QLabel(value.toBool() ? propertyText(referenceNode, "Onstate")
                                                : propertyText(referenceNode, "Offstate"),
                                 this);
        label->setAlignment(rightAligned);
        label->setFont(bold);
        valueField = label;
        break;
    }
    case koruviews::CellField::OnOffCombo: {
        auto *combo = new QCustomComboBox(this);
        combo->setCursor(Qt::PointingHandCursor);
        combo->addItem(propertyText(referenceNode, "Onstate"));
        combo->addItem(propertyText(referenceNode, "Offstate"));
        combo->setEditable(false);
        combo->setAlignmentRight();
        combo->setCurrentIndex(value.toBool() ? 0 : 1);
        comboShownIndex = combo->currentIndex();
        valueField = combo;
        break;
    }
    case koruviews::CellField::OnOffSwitch: {
        auto *sw = new KORUHVSwitch(propertyText(referenceNode, "Onstate"),
                                    propertyText(referenceNode, "Offstate"), 1, this);
        sw->setCursor(Qt::PointingHandCursor);
        sw->setChecked(value.toBool());
        valueField = sw;
        break;
    }
    case koruviews::CellField::EnumCombo: {
        auto *combo = new QCustomComboBox(this);
        combo->setCursor(Qt::PointingHandCursor);
        combo->addItems(enumList(referenceNode));
        combo->setEditable(false);
        combo->setAlignmentRight();
        const int idx = comboIndexForNodeValue(value);
        if (idx >= 0)
            combo->setCurrentIndex(idx);
        comboShownIndex = combo->currentIndex();
        valueField = combo;
        break;
    }
    case koruviews::CellField::EnumLabel: {
        auto *label =
            new QLabel(KORUHVUtils::KORUHVConvertPropertyStringFromEnum(referenceNode, value.toInt()), this);
        label->setFont(bold);
        valueField = label;
        break;
    }
    case koruviews::CellField::None:
        break;
    }

    if (valueField) {
        /* A screen reader names a field that takes a value as the panel's
         * label beside it does; a shown value's label says its text. */
        if (referenceNode && !qobject_cast<QLabel *>(valueField))
            valueField->setAccessibleName(referenceNode->getNodeName());
        valueField->setParent(this);
        layout->addWidget(valueField, 0);
        setFocusProxy(valueField);
        valueField->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        valueField->installEventFilter(this);
    }
    if (choice.unitLabel) {
        unitLabel = new QLabel(unit, this);
        unitLabel->setAlignment(rightAligned);
        layout->addWidget(unitLabel);
    }
    layout->addSpacing(2);
    if (choice.hexLayout) {
        layout->setAlignment(Qt::AlignLeft);
        layout->setDirection(QBoxLayout::RightToLeft);
        unitLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Expanding);
        if (valueField)
            valueField->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
    }
    setLayout(layout);

    /* What the operator changes counts as entered; refreshes run blocked. */
    if (changeSignalKind) {
        auto mark = [this] {
            markTouched();
            settleLostCharacters();
            /* The field emptied is a text corrected; otherwise a refused
             * key stays said over the keys that follow it. */
            if (!lostChars.isEmpty() && fieldText().isEmpty()) {
                forgetLostCharacters();
                clearRefusal();
            } else {
                remarkLostCharacters();
            }
        };
        if (auto *e = qobject_cast<QLineEdit *>(valueField))
            connect(e, &QLineEdit::textChanged, this, mark);
        else if (auto *s = qobject_cast<QSpinBox *>(valueField))
            connect(s, &QSpinBox::valueChanged, this, mark);
        else if (auto *d = qobject_cast<QDoubleSpinBox *>(valueField))
            connect(d, &QDoubleSpinBox::valueChanged, this, mark);
        /* A spin box restyles itself on every key, which takes the refused
         * look of kept refused keys away: said again once the text changed
         * (keys that come without a release, as the on-screen keyboard's). */
        if (auto *spin = qobject_cast<QAbstractSpinBox *>(valueField))
            if (auto *inner = spin->findChild<QLineEdit *>())
                connect(inner, &QLineEdit::textChanged, this, [this] {
                    if (!lostChars.isEmpty()) {
                        settleLostCharacters();
                        remarkLostCharacters();
                    }
                });
    }

    rememberShownValue();
    showLiveLook();
    if (!connectSignals || !valueField)
        return;
    connectCommit(true);
    if (auto *e = qobject_cast<QLineEdit *>(valueField))
        connect(e, &QLineEdit::textChanged, this, &KORUHVWidgetItem::valueFieldEndEdit);
    else if (auto *s = qobject_cast<QSpinBox *>(valueField))
        connect(s, &QSpinBox::valueChanged, this, &KORUHVWidgetItem::valueFieldEndEdit);
    else if (auto *d = qobject_cast<QDoubleSpinBox *>(valueField))
        connect(d, &QDoubleSpinBox::valueChanged, this, &KORUHVWidgetItem::valueFieldEndEdit);
    else if (auto *c = qobject_cast<QComboBox *>(valueField)) {
        connect(c, &QComboBox::activated, this, &KORUHVWidgetItem::valueFieldEndEdit);
        connect(c, &QComboBox::currentIndexChanged, this, &KORUHVWidgetItem::valueFieldEndEdit);
    } else if (auto *sw = qobject_cast<KORUHVSwitch *>(valueField))
        connect(sw, &QAbstractButton::clicked, this, &KORUHVWidgetItem::valueFieldEndEdit);
}

void KORUHVWidgetItem::connectCommit(bool on)
{
    if (on == commitConnected || !valueField)
        return;
    commitConnected = on;
    if (auto *e = qobject_cast<QLineEdit *>(valueField)) {
        if (on)
            connect(e, &QLineEdit::editingFinished, this, &KORUHVWidgetItem::endEdit);
        else
            disconnect(e, &QLineEdit::editingFinished, this, &KORUHVWidgetItem::endEdit);
    } else if (auto *s = qobject_cast<QAbstractSpinBox *>(valueField)) {
        if (on)
            connect(s, &QAbstractSpinBox::editingFinished, this, &KORUHVWidgetItem::endEdit);
        else
            disconnect(s, &QAbstractSpinBox::editingFinished, this, &KORUHVWidgetItem::endEdit);
    } else if (auto *c = qobject_cast<QComboBox *>(valueField)) {
        if (on) {
            connect(c, &QComboBox::activated, this, &KORUHVWidgetItem::endEdit);
            connect(c, &QComboBox::currentIndexChanged, this, &KORUHVWidgetItem::endEdit);
        } else {
            disconnect(c, &QComboBox::activated, this, &KORUHVWidgetItem::endEdit);
            disconnect(c, &QComboBox::currentIndexChanged, this, &KORUHVWidgetItem::endEdit);
        }
    } else if (auto *sw = qobject_cast<KORUHVSwitch *>(valueField)) {
        if (on)
            connect(sw, &QAbstractButton::clicked, this, &KORUHVWidgetItem::endEdit);
        else
            disconnect(sw, &QAbstractButton::clicked, this, &KORUHVWidgetItem::endEdit);
    } else {
        commitConnected = false;
    }
}

void KORUHVWidgetItem::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        showLiveLook();
}

void KORUHVWidgetItem::showLiveLook()
{
    if (!valueField)
        return;
    /* A value the device never gave (its read failed, or it was not read
     * yet) looks as one that stopped coming, in any kind of field, and says
     * why; a table's editor and a dialog's composing field show no node's
     * value of their own. */
    const KORUHVValueLook look =
        referenceNode && !composeOnly ? KORUHVShownValueLook(referenceNode) : KORUHVValueLook::Live;
    /* A field of a system shown lost, a table's editor too: the last known
     * value, taking no input (it would only be refused). */
    const bool lost = look == KORUHVValueLook::Lost;
    const bool unread =
        look == KORUHVValueLook::Unread && valueField->objectName() != QLatin1String("tableWidgetChild");
    /* A command has no value to show, lost or not. */
    const bool command = referenceNode && !composeOnly && referenceNode->isCommand();
    /* A switch has no state that says "no value": an unread one is drawn
     * disabled and takes no click (a toggle from no base). */
    showTakesInput(!lost && !(unread && qobject_cast<KORUHVSwitch *>(valueField)));
    if (lost)
        giveWayToLastKnownValue();
    const QString tip = lost      ? KORUHVLostValueTip()
                        : unread  ? KORUHVNode::unreadValueTip()
                        : command ? QStringLiteral("%1 is a command: the device gives no value of it")
                                        .arg(referenceNode->getNodeName())
                                  : QString();
    /* The field's own mark (a write waiting or unanswered) says more. */
    setToolTip(lost && refused ? tip + QLatin1Char('\n') + valueField->toolTip() : tip);
    /* A screen reader reads the field, not the tip: it says the same. */
    valueField->setAccessibleDescription(tip);
    /* Neither a command nor a value not read has a value to show: no "0". */
    if ((command || unread) && !touched)
        showNoValue();
    /* Fields that show a value bold (labels, read-only numbers and texts)
     * look grey when disabled as not live too; held while the window waits,
     * they show the live value they hold. */
    auto *spin = qobject_cast<QAbstractSpinBox *>(valueField);
    auto *edit = qobject_cast<QLineEdit *>(valueField);
    const bool boldKind =
        qobject_cast<QLabel *>(valueField) || (spin && spin->isReadOnly()) || (edit && edit->isReadOnly());
    const bool grey = lost || unread || (boldKind && KORUHVDisabledAsNotLive(this));
    KORUHVGreyValueLook(valueField, grey);
}

void KORUHVWidgetItem::showNoValue()
{
    const QSignalBlocker blocker(valueField);
    if (auto *e = qobject_cast<QLineEdit *>(valueField))
        e->clear();
    else if (auto *spin = qobject_cast<QAbstractSpinBox *>(valueField))
        spin->clear();
    else if (auto *c = qobject_cast<QComboBox *>(valueField)) {
        c->setCurrentIndex(-1);
        comboShownIndex = -1; /* every entry chosen is sent */
    } else if (auto *l = qobject_cast<QLabel *>(valueField))
        l->clear();
}

void KORUHVWidgetItem::showTakesInput(bool takes)
{
    if (takes == !inputStoppedByLoss)
        return;
    inputStoppedByLoss = !takes;
    /* Read-only rather than disabled: a field that keeps the focus ends no
     * editing, so nothing is committed by the loss itself. */
    if (auto *spin = qobject_cast<QAbstractSpinBox *>(valueField)) {
        if (!takes)
            readOnlyBeforeLoss = spin->isReadOnly();
        spin->setReadOnly(takes ? readOnlyBeforeLoss : true);
    } else if (auto *edit = qobject_cast<QLineEdit *>(valueField)) {
        if (!takes)
            readOnlyBeforeLoss = edit->isReadOnly();
        edit->setReadOnly(takes ? readOnlyBeforeLoss : true);
    } else if (!qobject_cast<QLabel *>(valueField)) {
        valueField->setEnabled(takes);
    }
}

void KORUHVWidgetItem::setSelectedStyleSheet()
{
    setStyleSheet(QStringLiteral(
        "background:transparent; selection-background-color:transparent; selection-color:#555555;"));
}

void KORUHVWidgetItem::setFixedExpUnitWidth()
{
    if (unitLabel)
        unitLabel->setMinimumWidth(30);
}

void KORUHVWidgetItem::setValueFieldAsTableWidgetChild()
{
    setSelectedStyleSheet();
    if (!valueField)
        return;
    valueField->setObjectName(QStringLiteral("tableWidgetChild"));
    showLiveLook(); /* the cell below shows whether the value is live */
    if (auto *e = qobject_cast<QCustomLineEdit *>(valueField)) {
        e->setIsTableWidgetChild();
        e->setFrame(false);
        e->selectAll(); /* typing replaces the shown value */
    } else if (auto *s = qobject_cast<QCustomSpinBox *>(valueField)) {
        s->setIsTableWidgetChild();
        s->selectAll();
    } else if (auto *d = qobject_cast<QCustomDoubleSpinBox *>(valueField)) {
        d->setIsTableWidgetChild();
        d->selectAll();
    } else if (auto *c = qobject_cast<QCustomComboBox *>(valueField)) {
        c->setIsTableWidgetChild();
        c->clearComboCurrentText();
    }
}

void KORUHVWidgetItem::setValueFieldAsDialogChild()
{
    if (!valueField)
        return;
    composeOnly = true;
    showLiveLook(); /* composes a value: none of the node's own look */
    valueField->setStyleSheet(QStringLiteral("min-width: 40px;"));
    if (auto *e = qobject_cast<QCustomLineEdit *>(valueField)) {
        e->setIsDialogChild();
        connectCommit(false);
        e->setFrame(true);
        e->clear();
    } else if (auto *s = qobject_cast<QCustomSpinBox *>(valueField)) {
        s->setIsDialogChild();
        connectCommit(false);
        s->setFrame(true);
        s->clear();
    } else if (auto *d = qobject_cast<QCustomDoubleSpinBox *>(valueField)) {
        d->setIsDialogChild();
        connectCommit(false);
        d->setFrame(true);
        d->clear();
    } else if (auto *c = qobject_cast<QCustomComboBox *>(valueField)) {
        c->setIsDialogChild();
        connectCommit(false);
        c->setCurrentIndex(-1);
    }
}

QVariant KORUHVWidgetItem::getDataInValueField()
{
    if (!valueField || dataType > DATA_ENUM)
        return QVariant(0);
    if (dataType <= 2 && isHexRegister()) {
        if (auto *e = qobject_cast<QLineEdit *>(valueField))
            return e->text();
    } else if (dataType <= 2) {
        /* Signed: -5 stays -5 (as unsigned it would read 4294967291). */
        if (auto *s = qobject_cast<QSpinBox *>(valueField))
            return QVariant(s->value());
    } else if (dataType <= 5) {
        if (auto *s = qobject_cast<QSpinBox *>(valueField))
            return QVariant(static_cast<unsigned>(s->value()));
        if (auto *d = qobject_cast<QDoubleSpinBox *>(valueField)) /* a 32-bit word, whole */
            return QVariant(static_cast<unsigned>(std::clamp(d->value(), 0.0, 4294967295.0)));
    } else if (dataType == DATA_FLOAT) {
        if (auto *d = qobject_cast<QDoubleSpinBox *>(valueField))
            return QVariant(static_cast<float>(d->value()));
    } else if (dataType == DATA_STRING) {
        if (auto *e = qobject_cast<QLineEdit *>(valueField))
            return e->text();
    } else {
        /* itemText(currentIndex()): an editable combo's currentText() is its
         * line edit, which a table cell keeps empty. */
        if (auto *c = qobject_cast<QComboBox *>(valueField))
            return c->itemText(c->currentIndex());
        if (auto *sw = qobject_cast<KORUHVSwitch *>(valueField); sw && dataType == DATA_ONOFF)
            return sw->getCurrentString();
    }
    return QVariant(0);
}

int KORUHVWidgetItem::comboIndexForNodeValue(const QVariant &value) const
{
    auto *c = qobject_cast<QComboBox *>(valueField);
    const int count = c ? c->count() : enumList(referenceNode).size();
    QString text;
    if (dataType == DATA_ONOFF)
        text = KORUHVUtils::KORUHVConvertPropertyStringFromBool(referenceNode, value.toBool());
    else
        text = KORUHVUtils::KORUHVConvertPropertyStringFromEnum(referenceNode, value.toInt());
    if (c) {
        const int idx = c->findText(text, Qt::MatchExactly);
        if (idx >= 0 || !text.isEmpty())
            return idx;
    } else if (!text.isEmpty()) {
        return enumList(referenceNode).indexOf(text);
    }
    /* No text for the value: the value as a position, as the device list. */
    const int pos = value.toInt();
    return (pos >= 0 && pos < count) ? pos : -1;
}

void KORUHVWidgetItem::setDataInValueField(QVariant value)
{
    if (!referenceNode || dataType > DATA_ENUM || !valueField)
        return;
    const QSignalBlocker blocker(valueField);
    forgetLostCharacters();
    clearRefusal(); /* the field shows a value again, not refused input */
    rememberShownValue();
    const unsigned wrapperType = referenceNode->getParWrapperType();
    if (dataType <= 2 && (wrapperType == WRAPPER_TYPE_BDSTATUS || wrapperType == WRAPPER_TYPE_CHSTATUS)) {
        if (auto *l = qobject_cast<QLabel *>(valueField))
            l->setText(
                wrapperType == WRAPPER_TYPE_BDSTATUS
                    ? KORUHVUtils::KORUHVConvertBoardStatus(referenceNode->getSystemType(), value.toInt())
                    : KORUHVUtils::KORUHVConvertChannelStatus(referenceNode->getSystemType(), value.toInt()));
    } else if (dataType <= 2 && isHexRegister()) {
        if (auto *e = qobject_cast<QLineEdit *>(valueField))
            e->setText(KORUHVUtils::KORUHVConvertFromBinaryToHexString(value.toInt()));
    } else if (dataType <= 5) {
        if (auto *s = qobject_cast<QSpinBox *>(valueField))
            s->setValue(dataType <= 2 ? value.toInt() : clampToInt(double(value.toUInt())));
        else if (auto *d = qobject_cast<QDoubleSpinBox *>(valueField))
            d->setValue(double(value.toULongLong())); /* an unsigned 32-bit word, whole */
    } else if (dataType == DATA_FLOAT) {
        if (auto *d = qobject_cast<QDoubleSpinBox *>(valueField))
            d->setValue(value.toFloat());
    } else if (dataType == DATA_STRING) {
        if (auto *e = qobject_cast<QLineEdit *>(valueField))
            e->setText(value.toString());
    } else if (dataType == DATA_ONOFF) {
        const QString text = KORUHVUtils::KORUHVConvertPropertyStringFromBool(referenceNode, value.toBool());
        if (auto *c = qobject_cast<QComboBox *>(valueField)) {
            const int idx = c->findText(text, Qt::MatchExactly);
            if (idx >= 0) {
                c->setCurrentIndex(idx);
                comboShownIndex = idx;
            }
        } else if (auto *l = qobject_cast<QLabel *>(valueField)) {
            l->setText(text);
        } else if (auto *sw = qobject_cast<KORUHVSwitch *>(valueField)) {
            sw->setChecked(value.toInt() != 0 || value.toBool());
        }
    } else {
        const QString text = KORUHVUtils::KORUHVConvertPropertyStringFromEnum(referenceNode, value.toInt());
        if (auto *c = qobject_cast<QComboBox *>(valueField)) {
            const int idx = c->findText(text, Qt::MatchExactly);
            if (idx >= 0) {
                c->setCurrentIndex(idx);
                comboShownIndex = idx;
            }
        } else if (auto *l = qobject_cast<QLabel *>(valueField)) {
            l->setText(text);
        }
    }
    showLiveLook();
}

QString KORUHVWidgetItem::getStringDataAndExpUnit()
{
    const QVariant v = getDataInValueField();
    QString text;
    if (referenceNode && referenceNode->getDataType() == DATA_FLOAT)
        text = QString::number(v.toDouble(), 'f', referenceNode->getNodeDecimals());
    else
        text = v.toString();
    const QString unit =
        unitLabel ? unitLabel->text() : (referenceNode ? referenceNode->getExpUnitShortForm() : QString());
    if (isHexRegister())
        return unit + QLatin1Char(' ') + text;
    return text + QLatin1Char(' ') + unit;
}

/* The value the field holds, in the node's type; false when the field is not
 * of the expected kind or its text does not convert. */
