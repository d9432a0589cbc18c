/* A seeded random walk of operator steps over the real main window and the
 * fake wrapper: systems come and go (crates, a rack supply, a desktop
 * module, W38XX boards on two bridges), boards are inserted and pulled,
 * event streams are lost, the custom view, set groups, cells, the system
 * panel's commands and dialogs, scripts and saved customizations are used,
 * dialogs stay open across disconnections; the devices behind the systems
 * send readings, die, stop or restart, and strangers connect to the event
 * server (operator_sequence_devices.h). After every step the invariants of
 * operator_sequence_checks.h and operator_sequence_devices.h must hold.
 *
 * A failing walk names its seed and its numbered steps; every step is
 * printed (flushed) before it runs, so a sanitizer abort shows it too.
 *   KORU_OPSEQ_SEED=n [KORU_OPSEQ_STEPS=k]  one walk of that seed (replay)
 *   KORU_OPSEQ_MINUTES=m                    fresh seeds until the time is up,
 *                                           each in a process of its own
 *   KORU_OPSEQ_KNOWN=2,3                    development only: findings of the
 *       listed known faults are named once, at their first step, and the
 *       walk goes on (the fixed seeds check everything without it). */
#include "KORUHVConfig.h"
#include "operator_sequence_walk.h"

#include <QProcess>

#include <set>

