/* The one widget that shows and edits the value of a single node: a value
 * field chosen by the node's data type and access (line edit, spin box,
 * double spin box, combo, switch or label) and a unit label beside it.
 *
 * Commits: endEdit() when the field's editing finishes (focus loss, a
 * choice, a click) and setValueAndEmitSignalForNode() on Return/Enter. A key
 * confirms once: when Return already made endEdit() write, the Return path
 * writes nothing more. A field the operator has not typed into or stepped
 * writes nothing when its editing ends; Escape cancels. Live refreshes
 * (setDataInValueField) never commit. A number outside the parameter's
 * limits, register text that is no hexadecimal word, or a channel name
 * longer than the wrapper carries (11 characters), is refused in the
 * field, never clamped and never written; a write the device refuses puts
 * the node's value back in the field and says so on it (refused look and
 * tool tip, as for refused input). A key the field refuses (a letter in a
 * number, a comma, a character past the field's length) is shown refused
 * with the character and why. A number field (spin box, register word)
 * keeps it as typed and writes nothing until the text is corrected; a text
 * field drops it, and Return on a text that lost characters writes nothing
 * until a second Return confirms it. The first commit of a field
 * whose node changed since the field last showed it (Return, focus out,
 * Tab, a click elsewhere) writes nothing and says so: a field that stays
 * keeps the typed text and a Return after that writes it, while leaving
 * it again drops it; a table's editor that closes drops it at once. A
 * dialog field composes a value and never writes. The node is not owned;
 * detachNode() forgets it before its tree goes away. GUI thread only. */
#ifndef KORUHVWIDGETITEM_H
#define KORUHVWIDGETITEM_H

#include "KORUHVTypes.h"
#include "KORUHVWriteGate.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

class KORUHVNode;
class QHBoxLayout;
class QLabel;
#include <QTableWidget>

/* The style sheet keeps what it worked out for a part it does not style on
 * its own (the line of a number field or a combo box, a combo box's list,
 * a view's viewport) under that part's address and never hears of its end:
 * every field made and freed (an editor per typed value, a crate's pages at
 * every connection) left that behind for good. Called on a tree of widgets
 * about to go, it gives those parts a sheet of their own, so that the style
 * hears of their end (their look no longer matters). */
void KORUHVLetStyleHearTheEndOfParts(QWidget *root);

class KORUHVWidgetItem : public QWidget {
    Q_OBJECT

public:
    KORUHVWidgetItem(QWidget *parent, KORUHVNode *node);
    ~KORUHVWidgetItem() override;

    void createInternalWidget(nodeDataType dataType, nodeAccessRights accessRights, QString unit,
                              QVariant value, int decimals, bool connectSignals);

    KORUHVNode *getReferenceNode() const { return referenceNode; }
    nodeDataType getDataType() const { return dataType; }
    QWidget *getValueFieldWidget() const { return valueField; }
    QLabel *getUnitLabel() const { return unitLabel; }

    void setSelectedStyleSheet();
    void setFixedExpUnitWidth();
    void setValueFieldAsTableWidgetChild();
    /* A field of a dialog that composes a value (the script wizard): it
     * never writes its node, whatever key, click or choice. */
    void setValueFieldAsDialogChild();
    bool isComposeOnly() const { return composeOnly; }

    QVariant getDataInValueField();
    void setDataInValueField(QVariant value);
    QString getStringDataAndExpUnit();
    void setValueAndEmitSignalForNode();

    /* The table whose offset properties ("Offset_I", "Offset_V") govern this
     * editor; none outside a table (offset entry off). An open field follows
     * a change of its mode at once: an offset field starts at 0, an absolute
     * one shows the node's value. */
    void setOffsetTable(QTableWidget *table);
    QTableWidget *getOffsetTable() const { return offsetTable; }
    /* Offset entry applies to this editor's node now. */
    bool isOffsetMode() const;

