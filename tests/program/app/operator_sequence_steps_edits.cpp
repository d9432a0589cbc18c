/* Steps of the operator-sequence walk where values are refused or differ
 * between systems: devices that refuse (code 5) or time out (code 3) on a
 * step's writes, set groups over systems whose on/off words and limits
 * differ, the BOARDS page's switches and number fields, the SYSTEM panel's
 * parameter fields, register cells and cells left by a click on another
 * cell, and crate boards inserted or pulled while a dialog is open. */
#include "KORUHVSwitch.h"
#include "operator_sequence_walk.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>

namespace opseq {

namespace {

/* The step of the table of that name. */
const Step *stepNamed(const char *name)
{
    // Walks the combined step table in order and returns the first step whose name matches
    // exactly; names are compared as std::string, so a step name is matched in full and not by
    // prefix.
    for (const Step &s : steps())
        if (std::string(s.name) == name)
            return &s;
    // No step carries the name; the refusing-writes step skips such names, so a name in
    // kWriteSteps with no step behind it only shrinks the list of writers.
    return nullptr;
}

/* The steps that write, which a refusing device answers. */
const char *const kWriteSteps[] = {
    "write a set group",
    "write a set group within one member's limits",
    "edit a cell",
    "type into a cell and leave it",
    "edit a board parameter on the BOARDS page",
    "click or type on the BOARDS page",
    "click or type on the SYSTEM panel",
};

// Wraps the text in double quotes for announcements and findings; quotes inside the text are not
// escaped.
std::string quoted(const QString &text)
{
    return "\"" + text.toStdString() + "\"";
}

/* The field's own widget the operator types into, or clicks (a switch). */
QWidget *fieldOf(KORUHVWidgetItem *e)
{
    // The same widget serves both kinds of field: it is a KORUHVSwitch for switches, while typed
    // fields are found by the QLineEdit somewhere beneath the item.
    return e->getValueFieldWidget();
}

bool isSwitchField(KORUHVWidgetItem *e)
{
    // A field counts as a switch only when its value-field widget itself is a KORUHVSwitch; a
    // switch nested deeper is not seen here.
    return qobject_cast<KORUHVSwitch *>(fieldOf(e)) != nullptr;
}

bool isTypedField(KORUHVWidgetItem *e)
{
    // findChild searches all descendants, so a line edit inside a spin box or any nested editor
    // makes the item a typed field.
    return e->findChild<QLineEdit *>() != nullptr;
}

/* Fields of a panel the operator can change: switches and typed fields. */
QVector<KORUHVWidgetItem *> changeableFields(QWidget *panel)
{
    // An empty result is returned for a null panel, and callers announce "(none)" and change
    // nothing.
    QVector<KORUHVWidgetItem *> out;
    if (!panel)
        return out;
    // A field is kept only when it is not cancelled, has a reference node, is enabled in an
    // enabled panel, its node is not read-only, and it is either a switch or a typed field; a
    // field that is both is kept once.
    for (KORUHVWidgetItem *e : panel->findChildren<KORUHVWidgetItem *>())
        if (!e->isCancelled() && e->getReferenceNode() && e->isEnabled() && panel->isEnabled() &&
            e->getReferenceNode()->getAccessRights() != ACCESS_READ_ONLY &&
            (isSwitchField(e) || isTypedField(e)))
            out.append(e);
    return out;
}

/* Ends typing by a click on another field (which takes the focus). */
void clickElsewhere(QWidget *other)
{
    // The click lands two pixels in from the corner so it falls inside the widget even when the
    // widget is small.
    QTest::mouseClick(other, Qt::LeftButton, {}, QPoint(2, 2));
    // A widget whose focus policy ignores mouse clicks would not take the focus from the click, so
    // the focus is moved by hand with the mouse reason to end the other field's typing in the same
    // way.
    if (QApplication::focusWidget() != other)
        other->setFocus(Qt::MouseFocusReason);
    // Processing events lets the focus change, and whatever the left field does on losing focus,
    // run before the caller checks anything.
    QCoreApplication::processEvents();
}

/* A switch is clicked; a typed field gets a number ended by Return or by a
 * click on another field of the panel. */
void changeField(Walk &walk, const QVector<KORUHVWidgetItem *> &fields, const std::string &where)
{
    // The field is picked before the expected target is set, so the announcement, the expectation
    // and the action all refer to the same node.
    KORUHVWidgetItem *e = walk.pickOf(fields);
    KORUHVNode *n = e->getReferenceNode();
    const std::string what =
        n->getNodeName().toStdString() + " (slot " + std::to_string(n->getBdSlotNr()) + ") " + where;
    // Records the handle that owns the node as the expected target of the writes this change
    // makes, before anything is clicked or typed.
    walk.expected = walk.ownerHandle(n);
    // A switch needs only one click and the step ends there; the typed path below is never reached
    // for switches.
    if (auto *sw = qobject_cast<KORUHVSwitch *>(fieldOf(e))) {
        walk.announce("click the switch " + what + " (shows " + quoted(sw->getCurrentString()) + ")");
        QTest::mouseClick(sw, Qt::LeftButton);
        return;
    }
    // Only other typed fields are candidates for the ending click, because the click is meant to
    // take the focus away from the line edit.
    QVector<KORUHVWidgetItem *> others;
    for (KORUHVWidgetItem *o : fields)
        if (o != e && isTypedField(o))
            others.append(o);
    // Ending by a click is chosen half the time, but only when another typed field exists; with a
    // single typed field the number always ends with Return.
    const bool byClick = !others.isEmpty() && walk.chance(50);
    const int value = walk.pick(3500);
    walk.announce("type " + std::to_string(value) + " into " + what +
                  (byClick ? ", then click another field" : ", Return"));
    QLineEdit *line = e->findChild<QLineEdit *>();
    // The window is activated first so the key events reach a widget in the active window, as they
    // would for an operator.
    activateWindowOf(line);
    line->setFocus();
    // Selecting all the text makes the typed number replace the old value rather than join it.
    line->selectAll();
    QTest::keyClicks(line, QString::number(value));
    if (byClick)
        clickElsewhere(fieldOf(walk.pickOf(others)));
    else
        QTest::keyClick(line, Qt::Key_Return);
}

/* The column's editable shown cells of a table. */
QVector<QTableWidgetItem *> cellsOf(QSubWindow *view, const QString &column)
{
    // Every column whose header text matches and is shown contributes, so two shown columns with
    // the same header both add their cells.
    QVector<QTableWidgetItem *> out;
    QTableWidget *t = view->getTableWidget();
    for (int c = 0; c < t->columnCount(); ++c) {
        // Columns with no header item are skipped, like hidden columns and columns with another
        // header text.
        if (!t->horizontalHeaderItem(c) || t->horizontalHeaderItem(c)->text() != column ||
            t->isColumnHidden(c))
            continue;
        // A cell is kept only when the item exists, its row is shown and its flags allow editing.
        for (int r = 0; r < t->rowCount(); ++r)
            if (t->item(r, c) && !t->isRowHidden(r) && (t->item(r, c)->flags() & Qt::ItemIsEditable))
                out.append(t->item(r, c));
    }
    return out;
}

void closeCellEditor(QTableWidget *table)
{
    // Escape goes to the editor's value field when it has one, else to the editor item itself;
    // with no open editor, only the event processing below happens.
    if (KORUHVWidgetItem *open = openCellEditor(table))
        QTest::keyClick(fieldOf(open) ? fieldOf(open) : open, Qt::Key_Escape);
    // Processing events lets the editor close before the table is used again.
    QCoreApplication::processEvents();
}

// One text to type into a register cell, and whether the register should take it.
struct Typed {
    const char *text;
    // Only when this is true does the cell step expect the text to be written.
    bool word; /* a hexadecimal word a register takes */
};
// The true entries are hexadecimal words; each false entry holds a character or form that is not
// one, such as a non-hex letter, an inner space or a lone minus sign.
const Typed kRegisterTexts[] = {{"0", true},  {"1F", true},    {"abcd", true},  {"FFFF", true},
                                {"g", false}, {"12 3", false}, {"0x1G", false}, {"-", false}};

/* The limits of a set-group member's number, as its system has them. */
float maxOf(Walk &walk, KORUHVNode *n)
{
    // The system that owns the node decides the limit, through the board kind of its init
    // parameter.
    QSystemInterface *s = ownerOf(walk.w, n);
    // A node with no owning system falls back to a limit of 3000.
    return s ? boardKindOf(s->getSysInitParam()).maxV : 3000.f;
}

QVector<KORUHVNode *> liveMembers(Walk &walk, int index)
{
    // An index outside the group list gives an empty result, which the set-group step announces as
    // "no member left".
    QVector<KORUHVNode *> out;
    // The live node set is built once, so each member is checked against the same snapshot.
    const NodeSet live = liveNodes(walk.w);
    const auto groups = walk.w->getGroups();
    // Only members that are live channel parameters are kept; group members of a disconnected
    // system drop out.
    if (index >= 0 && index < groups.size())
        for (KORUHVNode *n : groups[index])
            if (live.count(n) && n->getNodeType() == NODE_CHANNEL_PARAM)
                out.append(n);
    return out;
}

/* Opens one of the dialogs a board change may meet; its name, or empty. */
enum class Open { SetGroup, CreateGroup, Disconnect, Script, TableConfig, CellEditor, Count };

/* A key where the window system sends it: the focused widget of the active
 * window (the window itself when nothing has the focus). */
void keyWhereFocused(Qt::Key key, Qt::KeyboardModifiers mods = {})
{
    // Falls back to the active window when nothing has the focus; with no active window either, no
    // key is sent, but events are still processed.
    QWidget *to = QApplication::focusWidget();
    if (!to)
        to = QApplication::activeWindow();
    if (to)
        QTest::keyClick(to, key, mods);
    QCoreApplication::processEvents();
}

/* After a window mode's shortcut the keys never go to a table the operator
 * cannot see (one behind another tab). */
void keysInSight(Walk &walk, const char *after)
{
    // Climbs from the focused widget through its parents and judges only the first QSubWindow met;
    // with no focus or no such ancestor, nothing is found.
    for (QWidget *w = QApplication::focusWidget(); w; w = w->parentWidget())
        if (auto *view = qobject_cast<QSubWindow *>(w)) {
            if (!viewInSight(view))
                walk.find(std::string("after ") + after + " the keys go to the table of " +
                          describeView(walk, view) + ", which is out of sight");
            // Returns after the first table window, so an outer table window holding the focused
            // one is never judged.
            return;
        }
}

/* What the keyboard step presses on a chosen cell: none of these confirms
 * anything, so no value may change. */
struct KeyPress {
    // The key pressed; combined with mods, it forms the shortcut named by name.
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    const char *name;
};
// Each entry pairs a key with at least one modifier, so none is plain typing; the first four are
// the same Alt+digit shape as the window-mode shortcuts.
const KeyPress kStrayKeys[] = {
    {Qt::Key_1, Qt::AltModifier, "Alt+1"},
    {Qt::Key_2, Qt::AltModifier, "Alt+2"},
    {Qt::Key_3, Qt::AltModifier, "Alt+3"},
    {Qt::Key_4, Qt::AltModifier, "Alt+4"},
    {Qt::Key_5, Qt::ControlModifier, "Ctrl+5"},
    {Qt::Key_Z, Qt::ControlModifier, "Ctrl+Z"},
    {Qt::Key_6, Qt::MetaModifier, "Meta+6"},
    {Qt::Key_Up, Qt::ControlModifier, "Ctrl+Up"},
    {Qt::Key_Space, Qt::ControlModifier, "Ctrl+Space"},
    {Qt::Key_7, Qt::AltModifier | Qt::ShiftModifier, "Alt+Shift+7"},
    {Qt::Key_Return, Qt::ControlModifier, "Ctrl+Return"},
    {Qt::Key_L, Qt::AltModifier, "Alt+L"},
    {Qt::Key_R, Qt::AltModifier, "Alt+R"},
};

} // namespace

// Builds the table once, on the first call, and hands the same vector back every time; each entry
// holds a number, the step name stepNamed matches, a test of whether the step can run now, and its
// action.
const std::vector<Step> &editSteps()
{
    // The static local is initialised once, so the lambdas and step names live as long as the
    // program and pointers from stepNamed stay valid.
    static const std::vector<Step> table = {
        {4, "keys from the whole keyboard on a chosen cell, in a window mode",
         [](Walk &walk) { return !tables(walk).isEmpty(); },
         [](Walk &walk) {
             /* A window mode first, by its shortcut, where the keys go. */
             const int mode = walk.pick(3);
             // The cells are taken before the shortcut, so a window mode that moves the table does
             // not change which cells are chosen from.
             QSubWindow *view = walk.pickOf(tables(walk));
             const QVector<QTableWidgetItem *> cells = editableCells(view);
             QCustomTableWidget *table = view->getTableWidget();
             // The kind indexes the six descriptions below and selects the branch taken after the
             // cell is clicked.
             const int kind = walk.pick(6);
             const char *kinds[] = {"stray keys with Ctrl, Alt or Meta, a click on another cell",
                                    "Escape, then letters and digits typed at the table, Escape",
                                    "the set-value header's menu closed by Escape, digits, Escape",
                                    "digits, Return",
                                    "a right-click on the row header, the keys away and back, 12, Return",
                                    "7, then another window mode's shortcut, Escape"};
             // The note about fewer than two cells is part of the announcement, so the walk log
             // shows why nothing followed the shortcut.
             walk.announce("Alt+" + std::to_string(mode + 1) + ", then on a V0Set cell of the table of " +
                           describeView(walk, view) + ": " + kinds[kind] +
                           (cells.size() < 2 ? " (fewer than two cells: nothing)" : ""));
             // The shortcut is sent where the focus is, so the table's window is activated first
             // to give it the keys.
             activateWindowOf(table);
             keyWhereFocused(Qt::Key(Qt::Key_1 + mode), Qt::AltModifier);
             keysInSight(walk, "the window mode's shortcut");
             // Two cells are needed because the first kind clicks a second cell; a hidden view or
             // a disabled table also ends the step after the shortcut.
             if (cells.size() < 2 || !view->isVisible() || !table->isEnabled())
                 return;
             QTableWidgetItem *cell = walk.pickOf(cells);
             // The second pick may be the same cell as the first; the first kind then clicks the
             // same cell again.
             QTableWidgetItem *other = walk.pickOf(cells);
             KORUHVNode *node = QCustomTableWidget::cellNode(cell);
             // A cell showing a node of no connected system is left alone, as writes to it have no
             // live owner.
             if (!node || !liveNodes(walk.w).count(node))
                 return;
             /* The operator clicks only in a table in sight (its tab first),
              * on the cell where it shows. */
             const std::optional<QPoint> clicked =
                 bringViewInSight(view) ? clickCellInSight(table, cell) : std::nullopt;
             // A cell that cannot be brought into sight is never clicked, so no key reaches a cell
             // the operator could not see.
             if (!clicked) {
                 walk.announce("  the cell is not in sight: nothing");
                 return;
             }
             // Four stray keys are chosen independently, so one shortcut may be pressed more than
             // once.
             if (kind == 0) {
                 for (int i = 0; i < 4; ++i) {
                     const KeyPress &k = kStrayKeys[walk.pick(int(std::size(kStrayKeys)))];
                     walk.announce(std::string("  ") + k.name);
                     keyWhereFocused(k.key, k.mods);
                 }
                 /* The stray keys may have floated or docked the table. */
                 keysInSight(walk, "the stray keys");
                 // table->row(other) is negative once the item no longer belongs to the table, so
                 // a table rebuilt by the stray keys is not clicked.
                 if (!table->isVisible() || !table->isEnabled() || table->row(other) < 0 ||
                     !bringViewInSight(view))
                     return;
                 clickCellInSight(table, other);
                 // The Escape after the click on the other cell closes any editor that click
                 // opened.
                 keyWhereFocused(Qt::Key_Escape);
             } else if (kind == 1) {
                 // Escape first closes any open editor, so the letters and digits after it reach
                 // the table rather than an editor.
                 keyWhereFocused(Qt::Key_Escape);
                 table->setFocus(Qt::OtherFocusReason);
                 for (Qt::Key k : {Qt::Key_A, Qt::Key_1, Qt::Key_C, Qt::Key_0})
                     keyWhereFocused(k);
                 keyWhereFocused(Qt::Key_Escape);
             } else if (kind == 2) {
                 // col stays -1 when no header reads V0Set; with several matching columns, the
                 // last one is used.
                 int col = -1;
                 for (int c = 0; c < table->columnCount(); ++c)
                     if (table->horizontalHeaderItem(c) &&
                         table->horizontalHeaderItem(c)->text() == QLatin1String("V0Set"))
                         col = c;
                 view->handleSelectOffsetSettingModality(QPoint(10, 10), col, 1);
                 // Any menu the call popped up is closed by Escape, so the digits that follow are
                 // typed at the table, not at the menu.
                 if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget()))
                     QTest::keyClick(menu, Qt::Key_Escape);
                 QCoreApplication::processEvents();
                 // Closing the menu can leave another window active, so the table's window is
                 // activated again before typing.
                 activateWindowOf(table);
                 for (Qt::Key k : {Qt::Key_1, Qt::Key_7, Qt::Key_5})
                     keyWhereFocused(k);
                 keyWhereFocused(Qt::Key_Escape);
             } else if (kind == 3) {
                 // This kind confirms 12 with Return, so a write to the node's owner is expected;
                 // the other kinds, except the next one, set no expectation.
                 walk.expected = walk.ownerHandle(node);
                 for (Qt::Key k : {Qt::Key_1, Qt::Key_2})
                     keyWhereFocused(k);
                 keyWhereFocused(Qt::Key_Return);
                 keyWhereFocused(Qt::Key_Escape);
             } else if (kind == 4) {
                 /* A header with no menu, and the keys handed back to the
                  * field without its text selected: 12 replaces the value. */
                 QWidget *port = table->verticalHeader()->viewport();
                 // The point is the middle of the row header, at the height of the clicked cell,
                 // so the right-click hits that cell's row header.
                 const QPoint at(port->width() / 2, clicked->y());
                 QTest::mousePress(port, Qt::RightButton, {}, at);
                 // The context menu event is delivered by hand between the press and the release,
                 // as a real right-click would deliver it.
                 QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, port->mapToGlobal(at));
                 QApplication::sendEvent(port, &menuEvent);
                 QTest::mouseRelease(port, Qt::RightButton, {}, at);
                 // Focus is taken away and given back, so the field gets a fresh focus-in, as when
                 // the operator returns to it.
                 if (QWidget *f = QApplication::focusWidget()) {
                     f->clearFocus();
                     f->setFocus(Qt::OtherFocusReason);
                     QLineEdit *line = qobject_cast<QLineEdit *>(f);
                     if (!line)
                         line = f->findChild<QLineEdit *>();
                     if (line) {
                         // With no selection and the cursor at the start, a field that kept its
                         // old text would put 12 in front of the old digits; the check below
                         // catches a written value other than the one wanted.
                         line->deselect();
                         line->setCursorPosition(0);
                     }
                 }
                 walk.expected = walk.ownerHandle(node);
                 /* In offset entry the 12 typed is added to the value held. */
                 const float want = table->property("Offset_V").toBool()
                                        ? 12.f + node->getNodeValue().KORUHVGetValue().toFloat()
                                        : 12.f;
                 for (Qt::Key k : {Qt::Key_1, Qt::Key_2})
                     keyWhereFocused(k);
                 keyWhereFocused(Qt::Key_Return);
                 keyWhereFocused(Qt::Key_Escape);
                 // Only KORUHV_SetChParam calls with a four-byte value are compared, read as a
                 // float against the wanted value.
                 for (const fakehv::Call &c : fakehv::calls())
                     if (c.function == "KORUHV_SetChParam" && c.value.bytes.size() == 4 &&
                         c.value.asF32() != want)
                         walk.find("typed 12 after a right-click on a row header, written " +
                                   std::to_string(c.value.asF32()) + " (merged with the old value)");
             } else {
                 /* Changing the window mode is no confirmation: nothing is
                  * written, and the keys go on to a window. */
                 keyWhereFocused(Qt::Key_7);
                 // (mode + 1) % 3 takes the next of the three modes, wrapping around; after Alt+3
                 // (mode 2) it presses Alt+1.
                 keyWhereFocused(Qt::Key(Qt::Key_1 + (mode + 1) % 3), Qt::AltModifier);
                 // After the mode changes, some window must still be active to take the keys, or a
                 // finding is recorded.
                 if (!QApplication::activeWindow())
                     walk.find("no window takes the keys after the window mode changed");
                 keysInSight(walk, "another window mode's shortcut");
                 keyWhereFocused(Qt::Key_Escape);
             }
         }},
        {2, "the devices refuse the writes of the next step",
         [](Walk &walk) { return !walk.panelSystems().isEmpty(); },
         [](Walk &walk) {
             // Only write steps that can run in the current state are gathered, so the refusal
             // always applies to a step that then runs.
             QVector<const Step *> writers;
             for (const char *name : kWriteSteps)
                 if (const Step *s = stepNamed(name); s && s->possible(walk))
                     writers.append(s);
             // Half the time the devices refuse with code 5, otherwise they time out with code 3.
             const int code = walk.chance(50) ? 5 : 3;
             walk.announce("the devices answer every write with code " + std::to_string(code) +
                           (code == 5 ? " (refused)" : " (timeout)") +
                           (writers.isEmpty() ? ": no write step" : ""));
             // With no write step possible, refusal is never switched on, so no later step
             // inherits it.
             if (writers.isEmpty())
                 return;
             walk.refuseWrites(code);
             // The refusal is set before the chosen write step runs, so every write of that step
             // meets it.
             walk.pickOf(writers)->act(walk);
         }},
        {2, "create an on/off set group", [](Walk &walk) { return !groupCandidates(walk).isEmpty(); },
         [](Walk &walk) {
             // The counter is raised before use, so the first group made in a walk is P1.
             const QString name = QStringLiteral("P%1").arg(++walk.groupCounter);
             // Or-ing in 1 makes the selection odd, so the selection mask is never zero and its
             // lowest bit is always set.
             const unsigned selection = walk.rng() | 1u;
             walk.announce("create set group " + name.toStdString() + " of Pw");
             // The group count is taken before creation, so a dialog that creates nothing leaves
             // knownGroups unchanged.
             const int before = int(walk.w->getGroups().size());
             createGroup(walk, name, selection, QStringLiteral("Pw"));
             if (walk.w->getGroups().size() > before)
                 walk.knownGroups << name;
         }},
        {3, "write a set group within one member's limits",
         [](Walk &walk) { return !walk.knownGroups.isEmpty(); },
         [](Walk &walk) {
             // The same index picks the menu action and, in liveMembers, the group whose members
             // are checked.
             const int i = walk.pick(int(walk.w->getUi()->menuViewGroups->actions().size()));
             // QList::value returns null for an index outside the list, which the next check
             // announces instead of triggering.
             QAction *a = walk.w->getUi()->menuViewGroups->actions().value(i);
             const QVector<KORUHVNode *> members = liveMembers(walk, i);
             if (!a || members.isEmpty()) {
                 walk.announce("write set group " + std::to_string(i + 1) + " (no member left)");
                 return;
             }
             // The first member decides whether the value is on/off or a number for the whole
             // group.
             const bool onOff = members.first()->getDataType() == DATA_ONOFF;
             // lo starts above any limit and hi at zero, so after the loop they are the narrowest
             // and widest member limits.
             float lo = 1e9f, hi = 0;
             for (KORUHVNode *n : members)
                 lo = std::min(lo, maxOf(walk, n)), hi = std::max(hi, maxOf(walk, n));
             /* Inside the widest member's limits, outside the narrowest's when they differ. */
             const int value = lo < hi ? int(lo) + 1 + walk.pick(int(hi - lo)) : walk.pick(int(hi) + 1);
             // state selects on (1) or off (0) for an on/off group and is unused for a number.
             const int state = walk.pick(2);
             walk.announce("set group " + a->text().toStdString() + ": " +
                           (onOff ? std::string(state ? "on" : "off") : std::to_string(value)) + ", OK" +
                           (lo < hi ? " (members take at most " + std::to_string(int(lo)) + " or " +
                                          std::to_string(int(hi)) + ")"
                                    : ""));
             // Every member's owner handle is expected to be written before the dialog opens.
             walk.expected = groupMemberHandles(walk, i);
             a->trigger();
             // The guarded pointer goes null if the dialog is deleted, which the report check
             // after OK relies on.
             QPointer<QSetGroupValueDialog> d =
                 qobject_cast<QSetGroupValueDialog *>(walk.w->customizationsController()->lastDialog());
             if (!d || !d->editor())
                 return;
             walk.driving = d.data();
             d->show();
             if (auto *combo = d->editor()->findChild<QComboBox *>()) {
                 // Index 0 is taken as on and 1 as off when the combo has two or more entries; a
                 // single entry is always index 0.
                 combo->setCurrentIndex(combo->count() > 1 ? (state ? 0 : 1) : 0);
             } else if (auto *sw = qobject_cast<KORUHVSwitch *>(d->editor()->getValueFieldWidget())) {
                 // The switch is clicked only when it does not already show the wanted state.
                 if (sw->isChecked() != bool(state))
                     QTest::mouseClick(sw, Qt::LeftButton);
             } else if (auto *spin = d->editor()->findChild<QAbstractSpinBox *>()) {
                 // Selecting all makes the typed value replace the spin box's text.
                 spin->selectAll();
                 QTest::keyClicks(spin, QString::number(value));
             }
             QTest::mouseClick(d->buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
             // The dialog counts as reporting only if it is still alive and visible with its write
             // report shown.
             const bool reported = d && d->isVisible() && d->writeReport()->isVisible();
             // The check is skipped for on/off groups, for values the narrowest member takes, and
             // while writes are refused, where a report for other reasons is expected.
             if (!onOff && value > lo && walk.refusedStep == 0 && !reported)
                 walk.find("set group " + a->text().toStdString() + " took " + std::to_string(value) +
                           " for members that take at most " + std::to_string(int(lo)) +
                           " without saying which were not written");
             readReportAndClose(walk, d);
         }},
        {3, "click or type on the BOARDS page", [](Walk &walk) { return !displays(walk).isEmpty(); },
         [](Walk &walk) {
             QSystemInterface *s = walk.pickOf(displays(walk));
             // While a script runs the box is off, so no field is touched.
             if (boxOff(s)) {
                 walk.announce("change a field on the BOARDS page of " + describe(s) +
                               " (its box is off while a script runs: nothing)");
                 return;
             }
             // showBoardsPage supplies the panel, and changeableFields returns nothing when that
             // panel is null.
             const QVector<KORUHVWidgetItem *> fields = changeableFields(showBoardsPage(walk, s));
             if (fields.isEmpty()) {
                 walk.announce("change a field on the BOARDS page of " + describe(s) + " (none)");
                 return;
             }
             // The description passed on ends the announcement and names the page and system in
             // the finding text.
             changeField(walk, fields, "on the BOARDS page of " + describe(s));
         }},
        {3, "click or type on the SYSTEM panel", [](Walk &walk) { return !walk.panelSystems().isEmpty(); },
         [](Walk &walk) {
             QSystemInterface *s = walk.pickOf(walk.panelSystems());
             // Only enabled, writable switches and typed fields of the system's info panel are
             // candidates.
             const QVector<KORUHVWidgetItem *> fields = changeableFields(s->getSystemInfoWidget());
             if (fields.isEmpty()) {
                 walk.announce("change a field on the SYSTEM panel of " + describe(s) + " (none)");
                 return;
             }
             changeField(walk, fields, "on the SYSTEM panel of " + describe(s));
         }},
        {4, "type into a cell and leave it", [](Walk &walk) { return !tables(walk).isEmpty(); },
         [](Walk &walk) {
             QSubWindow *view = walk.pickOf(tables(walk));
             // Half the time a register (TripInt) cell is typed into, otherwise a V0Set cell.
             const bool reg = walk.chance(50);
             const QVector<QTableWidgetItem *> cells =
                 cellsOf(view, reg ? QStringLiteral("TripInt") : QStringLiteral("V0Set"));
             const std::string where = " in the table of " + describeView(walk, view);
             // Two cells are needed, one to type into and a different one to click when leaving.
             if (cells.size() < 2) {
                 walk.announce(std::string("type into a ") + (reg ? "register" : "V0Set") + " cell" + where +
                               " (too few editable)");
                 return;
             }
             QTableWidgetItem *cell = walk.pickOf(cells);
             KORUHVNode *node = cellNode(cell);
             if (!node || !liveNodes(walk.w).count(node)) {
                 walk.announce("a cell" + where + " shows a node of no connected system: not edited");
                 return;
             }
             const Typed typed =
                 reg ? kRegisterTexts[walk.pick(int(std::size(kRegisterTexts)))] : Typed{nullptr, true};
             const QString text = reg ? QLatin1String(typed.text) : QString::number(walk.pick(3500));
             const bool byClick = walk.chance(50);
             QTableWidgetItem *other = cell;
             // Picks again until the other cell differs from the edited one; at least two cells
             // exist, so a different one is there.
             while (other == cell)
                 other = walk.pickOf(cells);
             QCustomTableWidget *table = view->getTableWidget();
             walk.announce("type " + quoted(text) + " into " + node->getNodeName().toStdString() + " of " +
                           node->getChName().toStdString() + " " + node->getSysName().toStdString() + where +
                           (byClick ? ", then click the cell of " + cellNode(other)->getChName().toStdString()
                                    : std::string(", Return")));
             // Clearing the selection and setting the current item makes the edit start on exactly
             // this cell.
             table->clearSelection();
             table->setCurrentItem(cell);
             table->editItem(cell);
             // The guarded pointer lets the checks after Return see an editor that closed and was
             // deleted.
             QPointer<KORUHVWidgetItem> editor = openCellEditor(table);
             if (!editor)
                 return;
             /* In offset entry the number typed is added to the set value, and
              * only Return enters it; the sum must lie within the limits. */
             const bool offset = !reg && table->property("Offset_V").toBool();
             // Example: in offset entry with a held value of 100, typing 250 enters 350, and that
             // sum is compared with the editor's limits.
             const double entered =
                 offset ? double(text.toFloat() + node->getNodeValue().KORUHVGetValue().toFloat())
                        : text.toDouble();
             // A register text fits only when it is a hexadecimal word; a number fits only when it
             // lies within the editor's limits and, in offset entry, was ended by Return.
             const bool fits = reg ? typed.word
                                   : entered >= editor->lowerLimit() && entered <= editor->upperLimit() &&
                                         !(offset && byClick);
             // A write is expected only for input that fits, so refused input that is written
             // anyway is seen as unexpected.
             if (fits)
                 walk.expected = walk.ownerHandle(node);
             QWidget *field = fieldOf(editor);
             if (auto *line = qobject_cast<QLineEdit *>(field))
                 line->selectAll();
             else if (auto *spin = qobject_cast<QAbstractSpinBox *>(field))
                 spin->selectAll();
             QTest::keyClicks(field, text);
             // The index is taken before the click, because the delegate reports dropped input by
             // the cell's index.
             const QModelIndex index = table->model()->index(table->row(cell), table->column(cell));
             auto *delegate = qobject_cast<QCustomTableWidgetDelegate *>(table->itemDelegate());
             // Return path: input that does not fit must keep a refusing editor with a reason
             // shown.
             if (!byClick) {
                 QTest::keyClick(field, Qt::Key_Return);
                 walk.settle();
                 if (!fits && (!editor || !editor->isInputRefused() || editor->refusalReason().isEmpty()))
                     walk.find("the refused " + quoted(text) +
                               " did not stay in a red editor with the reason");
                 closeCellEditor(table);
                 return;
             }
             // The click lands at the middle of the other cell, which ends the edit by moving to
             // that cell.
             QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(other).center());
             walk.settle();
             // While writes are refused the dropped-input check is skipped; otherwise input that
             // does not fit must leave a note on the delegate for the cell.
             if (!fits && walk.refusedStep == 0 && delegate && delegate->droppedInputAt(index).isEmpty())
                 walk.find("the cell left with " + quoted(text) + " does not say it was not written");
             // Any editor the click opened on the other cell is closed before the step ends.
             closeCellEditor(table);
         }},
        {3, "a crate board inserted or pulled with a dialog open",
         [](Walk &walk) { return !crates(walk).isEmpty(); },
         [](Walk &walk) {
             QSystemInterface *crate = walk.pickOf(crates(walk));
             fakehv::System &script = fakehv::system(crate->getSystemHandle());
             QVector<int> free, used;
             // Six slots are scanned; a slot whose board has no channels counts as free, any other
             // as used.
             for (int slot = 0; slot < 6; ++slot)
                 (script.crate[size_t(slot)].channelCount == 0 ? free : used).append(slot);
             // Fewer than two used slots forces an insert; as there are six slots, at least five
             // are then free. With no free slot, a board is always pulled.
             const bool insert = used.size() < 2 || (!free.isEmpty() && walk.chance(50));
             const int slot = insert ? walk.pickOf(free) : walk.pickOf(used);
             // The dialog kind indexes the names below and is drawn from the enumerators before
             // Count.
             const auto kind = static_cast<Open>(walk.pick(int(Open::Count)));
             const char *names[] = {"the set-group value dialog", "the create-group dialog",
                                    "the disconnect dialog",      "the script dialog",
                                    "the table configuration",    "a cell editor"};
             // Disconnect candidates are shown W38XX systems with more than one child under their
             // system node that are not lost.
             QVector<QSystemInterface *> w38xx;
             for (QSystemInterface *s : displays(walk))
                 if (s->getSysType() == KORUHV_SYSTYPE_W38XX && s->getSystemNode() &&
                     s->getSystemNode()->getChildren().size() > 1 && !Walk::lost(s))
                     w38xx.append(s);
             // With no known group, -1 makes the set-group kind open nothing.
             const int group = walk.knownGroups.isEmpty() ? -1 : walk.pick(int(walk.knownGroups.size()));
             walk.announce(std::string("open ") + names[int(kind)] + ", then " +
                           (insert ? "insert a board into" : "pull the board of") + " slot " +
                           std::to_string(slot) + " of " + describe(crate));
             QPointer<QWidget> d;
             QSubWindow *view = nullptr;
             if (kind == Open::SetGroup && group >= 0) {
                 if (QAction *a = walk.w->getUi()->menuViewGroups->actions().value(group))
                     a->trigger();
                 // The dialog is found as the last one the customizations controller made, as in
                 // the set-group step.
                 d = walk.w->customizationsController()->lastDialog();
             } else if (kind == Open::CreateGroup) {
                 walk.w->getUi()->menuCreateGroup->trigger();
                 d = walk.w->customizationsController()->lastDialog();
             } else if (kind == Open::Disconnect && !w38xx.isEmpty()) {
                 clickDisconnect(walk.pickOf(w38xx));
                 d = openDisconnectDialog(walk).data();
             } else if (kind == Open::Script) {
                 crate->getSystemInfoWidget()->scriptingClicked();
                 d = scriptDialogOf(crate);
                 // If the script dialog is not found through the crate, the visible script dialog
                 // not yet tagged is taken; a tagged one belongs to another system.
                 if (!d)
                     for (QWidget *top : QApplication::topLevelWidgets())
                         if (auto *x = qobject_cast<QScriptDialog *>(top);
                             x && x->isVisible() && !x->property("opseqSystem").isValid()) {
                             // Tagging with the crate's serial keeps a later search from taking
                             // this dialog for another system.
                             x->setProperty("opseqSystem", QVariant::fromValue(crate->getSerial()));
                             d = x;
                         }
             } else if (kind == Open::TableConfig) {
                 walk.w->createConfigureTableDialog(crate->getWidgetIndex());
                 d = walk.w->customizationsController()->lastDialog();
             } else if (kind == Open::CellEditor && crate->getSystemSubwinWidget()) {
                 view = crate->getSystemSubwinWidget();
                 const QVector<QTableWidgetItem *> cells = cellsOf(view, QStringLiteral("V0Set"));
                 if (!cells.isEmpty()) {
                     QTableWidgetItem *cell = walk.pickOf(cells);
                     view->getTableWidget()->setCurrentItem(cell);
                     view->getTableWidget()->editItem(cell);
                     if (KORUHVWidgetItem *e = openCellEditor(view->getTableWidget())) {
                         if (auto *spin = qobject_cast<QAbstractSpinBox *>(fieldOf(e)))
                             spin->selectAll();
                         // A value from 1 upward is typed but never confirmed, so the board change
                         // meets an editor with pending text.
                         QTest::keyClicks(fieldOf(e), QString::number(1 + walk.pick(900)));
                         d = e;
                     }
                 }
             }
             // The dialog or editor, or null, is what the walk drives during the change.
             walk.driving = d.data();
             // Dialogs made but not shown are shown, so the board change meets an open window.
             if (d && !d->isVisible())
                 d->show();
             if (!d)
                 walk.announce("  (that dialog cannot open now: the board change alone)");
             // The count of boxes before the change shows later whether the change raised a box.
             const size_t told = walk.boxes.size();
             if (insert)
                 addBoard(script, static_cast<unsigned short>(slot), "HB3001", 100u + unsigned(slot),
                          boardKindOf(crate->getSysInitParam()));
             else
                 script.crate[size_t(slot)] = fakehv::Board{};
             // The live-insertion event makes the application re-read the changed crate while the
             // dialog is open.
             walk.w->handleEventLiveInsertion(crate, true, true, crate->getSerial());
             QCoreApplication::processEvents();
             walk.readBoxesLeftOpen();
             forgetEmptiedGroups(walk);
             // With no dialog, or for a cell editor, the step ends here; the editor is closed only
             // while the crate is still listed.
             if (!d || kind == Open::CellEditor) {
                 if (view && crates(walk).contains(crate))
                     closeCellEditor(view->getTableWidget());
                 return;
             }
             if (!d->isVisible()) {
                 // A dialog other than the script dialog closed by the change must be explained by
                 // at least one new box.
                 if (walk.boxes.size() == told && kind != Open::Script)
                     walk.find(std::string(names[int(kind)]) +
                               " closed with the board change, no box said why");
                 return;
             }
             // Each still-open dialog is ended its own way: Cancel for disconnect, a close for the
             // script dialog, OK for the others.
             walk.announce(std::string("  ") + names[int(kind)] + " still open: " +
                           (kind == Open::Disconnect ? "Cancel"
                            : kind == Open::Script   ? "closed"
                                                     : "OK"));
             if (auto *v = qobject_cast<QSetGroupValueDialog *>(d.data())) {
                 // The group is taken from the dialog itself, so members are expected from the
                 // group it actually shows.
                 walk.expected = groupMemberHandles(walk, v->getGroupIndex());
                 QTest::mouseClick(v->buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
                 readReportAndClose(walk, v);
             } else if (auto *c = qobject_cast<QCreateSetGroupsDialog *>(d.data())) {
                 c->close();
             } else if (auto *x = qobject_cast<QDisconnectDialog *>(d.data())) {
                 answerDisconnectDialog(x, -1);
             } else if (auto *sd = qobject_cast<QScriptDialog *>(d.data())) {
                 // A running script is left alone; only an idle script dialog is closed.
                 if (!sd->isRunning())
                     sd->close();
             } else if (auto *box = d->findChild<QDialogButtonBox *>();
                        box && box->button(QDialogButtonBox::Ok)) {
                 // A dialog with an OK button, such as the table configuration, is confirmed by
                 // it; one without an OK button is left open.
                 box->button(QDialogButtonBox::Ok)->click();
             }
         }},
    };
    // The same vector is returned on every call, so step pointers taken from it stay valid.
    return table;
}

} // namespace opseq