namespace opseq {

/* ------------------------------------------------------------ the step table */

static void afterDisconnection(Walk &walk)
{
    // Lets the disconnection's events settle first; groups emptied by it are forgotten only
    // afterwards.
    walk.settle();
    forgetEmptiedGroups(walk);
}

// Appends the edit, wizard and device step tables, in that order, after the given table. The
// result is the one table the walk draws from.
static std::vector<Step> withEditSteps(std::vector<Step> table)
{
    const std::vector<Step> &more = editSteps();
    table.insert(table.end(), more.begin(), more.end());
    const std::vector<Step> &wizard = wizardSteps();
    table.insert(table.end(), wizard.begin(), wizard.end());
    const std::vector<Step> &devices = deviceSteps();
    table.insert(table.end(), devices.begin(), devices.end());
    return table;
}

const std::vector<Step> &steps()
{
    // Each entry is a number, a name, a test of whether the step can run now, and the step itself.
    // The table is built once, on first call.
    static const std::vector<Step> table = withEditSteps({
        {6, "connect a crate, the rack supply or the desktop module",
         [](Walk &walk) { return !connectable(walk, false).isEmpty(); },
         [](Walk &walk) { connectOffer(walk, walk.pickOf(connectable(walk, false))); }},
        {10, "connect a W38XX board", [](Walk &walk) { return !connectable(walk, true).isEmpty(); },
         [](Walk &walk) { connectOffer(walk, walk.pickOf(connectable(walk, true))); }},
        {7, "disconnect by the system box", [](Walk &walk) { return !displays(walk).isEmpty(); },
         [](Walk &walk) {
             disconnectByBox(walk, walk.pickOf(displays(walk)), "");
             afterDisconnection(walk);
         }},
        {3, "live board insertion", [](Walk &walk) { return !crates(walk).isEmpty(); },
         [](Walk &walk) {
             // Slots whose fake board has no channels are free; a crate with none free is
             // announced and left as it is.
             QSystemInterface *s = walk.pickOf(crates(walk));
             fakehv::System &script = fakehv::system(s->getSystemHandle());
             QVector<int> free;
             for (int slot = 0; slot < 6; ++slot)
                 if (script.crate[size_t(slot)].channelCount == 0)
                     free.append(slot);
             if (free.isEmpty()) {
                 walk.announce("live insertion on " + describe(s) + " (no slot free: nothing)");
                 return;
             }
             const int slot = walk.pickOf(free);
             walk.announce("insert a board into slot " + std::to_string(slot) + " of " + describe(s));
             // The new board's serial is 100 + slot (slot 4 gives 104). handleEventLiveInsertion
             // then lets the window see it as it would on a live-insertion event.
             addBoard(script, static_cast<unsigned short>(slot), "HB3001", 100u + unsigned(slot),
                      boardKindOf(s->getSysInitParam()));
             walk.w->handleEventLiveInsertion(s, true, true, s->getSerial());
         }},
        {3, "live board removal", [](Walk &walk) { return !crates(walk).isEmpty(); },
         [](Walk &walk) {
             QSystemInterface *s = walk.pickOf(crates(walk));
             fakehv::System &script = fakehv::system(s->getSystemHandle());
             QVector<int> used;
             for (int slot = 0; slot < 6; ++slot)
                 if (script.crate[size_t(slot)].channelCount != 0)
                     used.append(slot);
             // Fewer than two used slots means the crate is down to its last board, which is never
             // pulled.
             if (used.size() < 2) {
                 walk.announce("live removal on " + describe(s) + " (last board: kept)");
                 return;
             }
             const int slot = walk.pickOf(used);
             walk.announce("pull the board of slot " + std::to_string(slot) + " of " + describe(s));
             // An empty Board stands for a pulled one. Groups left without members are then
             // forgotten.
             script.crate[size_t(slot)] = fakehv::Board{};
             walk.w->handleEventLiveInsertion(s, true, true, s->getSerial());
             forgetEmptiedGroups(walk);
         }},
        {2, "exchange a board within one poll", [](Walk &walk) { return !crates(walk).isEmpty(); },
         [](Walk &walk) {
             QSystemInterface *s = walk.pickOf(crates(walk));
             fakehv::System &script = fakehv::system(s->getSystemHandle());
             QVector<int> used;
             for (int slot = 0; slot < 6; ++slot)
                 if (script.crate[size_t(slot)].channelCount != 0)
                     used.append(slot);
             const int slot = walk.pickOf(used);
             /* Another board: one of the same model and serial would be
              * the same board, which nobody could tell was taken out. */
             uint32_t serial = 200u + unsigned(walk.pick(1000));
             if (serial == script.crate[size_t(slot)].serial)
                 serial = serial == 1199u ? 200u : serial + 1u;
             walk.announce("exchange the board of slot " + std::to_string(slot) + " of " + describe(s) +
                           " for another (serial " + std::to_string(serial) + ") within one poll");
             // The old board is cleared before the new HB3004 is added, so the slot holds only the
             // new one. Both happen before the window is told, making the exchange fall within one
             // poll.
             script.crate[size_t(slot)] = fakehv::Board{};
             fakehv::Board &b = addBoard(script, static_cast<unsigned short>(slot), "HB3004", serial,
                                         boardKindOf(s->getSysInitParam()));
             b.channels[1].find("V0Set")->value = fakehv::Raw::f32(float(1 + walk.pick(900)));
             walk.w->handleEventLiveInsertion(s, true, true, s->getSerial());
             forgetEmptiedGroups(walk);
         }},
        {2, "lose a system's event stream", [](Walk &walk) { return !walk.panelSystems().isEmpty(); },
         [](Walk &walk) {
             QSystemInterface *s = walk.pickOf(walk.panelSystems());
             /* The library ends the stream (a batch it cannot read) while
              * the device's connection is still open; without a device the
              * loss is reported as the reader would. */
             Device *d = walk.devices ? walk.devices->find(s->getSerial()) : nullptr;
             walk.announce("the event stream of " + describe(s) + " is lost" +
                           (d ? " (the library finds a batch it cannot read)" : ""));
             // With a device, its stream is failed at this step's number. Without one, the window
             // receives the disconnection signal with KORUHV_ERR_NO_EVENT_READER directly.
             if (d)
                 walk.devices->failStream(*d, walk.stepNo);
             else
                 walk.w->emitSystemDisconnected(s, KORUHV_ERR_NO_EVENT_READER, s->getSerial());
         }},
        {3, "build the custom view",
         [](Walk &walk) { return walk.w->hasCustomView() < 0 && !walk.panelSystems().isEmpty(); },
         [](Walk &walk) {
             walk.announce("build the custom view of every channel");
             // Every channel and parameter of each main-interface system is enabled for the view,
             // so the view takes all of them.
             for (QSystemInterface *s : walk.systems())
                 if (s->getIsMainInterface() && s->getSystemNode())
                     for (KORUHVNode *b : s->getSystemNode()->getChildren())
                         for (KORUHVNode *ch : b->getChildren()) {
                             ch->setEnabledInCustomView(true);
                             for (KORUHVNode *p : ch->getParameters())
                                 p->setEnabledInCustomView(true);
                         }
             // When the menu leaves no custom view (hasCustomView() still below 0), the creation
             // dialog's callback is called directly.
             walk.w->getUi()->menuCustomView->trigger();
             if (walk.w->hasCustomView() < 0)
                 walk.w->customViewCreationDialogCallback();
         }},
        {2, "reconfigure the custom view", [](Walk &walk) { return walk.customView() != nullptr; },
         [](Walk &walk) {
             // Only channels of the panel systems' own boards are candidates. A channel is shown
             // or hidden with even chances, then the view dialog's callback applies the change.
             QVector<KORUHVNode *> channels;
             for (QSystemInterface *s : walk.panelSystems())
                 for (KORUHVNode *b : opseq::ownBoards(s))
                     for (KORUHVNode *ch : b->getChildren())
                         channels.append(ch);
             if (channels.isEmpty()) {
                 walk.announce("reconfigure the custom view (no channel)");
                 return;
             }
             KORUHVNode *ch = walk.pickOf(channels);
             const bool on = walk.chance(50);
             walk.announce("reconfigure the custom view: " + ch->getNodeName().toStdString() + " of " +
                           ch->getSysName().toStdString() + (on ? " shown" : " hidden"));
             ch->setEnabledInCustomView(on);
             walk.w->customViewDialogCallback();
         }},
        {2, "delete the custom view", [](Walk &walk) { return walk.customView() != nullptr; },
         [](Walk &walk) {
             walk.announce("delete the custom view by its box");
             // The custom view is removed the way an operator would, by its box's disconnect
             // button.
             clickDisconnect(walk.customView());
         }},
        {3, "create a set group", [](Walk &walk) { return !groupCandidates(walk).isEmpty(); },
         [](Walk &walk) {
             // In about 30 of 100 draws, when any group is known, the last known name is reused
             // with every channel selected (0xffffffff). Otherwise a new name G<n> takes a random
             // selection with its lowest bit forced on, so it is never empty.
             const bool same = !walk.knownGroups.isEmpty() && walk.chance(30);
             const QString name =
                 same ? walk.knownGroups.last() : QStringLiteral("G%1").arg(++walk.groupCounter);
             const unsigned selection = same ? 0xffffffffu : (walk.rng() | 1u);
             walk.announce("create set group " + name.toStdString() + (same ? " of every channel" : ""));
             const int before = int(walk.w->getGroups().size());
             createGroup(walk, name, selection);
             // The name is recorded only when the window's group count grew, so a creation that
             // added nothing leaves knownGroups unchanged.
             if (walk.w->getGroups().size() > before)
                 walk.knownGroups << name;
         }},
        {3, "write a set group", [](Walk &walk) { return !walk.knownGroups.isEmpty(); },
         [](Walk &walk) {
             // The index is drawn over the menu's actions. QList::value gives null for an index
             // past the end, which is announced as "?" and ends the step.
             const int i = walk.pick(int(walk.w->getUi()->menuViewGroups->actions().size()));
             QAction *a = walk.w->getUi()->menuViewGroups->actions().value(i);
             const int value = 100 + walk.pick(2000);
             walk.announce("write " + std::to_string(value) + " to set group " +
                           (a ? a->text().toStdString() : std::string("?")));
             if (!a)
                 return;
             // Filled with the group's member handles before the trigger, so it is in place for
             // the writes that the OK causes.
             walk.expected = groupMemberHandles(walk, i);
             a->trigger();
             QPointer<QSetGroupValueDialog> d =
                 qobject_cast<QSetGroupValueDialog *>(walk.w->customizationsController()->lastDialog());
             if (!d)
                 return;
             // Marks the dialog as handled by this step. selectAll makes the typed digits replace
             // the spin box's old text.
             walk.driving = d.data();
             d->show();
             if (auto *spin = d->editor() ? d->editor()->findChild<QDoubleSpinBox *>() : nullptr) {
                 spin->selectAll();
                 QTest::keyClicks(spin, QString::number(value));
             }
             QTest::mouseClick(d->buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
             readReportAndClose(walk, d);
         }},
        {2, "delete a set group", [](Walk &walk) { return !walk.knownGroups.isEmpty(); },
         [](Walk &walk) {
             // The same index is used for the window's groups and for knownGroups, so both lists
             // lose the same entry.
             const int i = walk.pick(int(walk.knownGroups.size()));
             walk.announce("delete set group " + std::to_string(i + 1) + " (" +
                           walk.knownGroups[i].toStdString() + ")");
             walk.w->deleteGroupCallback(i);
             walk.knownGroups.removeAt(i);
         }},
        {6, "edit a cell", [](Walk &walk) { return !tables(walk).isEmpty(); },
         [](Walk &walk) {
             QSubWindow *view = walk.pickOf(tables(walk));
             const QVector<QTableWidgetItem *> cells = editableCells(view);
             if (cells.isEmpty()) {
                 walk.announce("edit a cell (none editable in the shown table)");
                 return;
             }
             // In about 30 of 100 draws the edit ends with Escape, which leaves nothing expected;
             // Return does.
             QTableWidgetItem *cell = walk.pickOf(cells);
             const bool escape = walk.chance(30);
             const int value = 1 + walk.pick(2500);
             QCustomTableWidget *table = view->getTableWidget();
             /* A mirror's node is read only when it is of a connected system. */
             auto *mirror = dynamic_cast<KORUHVMirrorNode *>(cell);
             // A mirror cell edits the node it refers to. Cells whose node belongs to no connected
             // system are skipped.
             KORUHVNode *node = mirror ? mirror->getReferenceNode() : dynamic_cast<KORUHVNode *>(cell);
             if (node && !liveNodes(walk.w).count(node)) {
                 walk.announce("a V0Set cell of the table of " + describeView(walk, view) +
                               " shows a node of no connected system: not edited");
                 return;
             }
             walk.announce("type " + std::to_string(value) + " into V0Set of " +
                           (node ? node->getChName().toStdString() + " " + node->getSysName().toStdString()
                                 : std::string("?")) +
                           " in the table of " + describeView(walk, view) +
                           (table->property("Offset_V").toBool() ? " as an offset" : "") +
                           (escape ? ", Escape" : ", Return"));
             // Selection cleared, cell made current, then edited, so the editor that
             // openCellEditor finds belongs to this cell.
             table->clearSelection();
             table->setCurrentItem(cell);
             table->editItem(cell);
             KORUHVWidgetItem *editor = openCellEditor(table);
             if (!editor)
                 return;
             if (!escape && node)
                 walk.expected = walk.ownerHandle(node);
             typeInto(editor, QString::number(value), escape ? Qt::Key_Escape : Qt::Key_Return);
         }},
        {2, "switch a table's V0Set entry between offset and absolute",
         [](Walk &walk) { return !tables(walk).isEmpty(); },
         [](Walk &walk) {
             QSubWindow *view = walk.pickOf(tables(walk));
             QTableWidget *table = view->getTableWidget();
             // The last column headed "V0Set" is taken; -1 when there is none.
             int column = -1;
             for (int c = 0; c < table->columnCount(); ++c)
                 if (table->horizontalHeaderItem(c) &&
                     table->horizontalHeaderItem(c)->text() == QLatin1String("V0Set"))
                     column = c;
             const bool offset = walk.chance(50);
             walk.announce(std::string("V0Set entry of the table of ") + describeView(walk, view) + ": " +
                           (offset ? "Offset" : "Absolute") + (column < 0 ? " (no V0Set column)" : ""));
             if (column < 0)
                 return;
             // Opens the offset/absolute menu for that column at a fixed point. Only the visible
             // "offsCtxMenu" child is used, and the action whose text matches the draw is
             // triggered.
             view->handleSelectOffsetSettingModality(QPoint(10, 10), column, 1);
             QMenu *menu = nullptr;
             for (QMenu *m : view->findChildren<QMenu *>(QStringLiteral("offsCtxMenu")))
                 if (m->isVisible())
                     menu = m;
             if (!menu)
                 return;
             for (QAction *a : menu->actions())
                 if (a->text() == QLatin1String(offset ? "Offset" : "Absolute"))
                     a->trigger();
             menu->close();
         }},
        {3, "edit a board parameter on the BOARDS page", [](Walk &walk) { return !displays(walk).isEmpty(); },
         [](Walk &walk) {
             QSystemInterface *s = walk.pickOf(displays(walk));
             if (boxOff(s)) {
                 walk.announce("edit a board parameter of " + describe(s) +
                               " (its box is off while a script runs: nothing)");
                 return;
             }
             // Only editors that have a line edit and are enabled, on an enabled page, are
             // candidates.
             QWidget *page = showBoardsPage(walk, s);
             QVector<KORUHVWidgetItem *> editors;
             if (page)
                 for (KORUHVWidgetItem *e : page->findChildren<KORUHVWidgetItem *>())
                     if (e->findChild<QLineEdit *>() && e->isEnabled() && page->isEnabled())
                         editors.append(e);
             if (editors.isEmpty()) {
                 walk.announce("edit a board parameter of " + describe(s) + " (none editable)");
                 return;
             }
             const int i = walk.pick(int(editors.size()));
             KORUHVWidgetItem *e = editors[i];
             const int value = 1 + walk.pick(2500);
             walk.announce("type " + std::to_string(value) + " into board field " + std::to_string(i) +
                           " on the BOARDS page of " + describe(s) + ", Return");
             walk.expected = walk.ownerHandle(e->getReferenceNode());
             typeInto(e, QString::number(value), Qt::Key_Return);
         }},
        {6, "a command or dialog of the system panel",
         [](Walk &walk) { return !walk.panelSystems().isEmpty(); },
         [](Walk &walk) {
             QSystemInterface *s = walk.pickOf(walk.panelSystems());
             QSystemInformations *panel = s->getSystemInfoWidget();
             const int extra = 3; /* logging on, logging off, logging set-up */
             const int n = int(std::size(kCommands));
             // Draws over the commands plus three logging actions. With n commands, c == n is
             // logging on, n + 1 logging off, n + 2 the set-up; with 5 commands, 7 opens the
             // set-up.
             const int c = walk.pick(n + extra);
             if (c >= n) {
                 const char *what[] = {"logging on", "logging off", "the logging set-up, cancelled"};
                 walk.announce(std::string("panel of ") + describe(s) + ": " + what[c - n]);
                 if (c == n)
                     panel->startLogClicked();
                 else if (c == n + 1)
                     panel->stopLogClicked();
                 else
                     panel->loggingClicked();
                 return;
             }
             const Command &cmd = kCommands[c];
             QPushButton *b = panel->commandButton(cmd.button);
             if (!placed(b)) {
                 walk.announce(std::string("panel of ") + describe(s) + ": " + cmd.name +
                               " (no such button)");
                 return;
             }
             walk.announce(std::string("panel of ") + describe(s) + ": " + cmd.name);
             // Only commands marked as writing expect writes from the system's group handles.
             if (cmd.writes)
                 walk.expected = walk.groupHandles(s);
             // The command's answer is set just for the click and reset to NoButton afterwards, so
             // later modal boxes do not get it.
             walk.answer = cmd.answer;
             b->click();
             walk.answer = QMessageBox::NoButton;
         }},
        {3, "start a script",
         [](Walk &walk) {
             // At most two running script dialogs at once. Otherwise the step needs a
             // main-interface system whose dialog is absent or idle.
             if (scriptDialogs(true).size() >= 2)
                 return false;
             for (QSystemInterface *s : walk.panelSystems())
                 if (s->getIsMainInterface() && !(scriptDialogOf(s) && scriptDialogOf(s)->isRunning()))
                     return true;
             return false;
         },
         [](Walk &walk) {
             // The same filter as the test above, so pickOf is given a non-empty list.
             QVector<QSystemInterface *> free;
             for (QSystemInterface *s : walk.panelSystems())
                 if (s->getIsMainInterface() && !(scriptDialogOf(s) && scriptDialogOf(s)->isRunning()))
                     free.append(s);
             QSystemInterface *s = walk.pickOf(free);
             walk.announce("start a script on " + describe(s));
             QScriptDialog *d = scriptDialogOf(s);
             if (!d) {
                 QSet<QScriptDialog *> before;
                 for (QWidget *top : QApplication::topLevelWidgets())
                     if (auto *x = qobject_cast<QScriptDialog *>(top))
                         before.insert(x);
                 s->getSystemInfoWidget()->scriptingClicked();
                 for (QWidget *top : QApplication::topLevelWidgets())
                     if (auto *x = qobject_cast<QScriptDialog *>(top); x && !before.contains(x))
                         d = x;
                 if (!d)
                     return;
                 d->setProperty("opseqSystem", QVariant::fromValue(s->getSerial()));
             }
             /* Half a minute of the walk's clock: a script not stopped before
              * ends by itself 30 steps later. */
             d->findChild<QPlainTextEdit *>(QStringLiteral("actionsEdit"))
                 ->setPlainText(QStringLiteral("wait 30000;"));
             QTest::mouseClick(d->findChild<QPushButton *>(QStringLiteral("startButton")), Qt::LeftButton);
         }},
        {3, "stop a script", [](Walk &) { return !scriptDialogs(true).isEmpty(); },
         [](Walk &walk) {
             QVector<QScriptDialog *> running = scriptDialogs(true);
             QPointer<QScriptDialog> d = walk.pickOf(running);
             // The dialog's place among the running ones is printed from 1.
             walk.announce("stop the script of the " + std::to_string(running.indexOf(d) + 1) +
                           ". running dialog (" + std::to_string(running.size()) + " running, " +
                           describeDialog(walk, d) + ")");
             d->stopButtonClicked();
             // Waits, up to the given bound, until the dialog is stopped or deleted. The guarded
             // pointer lets the wait see the deletion.
             waitUntil([&] { return !d || !d->isRunning(); }, 60000);
         }},
        {1, "close a script dialog", [](Walk &) { return !scriptDialogs(false).isEmpty(); },
         [](Walk &walk) {
             walk.announce("close a script dialog");
             walk.pickOf(scriptDialogs(false))->close();
         }},
        {1, "save the customization", [](Walk &walk) { return !walk.systems().isEmpty(); },
         [](Walk &walk) {
             // The custom view is saved too only when one exists and a coin draw says so.
             const bool withCustom = walk.customView() && walk.chance(50);
             walk.announce(std::string("save the customization") +
                           (withCustom ? " with the custom view" : ""));
             // Each save gets a new numbered file, cust<n>.ksc. The path is set only for this save
             // and cleared right after it.
             walk.filePath = walk.env->path(QStringLiteral("cust%1.ksc").arg(++walk.saveCounter));
             walk.w->saveCustomizedViewCallback(QVector<bool>(walk.systems().size(), true), withCustom);
             walk.filePath.clear();
         }},
        {1, "load a customization of the connected crates",
         [](Walk &walk) { return !crates(walk).isEmpty(); },
         [](Walk &walk) {
             walk.announce("load a customization of the connected crates");
             QVector<QMultiHash<QString, QVariant> *> hashes;
             QVector<QString> users, passwords;
             for (QSystemInterface *s : crates(walk)) {
                 // One hash per connected crate, built from its node tree, each with the same user
                 // and password.
                 hashes.append(new QMultiHash<QString, QVariant>(
                     KORUHVUtils::KORUHVCreateHashFromNodeVector(s->getSystemNode(), true, false)));
                 users.append(QStringLiteral("admin"));
                 passwords.append(QStringLiteral("pw"));
             }
             walk.w->loadCustomizedViewCallback(hashes, users, passwords, false);
         }},
        {4, "disconnect while a dialog is open", [](Walk &walk) { return !displays(walk).isEmpty(); },
         [](Walk &walk) {
             // A W38XX system with more than one board, not lost and with its box on, can host the
             // disconnect dialog kind.
             QVector<QSystemInterface *> groups;
             for (QSystemInterface *s : displays(walk))
                 if (s->getSysType() == KORUHV_SYSTYPE_W38XX && s->getSystemNode() &&
                     s->getSystemNode()->getChildren().size() > 1 && !Walk::lost(s) && !boxOff(s))
                     groups.append(s);
             // Kind 2 (the disconnect dialog) is drawn only when such a system exists. Kind 1
             // falls through to the table configuration when no group is known.
             const int kind = walk.pick(groups.isEmpty() ? 2 : 3);
             QSystemInterface *target = walk.pickOf(displays(walk));
             if (kind == 2) {
                 /* The W38XX dialog stays open while another system goes. */
                 QSystemInterface *g = walk.pickOf(groups);
                 const QStringList choices = disconnectChoices(walk);
                 const int choice = walk.pick(int(choices.size()));
                 walk.announce("open the disconnect dialog of " + describe(g) + ", disconnect " +
                               describe(target) + " by its box meanwhile" +
                               (boxOff(target) ? " (off while a script runs: nothing)" : "") +
                               ", then choose '" + choices[choice].toStdString() + "'");
                 clickDisconnect(g);
                 QPointer<QDisconnectDialog> d = openDisconnectDialog(walk);
                 // The target is disconnected by its box only when it is another system than the
                 // one whose dialog is open.
                 if (target != g)
                     clickDisconnect(target);
                 walk.settle();
                 // A second disconnect dialog that the meanwhile-disconnection opened is answered
                 // with -1, before the first one gets the drawn choice.
                 if (QDisconnectDialog *other = openDisconnectDialog(walk); other && other != d)
                     answerDisconnectDialog(other, -1);
                 if (d && d->isVisible())
                     answerDisconnectDialog(d, choice);
             } else if (kind == 1 && !walk.knownGroups.isEmpty()) {
                 const int i = walk.pick(int(walk.knownGroups.size()));
                 walk.announce("open set group " + walk.knownGroups[i].toStdString() + ", disconnect " +
                               describe(target) + " by its box meanwhile, then OK");
                 QAction *a = walk.w->getUi()->menuViewGroups->actions().value(i);
                 if (a)
                     a->trigger();
                 QPointer<QDialog> d = walk.w->customizationsController()->lastDialog();
                 if (d)
                     d->show();
                 disconnectByBox(walk, target, "  meanwhile: ");
                 walk.settle();
                 forgetEmptiedGroups(walk);
                 // The group dialog may have closed with its system; only a visible one gets OK.
                 // Its member handles are recomputed after the disconnection.
                 if (auto *v = qobject_cast<QSetGroupValueDialog *>(d.data()); v && v->isVisible()) {
                     walk.expected = groupMemberHandles(walk, v->getGroupIndex());
                     QTest::mouseClick(v->buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
                 }
             } else {
                 /* The table configuration of a system stays open. */
                 QSystemInterface *s = walk.pickOf(displays(walk));
                 walk.announce("open the table configuration of " + describe(s) + ", disconnect " +
                               describe(target) + " meanwhile, then OK");
                 walk.w->createConfigureTableDialog(s->getWidgetIndex());
                 QPointer<QDialog> d = walk.w->customizationsController()->lastDialog();
                 disconnectByBox(walk, target, "  meanwhile: ");
                 walk.settle();
                 if (d && d->isVisible())
                     if (auto *box = d->findChild<QDialogButtonBox *>())
                         if (box->button(QDialogButtonBox::Ok))
                             box->button(QDialogButtonBox::Ok)->click();
             }
             // Every kind of this step ends in the same settling and forgetting of emptied groups.
             afterDisconnection(walk);
         }},
    });
    return table;
}

} // namespace opseq

/* ------------------------------------------------------------ the test */

using namespace opseq;

namespace {

/* 1186359622: a fresh seed whose walk found a cell left showing an old
 * value once it was current no more (marked with a refused write).
 * 2348356768: a device stopping while a field of its board on the custom
 * view's page had the focus (the page's entries changed under the loop
 * that greys them). */
constexpr unsigned kSeeds[] = {11,          23,          37,          41,         53,
                               67,          13,          17,          1186359622, 2348356768u,
                               3522857117u, 2825312772u, 3199238984u, 4091681171u};
// Steps of each fixed-seed walk, and the default for KORU_OPSEQ_STEPS.
constexpr int kSteps = 150;

// Runs one walk per fixed seed, two fixed sequences, and the replay or timed-seeds test. Every
// test ends in closeAll, which deletes the window and environment; walk builds them anew when
// absent.
class OperatorSequence : public ShellTest {
protected:
    /* One walk in a fresh window; the report of a broken invariant. */
    void walk(unsigned seed, int count)
    {
        if (window == nullptr) {
            // The fake library is reset before the new window, so no systems of an earlier walk
            // are left in it.
            fakehv::reset();
            env = std::make_unique<ShellTestEnvironment>();
            window = new MainWindow;
        }
        window->resize(1280, 900);
        window->show();
        std::string report;
        std::set<int> tolerated;
        bool ok;
        /* Outlives the window, whose readers read the devices' streams. */
        Devices devices(port);
        {
            Walk w(window, env.get(), seed, &devices);
            ok = w.run(count, &report, &tolerated);
        }
        EXPECT_TRUE(ok) << report;
        closeAll();
    }
    /* The window goes with every system and dialog. */
    void closeAll()
    {
        // Kept alive for the whole close, so modal questions raised by closing get an answer
        // instead of blocking.
        ModalAnswerer answerer(clickButton(), 60000);
        // Script dialogs are closed first, then every other visible dialog except the window.
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QScriptDialog *>(top))
                d->close();
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top != window && qobject_cast<QDialog *>(top) && top->isVisible())
                top->close();
        // Posted deletions are flushed before the window is deleted and again after, so objects it
        // queued for deletion go too. The environment goes last.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete window;
        window = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        env.reset();
    }
    static bool replaying() { return std::getenv("KORU_OPSEQ_SEED") || std::getenv("KORU_OPSEQ_MINUTES"); }
    // With either variable set, the fixed seeds are skipped and only Replay walks.
    void fixedSeed(int i)
    {
        if (replaying())
            GTEST_SKIP() << "KORU_OPSEQ_SEED or KORU_OPSEQ_MINUTES set: the Replay test walks instead";
        walk(kSeeds[i], kSteps);
    }
};

} // namespace