    /* A number field takes whatever number is typed; the parameter's limits
     * ("Minval", "Maxval"; in offset mode they bound the sum) are checked
     * when the input is confirmed. Input outside them, or text that is no
     * number, is refused in the field: nothing is written, the field keeps
     * the text, shows the refused look and says why in its tool tip, until
     * the next key or a refresh. true when the field's input may be
     * written (always for fields that are no number field). */
    bool acceptTypedValue();
    bool isInputRefused() const { return refused; }
    /* The field's mark is of a write that got no answer (it may still take
     * effect): amber, never the refused red. */
    bool showsUnansweredWrite() const { return refused && unansweredMark; }
    /* Why the field shows the refused look (its tool tip); empty when not. */
    QString refusalReason() const;
    /* Input that goes unwritten with the field (a table closing its editor):
     * the text refused, or left in offset entry, that could not be written,
     * and why; empty when there is none or the editing was cancelled. */
    QString droppedInput() const;
    /* The limits a typed number of this field must respect. */
    double lowerLimit() const { return limitLo; }
    double upperLimit() const { return limitHi; }
    /* In place of the node's own limits: an editor that stands for several
     * nodes refuses only what none of them takes. */
    void setTypedLimits(double lo, double hi)
    {
        limitLo = lo;
        limitHi = hi;
    }

    /* Characters the field refused since its text was last set, not yet
     * confirmed by a Return; empty when none. */
    QString lostCharacters() const { return lostChars; }

    /* The node took a new value while this field is open (a table's cell
     * editor, a focused panel field): a field the operator has not typed
     * in shows it; one with typed text keeps the text, shows the refused
     * look and says that the node changed (a commit then still shows the
     * change before it writes, as it does for a change it finds itself).
     * An offset field, which shows no value, and the field's own write are
     * left alone. */
    void followNodeValue();

    /* Forget the node without writing (its tree is about to be deleted):
     * every later commit and refresh does nothing. */
    void detachNode();
    /* Escape or a detach: nothing more is committed. */
    bool isCancelled() const { return cancelled; }
    /* The field is closed or moved by something the operator did not
     * choose (the window mode changed): what was typed and not confirmed is
     * dropped, never written; the field shows its node's value again.
     * Returns the dropped text (empty when nothing was typed). */
    QString dropUnconfirmedInput();
    /* The field takes no typing now (its cell is out of sight): what was
     * typed and not confirmed is dropped, and the field says why. */
    void refuseTyping(const QString &why);
    /* The refusal it says ends when it is one of `why` (its reason holds
     * it): what it said is no longer so. */
    void forgetRefusalFor(const QString &why);
    /* While one lives, the program (not the operator) moves the keys: a
     * field that loses them writes nothing of what was typed; a number
     * keeps it for its Return, other typing is dropped and said. */
    class KeysMovedByProgram {
    public:
        KeysMovedByProgram() { ++depth; }
        ~KeysMovedByProgram() { --depth; }
        KeysMovedByProgram(const KeysMovedByProgram &) = delete;
        KeysMovedByProgram &operator=(const KeysMovedByProgram &) = delete;
        static bool active() { return depth > 0; }

