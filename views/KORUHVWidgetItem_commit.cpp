/* Committing a cell's field: reading what was typed, writing it to the
 * node, and the keys and focus that end an edit. */
#include "KORUHVCellKeys.h"
#include "KORUHVWidgetItem.h"

#include "KORUHVCellInSight.h"
#include "KORUHVNode.h"
#include "KORUHVSwitch.h"
#include "KORUHVUtils.h"
#include "KORUHVWriteGate.h"
#include "QCustomComboBox.h"
#include "QCustomDoubleSpinBox.h"
#include "QCustomLineEdit.h"
#include "QCustomSpinBox.h"
#include "QCustomTableWidget.h"
#include "QCustomTableWidgetDelegate.h"

#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QTableWidget>

#include <algorithm>
#include <climits>
#include <cmath>

bool KORUHVWidgetItem::readNewValue(QVariant *value, int *comboIndex)
{
    *comboIndex = -1;
    if (dataType <= 2 && isHexRegister()) {
        auto *e = qobject_cast<QLineEdit *>(valueField);
        if (!e)
            return false;
        bool ok = false;
        const int word = KORUHVUtils::KORUHVConvertFromHexStringToBinary(e->text(), &ok);
        if (!ok)
            return false;
        *value = QVariant(word);
        return true;
    }
    if (dataType <= 5) {
        if (auto *d = qobject_cast<QDoubleSpinBox *>(valueField); d && dataType > 2) {
            /* A 32-bit word, whole; out of 0..4294967295 it is refused
             * before this, never written clamped. */
            const double typed = d->value();
            if (typed < 0.0 || typed > 4294967295.0)
                return false;
            *value = QVariant(static_cast<unsigned>(typed));
            return true;
        }
        auto *s = qobject_cast<QSpinBox *>(valueField);
        if (!s)
            return false;
        *value = dataType <= 2 ? QVariant(s->value()) : QVariant(static_cast<unsigned>(s->value()));
        return true;
    }
    if (dataType == DATA_FLOAT) {
        auto *d = qobject_cast<QDoubleSpinBox *>(valueField);
        if (!d)
            return false;
        *value = QVariant(static_cast<float>(d->value()));
        return true;
    }
    if (dataType == DATA_STRING) {
        auto *e = qobject_cast<QLineEdit *>(valueField);
        if (!e)
            return false;
        *value = e->text();
        return true;
    }
    if (auto *c = qobject_cast<QCustomComboBox *>(valueField)) {
        const int idx = c->currentIndex();
        const QString text = c->itemText(idx);
        c->clearComboCurrentText();
        if (idx < 0)
            return false;
        *comboIndex = idx;
        bool ok = false;
        if (dataType == DATA_ONOFF) {
            /* The list holds the on entry, then the off one: the entry
             * chosen is the state, whatever texts the device gives them
             * (none, or the same two: a command's often are). */
            *value = QVariant(idx == 0);
            ok = c->count() == 2;
        } else {
            *value = QVariant(KORUHVUtils::KORUHVConvertPropertyEnumFromString(referenceNode, text, &ok));
        }
        return ok;
    }
    if (auto *sw = qobject_cast<KORUHVSwitch *>(valueField); sw && dataType == DATA_ONOFF) {
        *value = QVariant(sw->isChecked() ? 1 : 0);
        return true;
    }
    return false;
}

/* The write's wait lets events in: a tree change may detach the node
 * meanwhile (referenceNode null afterwards), and the caller then stops. */