TEST_F(OperatorSequence, FixedSeed0)
{
    fixedSeed(0);
}
TEST_F(OperatorSequence, FixedSeed1)
{
    fixedSeed(1);
}
TEST_F(OperatorSequence, FixedSeed2)
{
    fixedSeed(2);
}
TEST_F(OperatorSequence, FixedSeed3)
{
    fixedSeed(3);
}
TEST_F(OperatorSequence, FixedSeed4)
{
    fixedSeed(4);
}
TEST_F(OperatorSequence, FixedSeed5)
{
    fixedSeed(5);
}
TEST_F(OperatorSequence, FixedSeed6)
{
    fixedSeed(6);
}
TEST_F(OperatorSequence, FixedSeed7)
{
    fixedSeed(7);
}
TEST_F(OperatorSequence, FixedSeed8)
{
    fixedSeed(8);
}
TEST_F(OperatorSequence, FixedSeed9)
{
    fixedSeed(9);
}
/* A rack restarted and then closed, while another device's socket had
 * taken its old number. */
TEST_F(OperatorSequence, FixedSeed10)
{
    fixedSeed(10);
}
/* A board exchanged twice in one slot, the second draw naming the serial
 * the slot already holds. */
TEST_F(OperatorSequence, FixedSeed11)
{
    fixedSeed(11);
}
/* Another client changes a cell that an earlier such step had left at
 * the value it first chooses. */
