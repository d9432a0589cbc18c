/* Steps of the operator-sequence walk in the script dialog's action wizard:
 * a line of a number, on/off or register parameter is composed and ended
 * with Return in its value field, Tab, Complete or Discard, while a board of
 * the crate is pulled or inserted under it at the value step. Composing
 * writes nothing: a write during the step is a finding (besides the walk's
 * own check that the operator wrote nothing). */
#include "KORUHVWidgetItem.h"
#include "operator_sequence_walk.h"

#include <QGroupBox>
#include <QTimer>

namespace opseq {

namespace {

// Returns the most recently added action line of the wizard: every direct child of the "actBox"
// group box named "actionLineWidget" overwrites `last`, so the final one in findChildren order
// wins. Returns null when the wizard, the box or any line is missing.
QWidget *wizardLine(QDialog *wizard)
{
    auto *box = wizard ? wizard->findChild<QGroupBox *>(QStringLiteral("actBox")) : nullptr;
    QWidget *last = nullptr;
    if (box)
        for (QWidget *w :
             box->findChildren<QWidget *>(QStringLiteral("actionLineWidget"), Qt::FindDirectChildrenOnly))
            last = w;
    return last;
}

// Searches only inside the current line. Controls of earlier lines that carry the same object name
// are never found. Null when there is no line.
template <typename T> T *inWizardLine(QDialog *wizard, const char *name)
{
    QWidget *line = wizardLine(wizard);
    return line ? line->findChild<T *>(QString::fromLatin1(name)) : nullptr;
}

// The value field of the line's "valueItem". It is null until the line has reached its value step,
// which the step below uses to notice that a line started again at its channel choice.
QWidget *wizardValueField(QDialog *wizard)
{
    auto *item = inWizardLine<KORUHVWidgetItem>(wizard, "valueItem");
    return item ? item->getValueFieldWidget() : nullptr;
}

/* Channel mode "All", then the value: typed, or chosen in its box. */
bool chooseChannelsAndValue(QDialog *wizard, const QString &value)
{
    // setCurrentIndex alone does not emit activated, which Qt emits only for a user's choice. So
    // the signal is invoked by hand, letting the line react as it would to an operator picking the
    // first mode.
    auto *mode = inWizardLine<QComboBox>(wizard, "channelModeBox");
    if (!mode)
        return false;
    mode->setCurrentIndex(0);
    QMetaObject::invokeMethod(mode, "activated", Q_ARG(int, 0));
    // The value field is looked up only after the channel mode is taken, since the line reaches
    // its value step only then.
    QWidget *field = wizardValueField(wizard);
    if (!field)
        return false;
    field->setFocus();
    // A value field that is a combo box is matched by its text. Text it does not hold falls back
    // to index 0 rather than leaving the box unchosen. Any other field gets the value typed key by
    // key while it has the focus.
    if (auto *box = qobject_cast<QComboBox *>(field)) {
        const int i = box->findText(value);
        box->setCurrentIndex(i < 0 ? 0 : i);
    } else {
        QTest::keyClicks(field, value);
    }
    return true;
}

// Counts the recorded fake-library calls that write: every function whose name starts with
// "KORUHV_Set" (rfind at 0 is a prefix test) and every KORUHV_ExecComm, each adding its bool as 0
// or 1. Example: calls KORUHV_SetChParam, KORUHV_GetChParam, KORUHV_ExecComm give 2.
int setCalls()
{
    int n = 0;
    for (const fakehv::Call &c : fakehv::calls())
        n += c.function.rfind("KORUHV_Set", 0) == 0 || c.function == "KORUHV_ExecComm";
    return n;
}

} // namespace

const std::vector<Step> &wizardSteps()
{
    // A single step, runnable while any crate is connected, built once on first call.
    static const std::vector<Step> table = {
        {3, "compose a wizard line with a board change under it",
         [](Walk &walk) { return !crates(walk).isEmpty(); },
         [](Walk &walk) {
             QSystemInterface *crate = walk.pickOf(crates(walk));
             const char *params[] = {"V0Set", "Pw", "TripInt"};
             const char *param = params[walk.pick(3)];
             const BoardKind kind = boardKindOf(crate->getSysInitParam());
             // The value depends on the parameter. V0Set gets 1 + walk.pick(900). Pw gets the on
             // or the off text of the crate's board kind, with even chances. TripInt gets "1F".
             const QString value = std::string(param) == "V0Set" ? QString::number(1 + walk.pick(900))
                                   : std::string(param) == "Pw"
                                       ? QString::fromLatin1(walk.chance(50) ? kind.on : kind.off)
                                       : QStringLiteral("1F");
             const char *ends[] = {"Return in the value field", "Tab, then Complete", "Complete", "Discard"};
             const int end = walk.pick(4);
             const char *changes[] = {"no board change", "a board pulled", "a board inserted"};
             const int change = walk.pick(3);
             fakehv::System &script = fakehv::system(crate->getSystemHandle());
             QVector<int> free, used;
             // Sorts the crate's six fake slots into free ones (no channels) and used ones.
             for (int slot = 0; slot < 6; ++slot)
                 (script.crate[size_t(slot)].channelCount == 0 ? free : used).append(slot);
             // A pull is drawn only from at least two used slots, so the crate always keeps a
             // board. An insertion needs a free slot. When neither holds, or no change was drawn,
             // slot is -1 and the announcement says "no board change".
             const int slot = change == 1   ? (used.size() < 2 ? -1 : walk.pickOf(used))
                              : change == 2 ? (free.isEmpty() ? -1 : walk.pickOf(free))
                                            : -1;
             walk.announce(std::string("wizard of ") + describe(crate) + ": SET " + param + " * " +
                           value.toStdString() + ", " +
                           (slot < 0
                                ? std::string("no board change")
                                : std::string(changes[change]) + " (slot " + std::to_string(slot) + ")") +
                           " at the value step, " + ends[end]);
             // The crate's script dialog is reused when it exists. Otherwise the top-level script
             // dialogs present before the scripting click are recorded, and the one not among them
             // is the new one. It is then tagged with the crate's serial.
             QScriptDialog *d = scriptDialogOf(crate);
             if (!d) {
                 QSet<QScriptDialog *> before;
                 for (QWidget *top : QApplication::topLevelWidgets())
                     if (auto *x = qobject_cast<QScriptDialog *>(top))
                         before.insert(x);
                 crate->getSystemInfoWidget()->scriptingClicked();
                 for (QWidget *top : QApplication::topLevelWidgets())
                     if (auto *x = qobject_cast<QScriptDialog *>(top); x && !before.contains(x))
                         d = x;
                 if (!d)
                     return;
                 d->setProperty("opseqSystem", QVariant::fromValue(crate->getSerial()));
             }
             if (d->isRunning()) {
                 walk.announce("  (its script runs: the wizard is not opened)");
                 return;
             }
             /* The wizard replaces the editor's text: an empty one asks nothing. */
             d->findChild<QPlainTextEdit *>(QStringLiteral("actionsEdit"))->clear();
             // A guarded pointer lets the queued driving below tell that the dialog was deleted
             // meanwhile, for instance by a board change or a disconnection.
             QPointer<QScriptDialog> dialog = d;
             walk.driving = d; /* the wizard is its child: left to this step */
             // Clears the record so that setCalls after createWizardDialog counts only what
             // composing did.
             fakehv::clearCalls();
             // Queued before createWizardDialog is called, so it can run only once events are
             // processed from within or after that call. It finds the wizard by its object name
             // only then.
             QTimer::singleShot(0, [&walk, dialog, crate, param, value, end, change, slot] {
                 QPointer<QDialog> wizard =
                     dialog ? dialog->findChild<QDialog *>(QStringLiteral("wizardDialog")) : nullptr;
                 // Adds a line, takes the first action kind, the drawn parameter, channel mode
                 // "All" and the value. Any missing control ends the driving early; the reject
                 // after drive() then closes the wizard.
                 auto drive = [&] {
                     if (!wizard)
                         return;
                     QTest::mouseClick(wizard->findChild<QPushButton *>(QStringLiteral("addButton")),
                                       Qt::LeftButton);
                     auto *kindBox = inWizardLine<QComboBox>(wizard, "actionKindBox");
                     if (!kindBox)
                         return;
                     kindBox->setCurrentIndex(0);
                     auto *parameter = inWizardLine<QComboBox>(wizard, "parameterBox");
                     const int p = parameter ? parameter->findText(QString::fromLatin1(param)) : -1;
                     if (p < 0)
                         return;
                     parameter->setCurrentIndex(p);
                     if (!chooseChannelsAndValue(wizard, value))
                         return;
                     // The board change happens only once the value is chosen, so it falls on the
                     // line's value step. Pulling empties the slot. Inserting adds an HB3001 whose
                     // serial is 100 + slot (slot 2 gives 102). The window is told as by a
                     // live-insertion event, and events are processed so the wizard can react.
                     if (slot >= 0 && dialog) {
                         fakehv::System &s = fakehv::system(crate->getSystemHandle());
                         if (change == 1)
                             s.crate[size_t(slot)] = fakehv::Board{};
                         else
                             addBoard(s, static_cast<unsigned short>(slot), "HB3001", 100u + unsigned(slot),
                                      boardKindOf(crate->getSysInitParam()));
                         walk.w->handleEventLiveInsertion(crate, true, true, crate->getSerial());
                         QCoreApplication::processEvents();
                         if (!wizard)
                             return;
                         /* A line that started again is chosen again. */
                         if (!wizardValueField(wizard)) {
                             walk.announce("  the line started again at its channel choice: chosen again");
                             if (!chooseChannelsAndValue(wizard, value))
                                 return;
                         }
                     }
                     // Both the value field and the Complete button must exist for any ending to
                     // be tried.
                     QWidget *field = wizardValueField(wizard);
                     auto *complete = inWizardLine<QPushButton>(wizard, "completeButton");
                     if (!field || !complete)
                         return;
                     if (end == 0) {
                         QTest::keyClick(field, Qt::Key_Return);
                     } else if (end == 1) {
                         // The Complete button is looked up anew after the Tab instead of reusing
                         // `complete`.
                         QTest::keyClick(field, Qt::Key_Tab);
                         if (auto *c = inWizardLine<QPushButton>(wizard, "completeButton"))
                             QTest::mouseClick(c, Qt::LeftButton);
                     } else if (end == 2) {
                         QTest::mouseClick(complete, Qt::LeftButton);
                     } else {
                         return; /* Discard below */
                     }
                     QCoreApplication::processEvents();
                     // A wizard that is gone, or a line still showing its Complete button, means
                     // the line was not taken, so the wizard is not accepted with OK.
                     if (!wizard || inWizardLine<QPushButton>(wizard, "completeButton"))
                         return;
                     if (auto *box = wizard->findChild<QDialogButtonBox *>(QStringLiteral("wizardButtonBox")))
                         QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);
                 };
                 drive();
                 // Rejects any wizard still visible after drive(), which covers Discard and every
                 // early return inside drive().
                 if (wizard && wizard->isVisible())
                     wizard->reject();
             });
             d->createWizardDialog();
             // Counted once createWizardDialog has returned, so every write made while the wizard
             // was open is included.
             const int writes = setCalls();
             if (writes)
                 walk.find("composing writes nothing, but composing a wizard line wrote " +
                           std::to_string(writes) + " time(s)");
             if (dialog)
                 walk.announce(std::string("  the script now reads: ") +
                               dialog->findChild<QPlainTextEdit *>(QStringLiteral("actionsEdit"))
                                   ->toPlainText()
                                   .toStdString());
             // A board pulled under the wizard may have emptied set groups, so the walk's list of
             // groups is trimmed.
             forgetEmptiedGroups(walk);
         }},
    };
    return table;
}

} // namespace opseq