int KORUHVWidgetItem::writeNode(const QVariant &value)
{
    if (composeOnly)
        return 0; /* composing writes nothing (never reached: the commits stop first) */
    /* Joins the commit's action (a field's Return and the other selected
     * cells it writes are one), or is one of its own. */
    KORUHVWriteAction own;
    KORUHVWriteAction *action = KORUHVWriteAction::current();
    {
        const QScopedValueRollback<bool> busy(writing, true);
        markWaiting();
        lastWrite = (action ? action : &own)->write(referenceNode, value);
    }
    /* Written: the mark of the wait goes (any other outcome replaces it). */
    if (lastWrite.written() && waitingMark)
        clearRefusal();
    writeClosedUnder = !referenceNode;
    rememberShownValue();
    touched = false;
    if (returnKeyPending)
        wroteDuringReturn = true;
    return lastWrite.written() ? 0 : (lastWrite.code ? lastWrite.code : KORUHV_MODEL_NOT_WRITTEN);
}

bool KORUHVWidgetItem::takeWriteClosedUnder(KORUHVWriteResult *result)
{
    if (!writeClosedUnder)
        return false;
    writeClosedUnder = false;
    *result = lastWrite;
    return true;
}

/* The combo shows the node's value again, without committing it again. */
void KORUHVWidgetItem::restoreComboAfterRefusal(int)
{
    auto *c = qobject_cast<QCustomComboBox *>(valueField);
    if (!c)
        return;
    const QSignalBlocker blocker(c);
    const int idx = comboIndexForNodeValue(referenceNode->getNodeValue().KORUHVGetValue());
    if (idx >= 0 && idx < c->count())
        c->setCurrentIndex(idx);
    comboShownIndex = c->currentIndex();
    c->clearComboCurrentText();
}

bool KORUHVWidgetItem::sameValue(const QVariant &a, const QVariant &b, nodeDataType type, bool isSwitch)
{
    if (isSwitch)
        return a.toInt() == b.toInt() || (a.toBool() == b.toBool());
    if (type <= 2)
        return a.toInt() == b.toInt();
    if (type <= 5)
        return a.toUInt() == b.toUInt();
    if (type == DATA_FLOAT)
        return a.toFloat() == b.toFloat();
    if (type == DATA_STRING)
        return a.toString() == b.toString();
    if (type == DATA_ONOFF)
        return a.toBool() == b.toBool();
    return a.toInt() == b.toInt();
}

void KORUHVWidgetItem::endEdit()
{
    /* The field's own write waits: the field losing the keys meanwhile (its
     * view disabled by a loss shown during that wait) is no new input, and
     * a second write of it would be kept back and said as not written. */
    if (writing)
        return;
    /* This commit and the other selected cells it writes: one action. */
    const KORUHVWriteScope action;
    if (!referenceNode || dataType > DATA_ENUM || cancelled || composeOnly)
        return;
    if (dataType == DATA_FLOAT && isOffsetMode())
        return; /* an offset is entered with Return only */
    /* Editing ended without the operator typing: nothing to write (a
     * spin box put its value's text back: a command shows none). */
    if ((isTextField() || isNumberField()) && !touched) {
        if (referenceNode->isCommand())
            showNoValue();
        return;
    }
    if (isNumberField() && (focusInOtherWindow || KeysMovedByProgram::active()))
        return;
    if (KeysMovedByProgram::active()) {
        refuseTyping(QStringLiteral("the keys went elsewhere before it was confirmed"));
        return;
    }
    if (!commitAllowed(false))
        return;
    /* One choice emits both the index change and the activation: the
     * second finds the entry shown and leaves what the first said. */
    auto *combo = qobject_cast<QCustomComboBox *>(valueField);
    if (combo && combo->currentIndex() == comboShownIndex) {
        combo->clearComboCurrentText();
        return; /* the entry already shows the node's value: no new choice */
    }
    if (!acceptCellInput())
        return; /* stays entered: a later confirmation checks again */
    QVariant newValue;
    int comboIndex = -1;
    if (!readNewValue(&newValue, &comboIndex)) {
        touched = false;
        return;
    }
    const KORUHVNodeValue current = referenceNode->getNodeValue();
    const bool isSwitch = qobject_cast<KORUHVSwitch *>(valueField) != nullptr;
    /* A command is sent whatever was written last: the device keeps no value of it. */
    if (current.KORUHVGetQuality() == QUALITY_GOOD && !referenceNode->isCommand() &&
        sameValue(current.KORUHVGetValue(), newValue, dataType, isSwitch)) {
        touched = false;
        if (combo)
            comboShownIndex = comboIndex;
        return;
    }
    Q_EMIT aboutToWrite(newValue);
    const int code = writeNode(newValue);
    if (!referenceNode) {
        /* Closed during the write's wait: the rest of the action goes on
         * (the table says what came of this write). */
        Q_EMIT endEditing(newValue);
        return;
    }
    if (combo) {
        if (code != 0)
            restoreComboAfterRefusal(comboIndex);
        else
            comboShownIndex = comboIndex;
    }
    if (code != 0)
        showRefusedWrite(code);
    else
        showTakenValue();
    Q_EMIT endEditing(newValue);
}