TEST_F(OperatorSequence, FixedSeed12)
{
    fixedSeed(12);
}
/* A write to the rack left unanswered while its keep-alives go on. */
TEST_F(OperatorSequence, FixedSeed13)
{
    fixedSeed(13);
}

/* What the walk found, as one sequence: boards of a crate pulled and
 * inserted while its script runs; when the run ends, every writable cell
 * is editable again. A pulled board's cells are deleted and the inserted
 * board's cells may take their memory (outside the sanitizers this binary
 * hands it on in a fixed order, so they do). */
TEST_F(OperatorSequence, BoardsPulledAndInsertedWhileAScriptRunsLeaveNoWritableCellLocked)
{
    if (replaying())
        GTEST_SKIP() << "KORU_OPSEQ_SEED or KORU_OPSEQ_MINUTES set: the Replay test walks instead";
    window->resize(1280, 900);
    window->show();
    ModalAnswerer answerer(clickButton(), 60000);
    // One HX4400 crate connected, its script dialog opened and a long wait started, so the board
    // changes below fall inside a running script.
    fakehv::queueInit(crateModel("HX4400"));
    ASSERT_EQ(window->connectSystem(2, 0, QStringLiteral("10.0.0.1"), QStringLiteral("HV1"),
                                    QStringLiteral("admin"), QStringLiteral("pw")),
              0);
    QSystemInterface *crate = window->getSysInterfaceVector().value(0);
    ASSERT_TRUE(crate);
    crate->getSystemInfoWidget()->scriptingClicked();
    QScriptDialog *dialog = nullptr;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QScriptDialog *>(top))
            dialog = d;
    ASSERT_TRUE(dialog);
    dialog->findChild<QPlainTextEdit *>(QStringLiteral("actionsEdit"))
        ->setPlainText(QStringLiteral("wait 60000;"));
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("startButton")), Qt::LeftButton);
    ASSERT_TRUE(dialog->isRunning());

    fakehv::System &script = fakehv::system(crate->getSystemHandle());
    // Slot 0's board is pulled, then a board with serial 102 is put into slot 2. Each change is
    // followed by the window's live-insertion handling.
    script.crate[0] = fakehv::Board{};
    window->handleEventLiveInsertion(crate, true, true, crate->getSerial());
    addBoard(script, 2, "HB3001", 102);
    window->handleEventLiveInsertion(crate, true, true, crate->getSerial());

    // After the run stops, the checks must find every script and cell in order; any finding line
    // fails the test.
    dialog->stopButtonClicked();
    ASSERT_TRUE(waitUntil([&] { return !dialog->isRunning(); }, 60000));
    std::string found;
    for (const Finding &f : checkScriptsAndCells(window))
        found += f.text + "\n";
    EXPECT_EQ(found, "");
    closeAll();
}