    private:
        static inline int depth = 0;
    };
    /* The same for every field under root; a table's editor closes, its
     * table tells why. Returns how many inputs were dropped. */
    static int dropUnconfirmedInputIn(QWidget *root, const QString &why);
    /* The outcome of the commit's own write when the field was closed (or
     * its node let go) during that write's wait, where the field can no
     * longer say it; given once, false when there is none. */
    bool takeWriteClosedUnder(KORUHVWriteResult *result);

Q_SIGNALS:
    void valueFieldEdited();
    void endEditing(QVariant value);
    /* A commit writes now and ends with endEditing, even when the write's
     * wait closed the field (the toolkit's queued close after Return runs
     * there): a table gathers the other selected cells before it, and
     * plans their writes (value: what the edited cell is to take). */
    void aboutToWrite(const QVariant &value);
    /* The operator starts typing or stepping in the field (again, after a
     * write): what the other selected cells show now is what a write to
     * them all may go over. */
    void firstTyped();

public Q_SLOTS:
    void endEdit();
    void valueFieldEndEdit();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    /* A disabled item (its system lost or in transparent mode) shows a
     * read-only value grey and not bold: nobody takes it for a live one. */
    void changeEvent(QEvent *event) override;

public:
    /* The field's live or not-live look: grey and not bold while disabled
     * as not live (fields that show a value bold; KORUHVDisabledAsNotLive:
     * never for a wait alone), or while its node holds no value the
     * device gave (any field; its tool tip says so). Shown again with each
     * value the field takes. A command's field (KORUHVNode::isCommand: the
     * device gives no value of it) shows no value, not even the last one
     * written, until the operator types one. */
    void showLiveLook();

protected:
    /* The field takes input (typing, steps, choices) or, its system shown
     * lost, none; its own read-only state comes back with the input. */
    void showTakesInput(bool takes);

private:
    /* The field empty: a command's (see showLiveLook). */
    void showNoValue();
    /* Whether two values of a node are one as the field shows them. */
    static bool sameValue(const QVariant &a, const QVariant &b, nodeDataType type, bool isSwitch);
    bool isHexRegister() const;
    bool isTextField() const;   /* line edit: hex register or text */
    bool isNumberField() const; /* spin box or double spin box */
    void followOffsetMode();
    /* Why the typed number cannot be written; empty when it can. */
    QString inputProblem() const;
    /* Why the text of a register field is no word to write; empty when it is. */
    QString registerProblem() const;
    /* A channel's "Name" field. */
    bool isChannelName() const;
    /* Why the text of a channel name field is no name the wrapper carries
     * (too long, or not Latin-1); empty when it is. */
    QString nameProblem() const;
    /* registerProblem() or nameProblem(). */
    QString textProblem() const;
    /* acceptTypedValue() and the register word check: what the cell's own
     * commits (Return, finished editing) write. */
    bool acceptCellInput();
    /* Fields whose refused input keeps Return/Enter in the field. */
    bool refusesConfirmKeys() const;
    /* After a write the device refused with that code: the node's value
     * again in the field, and the refusal said on it. */
    void showRefusedWrite(int code);
    void showTakenValue();
    /* sayNow: the tip shows at once (a mark the operator caused). */
    void markRefused(const QString &why, bool unanswered = false, bool sayNow = true);
    /* The field's own write is sent and waits for the device's answer. */
    void markWaiting();
    /* Its system shown lost: typed or refused text, which can no longer be
     * written, gives way to the node's last known value; the field's own
     * write under way keeps its waiting mark. */
    void giveWayToLastKnownValue();
    /* markRefused() for input that is not written, which keeps its text. */
    void refuseInput(const QString &why);
    /* The text of a line edit or spin box as it stands. */
    QString fieldText() const;
    void clearRefusal();
    void offsetBounds(double *lo, double *hi) const;
    void connectCommit(bool on);
    void restoreComboAfterRefusal(int previousIndex);
    bool readNewValue(QVariant *value, int *comboIndex);
    int writeNode(const QVariant &value);
    int comboIndexForNodeValue(const QVariant &value) const;
    /* Keys the field would refuse: the reason, empty when taken. */
    /* Also the field's text as the key would leave it, and the cursor. */
    QString refusedKeyReason(QKeyEvent *event, QString *what, QString *typed, int *cursor) const;
    void noteRefusedKey(const QString &what, const QString &why, const QString &typed, int cursor);
    /* A field of a number (spin box or register word): a refused key stays
     * in it as typed and the text is never written until corrected. */
    bool keepsTypedNumber() const;
    /* Such a field holds refused text now: no number it writes. */
    bool holdsRefusedText() const;
    /* Digits, at most one "." for a decimal, a leading sign: nothing else
     * (no exponent, comma or prefix) is a number this field writes. */
    bool plainNumber(const QString &text) const;
    /* A key that edits refused text a number field holds, applied as
     * typed; false when the key is left to the field. */
    bool editHeldText(QKeyEvent *event);
    /* Forgets refused characters the operator corrected out of such a field. */
    void settleLostCharacters();
    void remarkLostCharacters();
    void forgetLostCharacters();
    /* Whether a commit may write now; false when it showed why not (lost
     * characters not yet confirmed; a node that changed since the field
     * showed it). */
    bool commitAllowed(bool byReturn);
    /* The node's value as the field last showed it current. */
    void rememberShownValue();
    /* touched set; firstTyped() on the change. */
    void markTouched();
    /* The operator typed, stepped or had a key refused in the field since
     * it last showed a value. */
    bool typedIn() const;
    /* A node value as the field's text would show it. */
    QString nodeValueText(const QVariant &value) const;
    /* Leaving a field after it said that its node changed under the typed
     * text: the text goes unwritten, the field shows the node's value and
     * says what was not written. */
    void dropTypedTextAfterChange();