void KORUHVWidgetItem::valueFieldEndEdit()
{
    Q_EMIT valueFieldEdited();
}

void KORUHVWidgetItem::setValueAndEmitSignalForNode()
{
    if (writing)
        return; /* as in endEdit */
    const KORUHVWriteScope action;
    if (!referenceNode || dataType > DATA_ENUM || cancelled || composeOnly)
        return;
    if (qobject_cast<KORUHVSwitch *>(valueField)) {
        endEdit();
        return;
    }
    if (!commitAllowed(true))
        return;
    if (!acceptCellInput())
        return;
    if (dataType == DATA_FLOAT) {
        auto *d = qobject_cast<QDoubleSpinBox *>(valueField);
        if (!d)
            return;
        float newValue = static_cast<float>(d->value());
        const float old = referenceNode->getNodeValue().KORUHVGetValue().toFloat();
        if (isOffsetMode()) {
            double lo, hi;
            offsetBounds(&lo, &hi);
            const float sum = newValue + old;
            if (sum > hi || sum < lo)
                return; /* the offset would leave the range: dropped */
            {
                const QSignalBlocker blocker(d);
                d->setValue(sum);
            }
            setProperty("OffsetAll", QVariant(newValue));
            setProperty("Entered", QVariant(true));
            newValue = sum;
        }
        Q_EMIT aboutToWrite(QVariant(newValue));
        if (newValue != old) {
            const int code = writeNode(QVariant(newValue));
            if (!referenceNode) {
                Q_EMIT endEditing(QVariant(newValue)); /* closed during the wait: as above */
                return;
            }
            if (code != 0)
                showRefusedWrite(code);
            else
                showTakenValue();
        }
        touched = false;
        Q_EMIT endEditing(QVariant(newValue));
        return;
    }
    QVariant newValue;
    int comboIndex = -1;
    if (!readNewValue(&newValue, &comboIndex))
        return;
    Q_EMIT aboutToWrite(newValue);
    const int code = writeNode(newValue);
    if (!referenceNode) {
        Q_EMIT endEditing(newValue); /* closed during the wait: as above */
        return;
    }
    if (qobject_cast<QCustomComboBox *>(valueField)) {
        if (code != 0)
            restoreComboAfterRefusal(comboIndex);
        else
            comboShownIndex = comboIndex;
    }
    if (code != 0)
        showRefusedWrite(code);
    else
        showTakenValue();
    Q_EMIT endEditing(newValue);
}

void KORUHVWidgetItem::showTakenValue()
{
    /* The device may have taken another value than the one typed (its step,
     * its limit): the field, still focused, shows the one it took. */
    if (isNumberField())
        setDataInValueField(referenceNode->getNodeValue().KORUHVGetValue());
}

void KORUHVWidgetItem::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        /* When finishing the field's editing already wrote for this key,
         * that was the one write of this confirmation. */
        if (!(returnKeyPending && wroteDuringReturn))
            setValueAndEmitSignalForNode();
        returnKeyPending = false;
        wroteDuringReturn = false;
    }
    QWidget::keyPressEvent(event);
}