/* Every field shows its node's value and every node holds the device's
 * value also after a write the device rounded, with a channel whose name
 * the device refused while the tree was built, and after a board exchanged
 * for another within one poll. */
TEST_F(OperatorSequence, FieldsAndNodesFollowRoundedWritesRefusedNamesAndExchangedBoards)
{
    if (replaying())
        GTEST_SKIP() << "KORU_OPSEQ_SEED or KORU_OPSEQ_MINUTES set: the Replay test walks instead";
    window->resize(1280, 900);
    window->show();
    ModalAnswerer answerer(clickButton(), 60000);
    fakehv::System model = crateModel("HX4400");
    // Slot 0's V0Set steps by 0.5, so the device rounds writes to halves.
    for (auto &ch : model.crate[0].channels)
        ch.find("V0Set")->step = 0.5f;
    model.crate[1].channels[0].nameCode = 10; /* its node is left out */
    fakehv::queueInit(model);
    ASSERT_EQ(window->connectSystem(2, 0, QStringLiteral("10.0.0.1"), QStringLiteral("HV1"),
                                    QStringLiteral("admin"), QStringLiteral("pw")),
              0);
    QSystemInterface *crate = window->getSysInterfaceVector().value(0);
    ASSERT_TRUE(crate);
    const auto findings = [&] {
        std::string found;
        for (const Finding &f : checkFieldsShowValues(window))
            found += f.text + "\n";
        for (const Finding &f : checkNodesHoldDeviceValues(window))
            found += f.text + "\n";
        return found;
    };
    EXPECT_EQ(findings(), "") << "after the connection";
    /* The channels of slot 1 are subscribed by their numbers: 1 and up, not
     * 0 (no node) in channel 1's place. */
    std::set<int> subscribed; /* a crate's channels go in one item list per board */
    // Each Subscribe call's items are separated by ':' and each item by '.'. An item with four
    // parts whose second is "Board01" and third "CHAN<n>" yields n; for example, a third part
    // "CHAN5" gives 5.
    for (const auto &c : fakehv::callsOf("KORUHV_Subscribe"))
        for (const QString &item : QString::fromStdString(c.items).split(QLatin1Char(':'))) {
            const QStringList part = item.split(QLatin1Char('.'));
            if (part.size() == 4 && part[1] == QLatin1String("Board01") &&
                part[2].startsWith(QLatin1String("CHAN")))
                subscribed.insert(part[2].mid(4).toInt());
        }
    // No item may name channel 0, and the last channel's index must be present.
    EXPECT_FALSE(subscribed.count(0)) << "a channel with no node was subscribed";
    EXPECT_TRUE(subscribed.count(int(model.crate[1].channels.size()) - 1)) << "the last channel was left out";

    /* Channel 1 of slot 1 answers for itself, though channel 0 has no node. */
    KORUHVNode *other =
        KORUHVConfig::KORUHVConfigGetNodeFromItemId(crate->getSystemNode(), QStringLiteral("V0Set"), 1, 1);
    ASSERT_TRUE(other);
    ASSERT_EQ(other->setNodeEditedValue(QVariant(QStringLiteral("21"))), 0);
    EXPECT_EQ(fakehv::system(crate->getSystemHandle()).crate[1].channels[1].find("V0Set")->value.asF32(),
              21.f);
    EXPECT_EQ(findings(), "") << "after a write with a channel name refused at build";

    // The node of slot 0, channel 1, whose V0Set steps by 0.5.
    KORUHVNode *v0 =
        KORUHVConfig::KORUHVConfigGetNodeFromItemId(crate->getSystemNode(), QStringLiteral("V0Set"), 0, 1);
    ASSERT_TRUE(v0);
    ASSERT_EQ(v0->setNodeEditedValue(QVariant(QStringLiteral("12.3"))), 0);
    // 12.3 written comes back as 12.5, the nearest half. The node must hold the device's value,
    // not the typed one.
    EXPECT_EQ(v0->getNodeValue().KORUHVGetValue().toFloat(), 12.5f);
    EXPECT_EQ(findings(), "") << "after a write the device rounded";

    /* Slot 0's board pulled and another put in before the next poll. */
    fakehv::System &script = fakehv::system(crate->getSystemHandle());
    // The board of slot 0 is replaced by serial 77 with channel 1 at 300 before the window is
    // told, so both changes fall within one poll.
    script.crate[0] = fakehv::Board{};
    fakehv::Board &exchanged = addBoard(script, 0, "HB3001", 77);
    exchanged.channels[1].find("V0Set")->value = fakehv::Raw::f32(300.f);
    window->handleEventLiveInsertion(crate, true, true, crate->getSerial());
    EXPECT_EQ(findings(), "") << "after a board exchanged within one poll";
    closeAll();
}

