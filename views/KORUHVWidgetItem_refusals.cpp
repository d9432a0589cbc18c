/* The value editor cell's refusals: input it does not write (a number out of
 * the parameter's limits or no number, text that is no register word) and
 * writes the device refused. Both show the refused look on the field (red
 * frame and text; a switch draws its outline red) with the reason in its
 * tool tip, until the next key, click or refresh. */
#include "KORUHVWidgetItem.h"

#include "KORUHVEditStyles.h"
#include "KORUHVNode.h"
#include "KORUHVSwitch.h"
#include "KORUHVUtils.h"
#include "KORUHVWrapper.h"
#include "QSetGroupValueDialog.h"

#include <QAbstractSpinBox>
#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScopedValueRollback>
#include <QSpinBox>
#include <QToolTip>

#include <cmath>

QString KORUHVWidgetItem::inputProblem() const
{
    auto *spin = qobject_cast<QAbstractSpinBox *>(valueField);
    if (!spin || spin->isReadOnly() || !referenceNode || dataType > DATA_FLOAT)
        return {};
    if (!spin->hasAcceptableInput() || !plainNumber(spin->text().trimmed()))
        return QStringLiteral("Not a number: nothing written");
    double typed = 0;
    if (auto *d = qobject_cast<QDoubleSpinBox *>(spin))
        typed = d->value();
    else if (auto *i = qobject_cast<QSpinBox *>(spin))
        typed = i->value();
    if (dataType == DATA_FLOAT && isOffsetMode()) {
        double lo, hi;
        offsetBounds(&lo, &hi);
        const float old = referenceNode->getNodeValue().KORUHVGetValue().toFloat();
        const float sum = static_cast<float>(typed) + old;
        if (!std::isfinite(sum) || sum < lo || sum > hi)
            return QStringLiteral("Out of range: %1 plus this offset must lie between %2 and %3; "
                                  "nothing written")
                .arg(QString::number(old), QString::number(lo, 'f', 0), QString::number(hi, 'f', 0));
        return {};
    }
    if (dataType == DATA_FLOAT) {
        const float v = static_cast<float>(typed);
        if (v < limitLo || v > limitHi)
            return QStringLiteral("Out of range: the value must lie between %1 and %2; nothing written")
                .arg(QString::number(limitLo), QString::number(limitHi));
        return {};
    }
    if (typed < limitLo || typed > limitHi)
        return QStringLiteral("Out of range: the value must lie between %1 and %2; nothing written")
            .arg(QString::number(limitLo, 'f', 0), QString::number(limitHi, 'f', 0));
    return {};
}

QString KORUHVWidgetItem::registerProblem() const
{
    auto *edit = qobject_cast<QLineEdit *>(valueField);
    if (!edit || edit->isReadOnly() || !isHexRegister())
        return {};
    bool ok = false;
    KORUHVUtils::KORUHVConvertFromHexStringToBinary(edit->text(), &ok);
    if (ok)
        return {};
    return QStringLiteral("Not a register word (1 to 8 hexadecimal digits 0-9, A-F): nothing written");
}

bool KORUHVWidgetItem::isChannelName() const
{
    return referenceNode && dataType == DATA_STRING && referenceNode->getNodeType() == NODE_CHANNEL_PARAM &&
           referenceNode->getNodeName() == QLatin1String("Name");
}

QString KORUHVWidgetItem::nameProblem() const
{
    auto *edit = qobject_cast<QLineEdit *>(valueField);
    if (!edit || edit->isReadOnly() || !isChannelName())
        return {};
    /* The wrapper carries a channel name of this many Latin-1 characters
     * and refuses a longer one (never cut: the channel would be named
     * otherwise than shown). */
    constexpr int most = KORUHV_CHANNEL_NAME_SIZE - 1;
    const QString text = edit->text();
    for (const QChar c : text)
        if (c.unicode() > 0xFF)
            return QStringLiteral("Not written: a channel name is of Latin-1 characters, \"%1\" is not one")
                .arg(c);
    if (text.size() > most)
        return QStringLiteral("Too long: a channel name has at most %1 characters, \"%2\" has %3; "
                              "nothing written")
            .arg(most)
            .arg(text)
            .arg(text.size());
    return {};
}