    QHBoxLayout *layout = nullptr;
    QWidget *valueField = nullptr;
    QLabel *unitLabel = nullptr;
    KORUHVNode *referenceNode = nullptr;
    nodeDataType dataType = DATA_INT32;
    QPointer<QTableWidget> offsetTable;
    QPointer<QObject> offsetWatch; /* the same table, for its events */
    bool commitConnected = false;
    bool cancelled = false;
    /* The operator typed or stepped since the last commit. */
    bool touched = false;
    /* The number field lost the focus to another window (a box that showed
     * by itself, a menu): no end of the editing, until it has it again. */
    bool focusInOtherWindow = false;
    /* The combo entry that shows the node's value (no new choice there). */
    int comboShownIndex = -1;
    /* A Return/Enter key is being delivered; set when endEdit() wrote for it. */
    bool returnKeyPending = false;
    bool wroteDuringReturn = false;
    /* What came of the last write (refused, no answer, kept back). */
    KORUHVWriteResult lastWrite;
    /* The last write's field closed during its wait (takeWriteClosedUnder). */
    bool writeClosedUnder = false;
    /* Limits of a number field; the field's own range is the widest. */
    double limitLo = -2147483647.0;
    double limitHi = 2147483647.0;
    /* The float field shows an offset (0 at the start), not a value. */
    bool fieldInOffsetMode = false;
    bool refused = false;
    bool unansweredMark = false; /* the mark is of a write that got no answer */
    bool waitingMark = false;    /* ... of the field's own write, still waiting */
    bool givingWay = false;
    bool refusedNoNumber = false; /* left without a number: stays refused */
    /* The text of refused input as typed (a spin box puts its last number
     * back when left); empty for a refused write. */
    QString refusedInput;
    QString sheetBeforeRefusal;
    bool composeOnly = false;
    bool inputStoppedByLoss = false;
    bool readOnlyBeforeLoss = false;
    /* Refused keystrokes since the text was last set, and whether a Return
     * has already shown the text as it stands (the next one writes it). */
    QString lostChars;
    QString lostWhy;
    bool lostShownOnReturn = false;
    /* A refused key the number field could not keep (past its length). */
    bool lostNotHeld = false;
    /* The node's value when the field last showed it as current; a commit
     * finding another value shows that first (changeShown) and writes only
     * on the next confirmation. */
    QVariant shownNodeValue;
    bool shownNodeValueKnown = false;
    bool changeShown = false;
    /* The node value that followNodeValue() last said changed under typed
     * text (said once per value). */
    QVariant changeMarkedValue;
    /* The field's own write is under way: the node's new value is its own. */
    bool writing = false;
};

#endif