/* One walk in a process of its own, started as its replay line starts one:
 * what it finds does not hang on what earlier walks left in the process
 * (where freed cells lie in memory among it). false when it failed; its
 * report is in its output. */
static bool walkInOwnProcess(unsigned seed, int count)
{
    // The child gets the seed and step count but not KORU_OPSEQ_MINUTES, and runs only the Replay
    // test, exactly as a replay line would start it.
    QProcess child;
    QProcessEnvironment vars = QProcessEnvironment::systemEnvironment();
    vars.remove(QStringLiteral("KORU_OPSEQ_MINUTES"));
    vars.insert(QStringLiteral("KORU_OPSEQ_SEED"), QString::number(seed));
    vars.insert(QStringLiteral("KORU_OPSEQ_STEPS"), QString::number(count));
    child.setProcessEnvironment(vars);
    // Forwarded channels put the child's report and replay line straight into this process's
    // output.
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=OperatorSequence.Replay")});
    /* A binary being linked anew cannot start: that is no hang. */
    if (!child.waitForStarted(60000)) {
        ADD_FAILURE() << "the walk of seed " << seed << " did not start: " << qPrintable(child.errorString());
        return false;
    }
    // Thirty minutes; a child still running then is killed and waited for before failing.
    constexpr int kWalkHangGuardMs = 30 * 60 * 1000;
    if (!child.waitForFinished(kWalkHangGuardMs)) {
        ADD_FAILURE() << "the walk of seed " << seed << " did not end within 30 minutes";
        child.kill();
        child.waitForFinished(60000);
        return false;
    }
    // Success needs a normal exit with code 0, so a crash or sanitizer abort counts as a failure.
    return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

/* KORU_OPSEQ_SEED (and KORU_OPSEQ_STEPS) replays one walk; KORU_OPSEQ_MINUTES
 * walks fresh seeds of KORU_OPSEQ_STEPS steps until the time is up, each as
 * its replay would. */
TEST_F(OperatorSequence, Replay)
{
    if (!replaying())
        GTEST_SKIP() << "set KORU_OPSEQ_SEED or KORU_OPSEQ_MINUTES";
    // The step count comes from KORU_OPSEQ_STEPS, else kSteps.
    const int count = int(envNumber("KORU_OPSEQ_STEPS", kSteps));
    // A seed given by KORU_OPSEQ_SEED is walked once, in this process.
    if (std::getenv("KORU_OPSEQ_SEED")) {
        walk(unsigned(envNumber("KORU_OPSEQ_SEED", 0)), count);
        return;
    }
    // The steady clock measures the time budget, so clock changes cannot stretch or cut it.
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::minutes(envNumber("KORU_OPSEQ_MINUTES", 1));
    // The first seed is taken from the system clock's tick count, reduced below 1000000007.
    unsigned seed = unsigned(std::chrono::system_clock::now().time_since_epoch().count() % 1000000007u);
    int walks = 0;
    while (std::chrono::steady_clock::now() < until) {
        std::fprintf(stderr, "[opseq] walking seed %u\n", seed);
        std::fflush(stderr);
        ++walks;
        // The loop stops at the first failed walk, so the failing seed is the last one printed.
        if (!walkInOwnProcess(seed, count)) {
            ADD_FAILURE() << "the walk of seed " << seed << " failed: its report and replay line above";
            break;
        }
        // The next seed is derived from the previous one in unsigned arithmetic, which wraps
        // modulo 2^32. A given first seed therefore always yields the same sequence.
        seed = seed * 1103515245u + 12345u;
    }
    std::fprintf(stderr, "[opseq] %d walks of %d steps\n", walks, count);
}