QString KORUHVWidgetItem::textProblem() const
{
    const QString problem = registerProblem();
    return problem.isEmpty() ? nameProblem() : problem;
}

void KORUHVWidgetItem::markTouched()
{
    if (touched)
        return;
    touched = true;
    Q_EMIT firstTyped();
}

void KORUHVWidgetItem::markRefused(const QString &why, bool unanswered, bool sayNow)
{
    if (!valueField)
        return;
    /* Over the field's present look (which losing the focus may have put
     * back meanwhile). */
    const QString current = valueField->styleSheet();
    if (!refused || (!current.contains(koruviews::refusedStyleSheet()) &&
                     !current.contains(koruviews::unansweredStyleSheet())))
        sheetBeforeRefusal = current;
    refused = true;
    unansweredMark = unanswered;
    waitingMark = false;
    valueField->setStyleSheet(
        sheetBeforeRefusal + QLatin1Char(' ') +
        (unanswered ? koruviews::unansweredStyleSheet() : koruviews::refusedStyleSheet()));
    /* The switch paints itself: no style sheet reaches it. */
    if (auto *sw = qobject_cast<KORUHVSwitch *>(valueField))
        sw->setRefusedLook(true, unanswered);
    valueField->setToolTip(why);
    if (sayNow)
        QToolTip::showText(valueField->mapToGlobal(QPoint(0, valueField->height())), why, valueField);
}

void KORUHVWidgetItem::markWaiting()
{
    if (!referenceNode || !valueField)
        return;
    clearRefusal();
    /* The mark of a write that may still take effect, from the send on: a
     * loss shown during the wait must not leave the cell unmarked. */
    markRefused(QStringLiteral("Sent, waiting for the answer: the write may still take effect; %1 shows "
                               "its last known value until the device answers")
                    .arg(referenceNode->getNodeName()),
                true, false);
    waitingMark = true;
}

void KORUHVWidgetItem::giveWayToLastKnownValue()
{
    /* Only a field that writes its own node: one that composes a value for
     * others (a group's) keeps what the operator typed for the live ones. */
    if (!referenceNode || !valueField || composeOnly || !(commitConnected || writing))
        return;
    /* Showing the value asks the look again: once is enough. */
    if (givingWay || (!typedIn() && (!writing || waitingMark)))
        return;
    const QScopedValueRollback<bool> once(givingWay, true);
    /* Typed text refused as input goes; the mark of a write's outcome
     * (refused, kept back, unanswered) stays over the value it shows. */
    const bool inputRefused = refused && (!refusedInput.isEmpty() || refusedNoNumber || !lostChars.isEmpty());
    const bool keepMark = refused && !inputRefused && !waitingMark;
    const QString markWhy = keepMark ? valueField->toolTip() : QString();
    const bool markUnanswered = unansweredMark;
    forgetLostCharacters();
    changeShown = false;
    touched = false;
    if (referenceNode->isCommand())
        showNoValue();
    else
        setDataInValueField(referenceNode->getNodeValue().KORUHVGetValue());
    clearRefusal();
    rememberShownValue();
    if (writing)
        markWaiting();
    else if (keepMark)
        markRefused(markWhy, markUnanswered, false);
}

void KORUHVWidgetItem::refuseInput(const QString &why)
{
    refusedInput = fieldText();
    markRefused(why);
}

QString KORUHVWidgetItem::fieldText() const
{
    if (auto *spin = qobject_cast<QAbstractSpinBox *>(valueField))
        return spin->text().trimmed();
    if (auto *edit = qobject_cast<QLineEdit *>(valueField))
        return edit->text();
    return {};
}