bool KORUHVWidgetItem::eventFilter(QObject *watched, QEvent *event)
{
    /* Compared as a plain object: the table may be going away. */
    if (watched == offsetWatch.data() && event->type() == QEvent::DynamicPropertyChange) {
        followOffsetMode();
        return QWidget::eventFilter(watched, event);
    }
    /* A spin box says its editing finished whenever it loses the focus,
     * also to a box that shows by itself: that writes nothing typed (as a
     * line edit, which says nothing then); the focus comes back with the
     * window. */
    if (watched == valueField && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        const Qt::FocusReason why = static_cast<QFocusEvent *>(event)->reason();
        focusInOtherWindow = event->type() == QEvent::FocusOut &&
                             (why == Qt::ActiveWindowFocusReason || why == Qt::PopupFocusReason);
    }
    /* Leaving a number field with no number in it: the spin box goes back
     * to its last number, which must not be taken for the input. */
    if (watched == valueField && event->type() == QEvent::FocusOut && !cancelled && isNumberField()) {
        auto *spin = static_cast<QAbstractSpinBox *>(valueField);
        if (!spin->isReadOnly() && (!spin->hasAcceptableInput() || !plainNumber(spin->text().trimmed())) &&
            touched) {
            if (!lostChars.isEmpty())
                remarkLostCharacters(); /* said with the refused keys */
            else
                refuseInput(QStringLiteral("Not a number: nothing written"));
            refusedNoNumber = true;
        }
    }
    /* The field restyles itself on every key: the refused look of lost
     * characters comes back once the key is handled. */
    if (watched == valueField && event->type() == QEvent::KeyRelease && !lostChars.isEmpty()) {
        settleLostCharacters();
        remarkLostCharacters();
    }
    if (watched == valueField && event->type() == QEvent::KeyPress) {
        auto *keyEvent = static_cast<QKeyEvent *>(event);
        /* A key with Ctrl, Alt or Meta is a shortcut or nothing: it never
         * puts, changes or confirms input in a field. */
        const koruviews::CellKey what = koruviews::cellKeyFor(koruviews::KeyPlace::Field, keyEvent);
        if (what == koruviews::CellKey::Refused)
            return true;
        /* The first character typed over the node's value replaces it,
         * wherever a menu, a box, a click on a header or the focus going
         * away and back left the text cursor: never merged with it. */
        if (what == koruviews::CellKey::Type && !cancelled && !typedIn() &&
            (isTextField() || isNumberField()) &&
            ((!keyEvent->text().isEmpty() && keyEvent->text().at(0).isPrint()) ||
             keyEvent->matches(QKeySequence::Paste))) {
            if (auto *spin = qobject_cast<QAbstractSpinBox *>(valueField))
                spin->selectAll();
            else if (auto *edit = qobject_cast<QLineEdit *>(valueField); edit && !edit->isReadOnly())
                edit->selectAll();
        }
        const int key = keyEvent->key();
        const bool confirm = key == Qt::Key_Return || key == Qt::Key_Enter;
        const bool modifierOnly =
            key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta;
        if (key == Qt::Key_Backspace || key == Qt::Key_Delete)
            forgetLostCharacters(); /* the operator corrects the text */
        if (!confirm && !modifierOnly && lostChars.isEmpty())
            clearRefusal();
        /* A key the field would drop without a sign is refused visibly:
         * the text stays what the operator sees. */
        if (!confirm && !cancelled) {
            QString what, typed;
            int cursor = 0;
            const QString why = refusedKeyReason(keyEvent, &what, &typed, &cursor);
            if (!why.isEmpty()) {
                noteRefusedKey(what, why, typed, cursor);
                return true;
            }
            if (editHeldText(keyEvent)) {
                settleLostCharacters();
                remarkLostCharacters();
                return true;
            }
        }
        /* Refused input stays in the field as typed: the field neither
         * fixes it up nor ends its editing, and the key goes no further
         * (a table would close the editor, a dialog press its default
         * button). */
        if (confirm && !cancelled && refusesConfirmKeys() && !acceptCellInput()) {
            returnKeyPending = false;
            wroteDuringReturn = false;
            return true;
        }
        /* A text that lost characters, or a node that changed under the
         * field: this Return shows it and writes nothing. */
        if (confirm && !cancelled && !composeOnly && referenceNode && !commitAllowed(true)) {
            returnKeyPending = false;
            wroteDuringReturn = false;
            return true;
        }
        /* Typing counts as entering, even when it retypes the shown value. */
        if ((!keyEvent->text().isEmpty() && keyEvent->text().at(0).isPrint()) || key == Qt::Key_Backspace ||
            key == Qt::Key_Delete) {
            markTouched();
            changeShown = false; /* typed after the change was shown: new input */
        }
        returnKeyPending = key == Qt::Key_Return || key == Qt::Key_Enter;
        wroteDuringReturn = false;
        if (key == Qt::Key_Escape) {
            if (valueField->objectName() == QLatin1String("tableWidgetChild")) {
                /* A table editor: cancelled for good (the delegate shows
                 * the node's own text again when it closes the editor). */
                cancelled = true;
            } else if (referenceNode) {
                setDataInValueField(referenceNode->getNodeValue().KORUHVGetValue());
                touched = false;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

QString KORUHVWidgetItem::dropUnconfirmedInput()
{
    if (!referenceNode || cancelled || composeOnly || !(isTextField() || isNumberField()) || !typedIn())
        return {};
    const QString typed = fieldText();
    forgetLostCharacters();
    clearRefusal();
    setDataInValueField(referenceNode->getNodeValue().KORUHVGetValue());
    touched = false;
    refusedNoNumber = false;
    rememberShownValue();
    return typed;
}

void KORUHVWidgetItem::refuseTyping(const QString &why)
{
    if (!referenceNode || cancelled || composeOnly)
        return;
    const QString typed = dropUnconfirmedInput();
    markRefused(
        typed.isEmpty()
            ? why
            : QStringLiteral("%1 \"%2\" not written: %3").arg(referenceNode->getNodeName(), typed, why));
}

void KORUHVWidgetItem::forgetRefusalFor(const QString &why)
{
    if (refused && !why.isEmpty() && refusalReason().contains(why))
        clearRefusal();
}

int KORUHVWidgetItem::dropUnconfirmedInputIn(QWidget *root, const QString &why)
{
    if (!root)
        return 0;
    int dropped = 0;
    for (const QPointer<KORUHVWidgetItem> item : root->findChildren<KORUHVWidgetItem *>()) {
        if (!item || !item->referenceNode || item->cancelled || !item->typedIn())
            continue;
        const QString typed = item->dropUnconfirmedInput();
        ++dropped;
        const QString said =
            QStringLiteral("%1 \"%2\" not written: %3").arg(item->referenceNode->getNodeName(), typed, why);
        if (item->valueField && item->valueField->objectName() == QLatin1String("tableWidgetChild")) {
            QPointer<QCustomTableWidget> table;
            for (QWidget *w = item->parentWidget(); w && !table; w = w->parentWidget())
                table = qobject_cast<QCustomTableWidget *>(w);
            const QPersistentModelIndex at =
                table ? QPersistentModelIndex(table->indexAt(item->geometry().center()))
                      : QPersistentModelIndex();
            KORUHVCloseCellEditor(item);
            if (table)
                koruviews::sayTypingDropped(table, at, said);
        } else {
            item->markRefused(said);
        }
    }
    return dropped;
}

QString KORUHVWidgetItem::refusalReason() const
{
    return refused && valueField ? valueField->toolTip() : QString();
}

void KORUHVWidgetItem::detachNode()
{
    cancelled = true;
    referenceNode = nullptr;
    connectCommit(false);
}