void KORUHVWidgetItem::clearRefusal()
{
    if (!refused || !valueField)
        return;
    refused = false;
    unansweredMark = false;
    waitingMark = false;
    refusedNoNumber = false;
    refusedInput.clear();
    valueField->setStyleSheet(sheetBeforeRefusal);
    if (auto *sw = qobject_cast<KORUHVSwitch *>(valueField))
        sw->setRefusedLook(false);
    valueField->setToolTip(QString());
    QToolTip::hideText();
}

bool KORUHVWidgetItem::acceptTypedValue()
{
    /* Refused keys kept in a number field: said as such, not as "no number". */
    if (!lostChars.isEmpty() && keepsTypedNumber()) {
        remarkLostCharacters();
        return false;
    }
    /* A field left with no number in it shows its last number again: that
     * is still no input to write, until the next key or refresh. */
    if (refused && refusedNoNumber && valueField) {
        markRefused(valueField->toolTip());
        return false;
    }
    const QString problem = inputProblem();
    if (problem.isEmpty()) {
        clearRefusal();
        return true;
    }
    refuseInput(problem);
    return false;
}

bool KORUHVWidgetItem::acceptCellInput()
{
    if (!acceptTypedValue())
        return false;
    const QString problem = textProblem();
    if (problem.isEmpty())
        return true;
    refuseInput(problem);
    return false;
}

bool KORUHVWidgetItem::refusesConfirmKeys() const
{
    return isNumberField() || (isHexRegister() && isTextField()) || (isChannelName() && isTextField());
}

void KORUHVWidgetItem::showRefusedWrite(int code)
{
    if (!referenceNode || !valueField)
        return;
    /* The device kept its value: the field shows it again (a combo has
     * already gone back to it), not what was asked for. */
    if (!qobject_cast<QComboBox *>(valueField))
        setDataInValueField(referenceNode->getNodeValue().KORUHVGetValue());
    touched = false;
    /* A write the library does not perform: the gate asked the cause right
     * after the write (KORUHV_GetWriteFailure) and said it not sent. */
    const bool notSent = lastWrite.outcome == KORUHVWriteOutcome::NotSent && lastWrite.byWrapper;
    QString reason = QStringLiteral("code %1").arg(code);
    if (!lastWrite.byWrapper && code == KORUHV_MODEL_BAD_VALUE) {
        reason = QStringLiteral("the value does not fit the parameter");
    } else if (lastWrite.byWrapper) {
        const QString error = KORUHVUtils::KORUHVLastWriteError();
        if (!error.isEmpty())
            reason += QStringLiteral(", ") + error;
    }
    const QString shown = getStringDataAndExpUnit().simplified();
    const QString name = referenceNode->getNodeName();
    switch (lastWrite.outcome) {
    case KORUHVWriteOutcome::NoAnswer:
        /* The device may have taken the value or not: never called refused. */
        markRefused(QStringLiteral("No answer (%1): the write may still take effect; %2 shows its last "
                                   "known value %3 until %4 answers again")
                        .arg(reason, name, shown, referenceNode->getSysName()),
                    true);
        return;
    case KORUHVWriteOutcome::SystemLost:
    case KORUHVWriteOutcome::NotTried:
    case KORUHVWriteOutcome::Changed:
        markRefused(QStringLiteral("%1: %2; it shows %3").arg(name, lastWrite.text, shown));
        return;
    default:
        break;
    }
    if (notSent) {
        markRefused(QStringLiteral("Not written (%1): the library does not send this write; %2 keeps %3")
                        .arg(reason, name, shown));
        return;
    }
    markRefused(QStringLiteral("Write refused (%1): %2 keeps %3").arg(reason, name, shown));
}

QString KORUHVWidgetItem::droppedInput() const
{
    if (cancelled || !referenceNode || !valueField)
        return {};
    const QString name = referenceNode->getNodeName();
    /* The write under way says its own outcome (the table asks it). */
    if (refused && waitingMark)
        return {};
    if (refused) {
        /* A refused write names the parameter itself. */
        if (refusedInput.isEmpty() && !refusedNoNumber)
            return refusalReason();
        return QStringLiteral("%1 \"%2\": %3").arg(name, refusedInput, refusalReason());
    }
    if (!touched)
        return {};
    QString why = inputProblem().isEmpty() ? textProblem() : inputProblem();
    /* Leaving writes no offset (Return enters it): said all the same. */
    if (why.isEmpty() && isOffsetMode())
        why = QStringLiteral("An offset is entered with Return: nothing written");
    if (why.isEmpty())
        return {};
    return QStringLiteral("%1 \"%2\": %3").arg(name, fieldText(), why);
}

/* ---------------- keys the field refuses ---------------- */

namespace {

QLineEdit *textOf(QWidget *field)
{
    if (auto *edit = qobject_cast<QLineEdit *>(field))
        return edit;
    if (auto *spin = qobject_cast<QAbstractSpinBox *>(field))
        return spin->findChild<QLineEdit *>();
    return nullptr;
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

QString KORUHVWidgetItem::refusedKeyReason(QKeyEvent *event, QString *what, QString *typed, int *cursor) const
{
    QLineEdit *edit = textOf(valueField);
    if (!edit || edit->isReadOnly() || !(isTextField() || isNumberField()))
        return {};
    QString text = event->text();
    const bool paste = event->matches(QKeySequence::Paste);
    if (paste) {
        text = QGuiApplication::clipboard()->text();
    } else if (text.isEmpty() || !text.at(0).isPrint()) {
        return {};
    }
    if (text.isEmpty())
        return {};
    *what = text;
    /* The field's text as it would stand with the key taken. */
    QString candidate = edit->text();
    int at = edit->cursorPosition();
    if (edit->hasSelectedText()) {
        at = edit->selectionStart();
        candidate.replace(at, edit->selectedText().size(), text);
    } else {
        candidate.insert(at, text);
    }
    *typed = candidate;
    *cursor = at + int(text.size());
    const QString pasted = paste ? QStringLiteral("pasted text ") : QString();
    const QString comma = QStringLiteral(" not taken: \",\" is no decimal separator here, \".\" is");
    if (!paste && event->key() == Qt::Key_Comma)
        return quoted(text) + comma; /* the fields refuse it everywhere */
    if (paste && isNumberField() && text.contains(QLatin1Char(',')))
        return pasted + quoted(text) + comma;
    /* A number is typed in plain digits: the spin box would take "1e3"
     * pasted in one piece, but never key by key. */
    if (paste && qobject_cast<QDoubleSpinBox *>(valueField) &&
        text.contains(QLatin1Char('e'), Qt::CaseInsensitive))
        return pasted + quoted(text) +
               QStringLiteral(" not taken: no exponent, the value is typed in plain digits");
    /* A number field already holding refused text takes what follows as
     * typed: it stays no number to write until corrected. */
    if (isNumberField() && holdsRefusedText())
        return {};
    if (auto *spin = qobject_cast<QAbstractSpinBox *>(valueField)) {
        int pos = int(candidate.size());
        if (spin->validate(candidate, pos) != QValidator::Invalid)
            return {};
        const bool isFloat = dataType == DATA_FLOAT; /* a 32-bit word's field takes no "." */
        if (isFloat && text.contains(QLatin1Char('e'), Qt::CaseInsensitive))
            return pasted + quoted(text) +
                   QStringLiteral(" not taken: no exponent, the value is typed in plain digits");
        if (auto *d = qobject_cast<QDoubleSpinBox *>(valueField);
            d && text.at(0).isDigit() && candidate.contains(QLatin1Char('.')) &&
            candidate.section(QLatin1Char('.'), 1).size() > d->decimals())
            return pasted + quoted(text) +
                   QStringLiteral(" not taken: at most %1 decimal(s)").arg(d->decimals());
        /* A well-formed number the field still refuses lies past its range. */
        static const QRegularExpression wholeNumber(QStringLiteral("^[+-]?[0-9]+$"));
        static const QRegularExpression decimalNumber(QStringLiteral("^[+-]?[0-9]*\\.?[0-9]*$"));
        if ((isFloat ? decimalNumber : wholeNumber).match(candidate).hasMatch()) {
            double lo = 0.0, hi = 0.0;
            if (auto *d = qobject_cast<QDoubleSpinBox *>(valueField)) {
                lo = d->minimum();
                hi = d->maximum();
            } else if (auto *i = qobject_cast<QSpinBox *>(valueField)) {
                lo = i->minimum();
                hi = i->maximum();
            }
            return pasted + quoted(text) +
                   QStringLiteral(" not taken: %1 is out of the field's range (%2 to %3)")
                       .arg(quoted(candidate), QString::number(lo, 'f', 0), QString::number(hi, 'f', 0));
        }
        return pasted + quoted(text) +
               (isFloat ? QStringLiteral(" not taken: only digits, one \".\" and a leading sign")
                        : QStringLiteral(" not taken: only digits and a leading sign"));
    }
    if (edit->maxLength() > 0 && candidate.size() > edit->maxLength())
        return pasted + quoted(text) +
               QStringLiteral(" not taken: at most %1 characters").arg(edit->maxLength());
    return {};
}

bool KORUHVWidgetItem::keepsTypedNumber() const
{
    return isNumberField() || isHexRegister();
}

bool KORUHVWidgetItem::holdsRefusedText() const
{
    if (!keepsTypedNumber() || !valueField)
        return false;
    if (auto *spin = qobject_cast<QAbstractSpinBox *>(valueField))
        return !spin->hasAcceptableInput() || !plainNumber(spin->text().trimmed());
    return !registerProblem().isEmpty();
}

bool KORUHVWidgetItem::plainNumber(const QString &text) const
{
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    static const QRegularExpression decimal(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)$"));
    return (dataType == DATA_FLOAT ? decimal : whole).match(text).hasMatch();
}

void KORUHVWidgetItem::noteRefusedKey(const QString &what, const QString &why, const QString &typed,
                                      int cursor)
{
    lostChars += what;
    if (!lostWhy.contains(why))
        lostWhy = lostWhy.isEmpty() ? why : lostWhy + QStringLiteral("; ") + why;
    lostShownOnReturn = false;
    /* A number field keeps the text as typed, refused characters and all:
     * dropping them would leave another number ready to write ("12,5"
     * would read 125). It is no number the field writes: it stays marked
     * until corrected. A text too long for the field cannot be held; it is
     * never written as cut either. */
    QLineEdit *edit = textOf(valueField);
    if (keepsTypedNumber() && edit && !(edit->maxLength() > 0 && typed.size() > edit->maxLength())) {
        edit->setText(typed);
        edit->setCursorPosition(cursor);
        markTouched();
    } else if (keepsTypedNumber()) {
        lostNotHeld = true;
    }
    remarkLostCharacters();
}

bool KORUHVWidgetItem::editHeldText(QKeyEvent *event)
{
    /* The spin box would drop an edit of a text it takes for no number, or
     * undo one that leaves its own kind of number ("1e3"): the field takes
     * the operator's edits as typed until the text is corrected. */
    QLineEdit *edit = textOf(valueField);
    if (!edit || edit->isReadOnly() || !isNumberField() || !holdsRefusedText())
        return false;
    const int key = event->key();
    QString insert;
    if (event->matches(QKeySequence::Paste))
        insert = QGuiApplication::clipboard()->text();
    else if (!event->text().isEmpty() && event->text().at(0).isPrint())
        insert = event->text();
    else if (key != Qt::Key_Backspace && key != Qt::Key_Delete)
        return false;
    QString text = edit->text();
    int at = edit->cursorPosition();
    if (edit->hasSelectedText()) {
        at = edit->selectionStart();
        text.remove(at, edit->selectedText().size());
    } else if (insert.isEmpty() && key == Qt::Key_Backspace && at > 0) {
        text.remove(--at, 1);
    } else if (insert.isEmpty() && key == Qt::Key_Delete) {
        text.remove(at, 1);
    }
    text.insert(at, insert);
    edit->setText(text);
    edit->setCursorPosition(at + int(insert.size()));
    markTouched();
    changeShown = false;
    return true;
}

void KORUHVWidgetItem::settleLostCharacters()
{
    /* Refused text the operator has corrected away is refused no more (a
     * text the spin box replaced when the field was left is no correction). */
    if (!lostChars.isEmpty() && keepsTypedNumber() && !lostNotHeld && !refusedNoNumber &&
        !holdsRefusedText()) {
        forgetLostCharacters();
        clearRefusal();
    }
}

void KORUHVWidgetItem::remarkLostCharacters()
{
    /* Left with no number: the spin box put a number back, which the mark
     * (made with the text as typed) does not name. */
    if (lostChars.isEmpty() || !valueField || refusedNoNumber)
        return;
    const QString field = fieldText();
    if (keepsTypedNumber()) {
        refuseInput(QStringLiteral("%1. The field holds %2 as typed: it is no number to write, Return "
                                   "writes nothing until the text is corrected")
                        .arg(lostWhy, quoted(field)));
        return;
    }
    refuseInput(QStringLiteral("%1. The field holds %2 as shown: Return writes nothing until %3, "
                               "or correct the text")
                    .arg(lostWhy, quoted(field),
                         lostShownOnReturn ? QStringLiteral("it is pressed again to write it")
                                           : QStringLiteral("a second Return confirms it")));
}

void KORUHVWidgetItem::forgetLostCharacters()
{
    lostNotHeld = false;
    lostChars.clear();
    lostWhy.clear();
    lostShownOnReturn = false;
}

/* ---------------- a node that changed under an open field ---------------- */

QString KORUHVWidgetItem::nodeValueText(const QVariant &value) const
{
    if (dataType == DATA_FLOAT)
        return QString::number(value.toFloat(), 'f', qMax(0, referenceNode->getNodeDecimals()));
    if (isHexRegister())
        return KORUHVUtils::KORUHVConvertFromBinaryToHexString(value.toInt());
    return value.toString();
}

void KORUHVWidgetItem::dropTypedTextAfterChange()
{
    const QString typed = fieldText();
    const QVariant current = referenceNode->getNodeValue().KORUHVGetValue();
    setDataInValueField(current); /* the node's value, as the field last said it */
    touched = false;
    markRefused(QStringLiteral("%1 changed to %2 while this field was open: %3 not written")
                    .arg(referenceNode->getNodeName(), nodeValueText(current), quoted(typed)));
}

void KORUHVWidgetItem::rememberShownValue()
{
    changeShown = false;
    changeMarkedValue = QVariant();
    shownNodeValueKnown = referenceNode != nullptr;
    if (referenceNode)
        shownNodeValue = referenceNode->getNodeValue().KORUHVGetValue();
}

bool KORUHVWidgetItem::typedIn() const
{
    return touched || changeShown || !lostChars.isEmpty() || (refused && !refusedInput.isEmpty()) ||
           refusedNoNumber;
}

void KORUHVWidgetItem::followNodeValue()
{
    if (!referenceNode || !valueField || cancelled || composeOnly || writing || fieldInOffsetMode)
        return;
    showLiveLook(); /* a good value again ends the unread look, even if it is the one shown */
    const QVariant current = referenceNode->getNodeValue().KORUHVGetValue();
    const bool isSwitch = qobject_cast<KORUHVSwitch *>(valueField) != nullptr;
    if (shownNodeValueKnown && sameValue(current, shownNodeValue, dataType, isSwitch))
        return; /* shown already: a repeated value keeps the field's mark */
    if (!typedIn()) {
        /* Typing still replaces the whole shown value, as when it opened. */
        QLineEdit *edit = qobject_cast<QLineEdit *>(valueField);
        if (auto *spin = qobject_cast<QAbstractSpinBox *>(valueField))
            edit = spin->findChild<QLineEdit *>();
        const bool allSelected = edit && edit->hasSelectedText() && edit->selectedText() == edit->text();
        setDataInValueField(current);
        if (allSelected)
            edit->selectAll();
        return;
    }
    if (changeMarkedValue.isValid() && sameValue(current, changeMarkedValue, dataType, isSwitch))
        return;
    changeMarkedValue = current;
    const QString typed = fieldText();
    refuseInput(QStringLiteral("%1 changed to %2 while this field was open: %3 is not written by the next "
                               "Return, which shows the change first")
                    .arg(referenceNode->getNodeName(), nodeValueText(current), quoted(typed)));
}

bool KORUHVWidgetItem::commitAllowed(bool byReturn)
{
    if (composeOnly || !referenceNode)
        return false;
    /* A read-only parameter is shown, never written: not even Return's
     * confirmation of the shown value reaches the device. */
    if (referenceNode->getAccessRights() == ACCESS_READ_ONLY)
        return false;
    if (!lostChars.isEmpty() && keepsTypedNumber()) {
        /* A number that lost characters is never confirmed as it stands. */
        remarkLostCharacters();
        return false;
    }
    if (!lostChars.isEmpty()) {
        if (byReturn && lostShownOnReturn) {
            forgetLostCharacters(); /* confirmed as shown */
        } else {
            if (byReturn)
                lostShownOnReturn = true;
            remarkLostCharacters();
            return false;
        }
    }
    const bool typedField = isTextField() || isNumberField();
    /* The field said that its node changed under the typed text: only a
     * Return writes that text now. Leaving the field (a click elsewhere,
     * Tab, the editor closing) drops it and shows the node's value. */
    if (!byReturn && changeShown && typedField) {
        dropTypedTextAfterChange();
        return false;
    }
    /* Typed values only: a choice in a box is what the operator sees, and
     * leaving a field writes only what was typed there (never the old
     * value, which an untouched field does not write). */
    if (!typedField || !shownNodeValueKnown)
        return true;
    const QVariant current = referenceNode->getNodeValue().KORUHVGetValue();
    if (sameValue(current, shownNodeValue, dataType, false)) {
        changeShown = false; /* seen, and confirmed by this commit */
        return true;
    }
    const QString now = nodeValueText(current);
    const QString name = referenceNode->getNodeName();
    if (!byReturn) {
        /* Left (focus out, Tab, a click elsewhere) over a change the
         * operator has not seen: nothing written, said. A table's editor
         * closes with the leaving: its text goes, the cell shows the node's
         * value. A field that stays keeps the text for a Return. */
        if (!touched)
            return false; /* nothing typed: nothing to write */
        if (valueField->objectName() == QLatin1String("tableWidgetChild")) {
            dropTypedTextAfterChange();
            return false;
        }
        shownNodeValue = current;
        changeShown = true;
        refuseInput(QStringLiteral("%1 changed to %2 while this field was open: nothing written; Return in "
                                   "the field writes %3")
                        .arg(name, now, quoted(fieldText())));
        return false;
    }
    if (!touched) {
        /* Nothing typed: the field shows the new value, which the next
         * confirmation finds unchanged. */
        setDataInValueField(current);
        markRefused(QStringLiteral("%1 changed to %2 while this field was open: the field shows it now; "
                                   "nothing written")
                        .arg(name, now));
        return false;
    }
    shownNodeValue = current;
    changeShown = true;
    refuseInput(QStringLiteral("%1 changed to %2 while this field was open: nothing written; Return again "
                               "writes %3")
                    .arg(name, now, quoted(fieldText())));
    return false;
}
