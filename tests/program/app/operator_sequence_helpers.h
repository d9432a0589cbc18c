/* The helpers of the operator-sequence walk's steps (part of
 * operator_sequence_walk.h, which includes it after the walk itself). */
#ifndef OPERATOR_SEQUENCE_HELPERS_H
#define OPERATOR_SEQUENCE_HELPERS_H

namespace opseq {

/* ------------------------------------------------------------ step helpers */

/* The window the operator clicks or types in is the active one, as a click
 * on it would make it: the offscreen platform leaves no window active once
 * a dialog above it closed, and there a click moves no focus (a typed field
 * never ends) and reaches no box. */
inline void activateWindowOf(QWidget *w)
{
    QWidget *top = w ? w->window() : nullptr;
    if (!top || QApplication::activeWindow() == top)
        return;
    top->activateWindow();
    waitUntil([top] { return QApplication::activeWindow() == top; }, 5000);
}

/* The table window the operator sees: floated, its own window shown;
 * docked, its sub-window shown at a size, and under tabs the current one
 * (a view behind another tab is out of sight, laid out at no size). */
inline bool viewInSight(QWidget *view)
{
    if (!view || !view->isVisible())
        return false;
    QMdiSubWindow *sub = nullptr;
    for (QWidget *w = view; w && !sub; w = w->parentWidget())
        sub = qobject_cast<QMdiSubWindow *>(w);
    if (!sub)
        return !view->window()->isMinimized();
    QMdiArea *area = sub->mdiArea();
    return sub->isVisible() && !sub->isMinimized() && !sub->size().isEmpty() && area &&
           (area->viewMode() != QMdiArea::TabbedView || area->currentSubWindow() == sub);
}

/* Brings a table window in sight as the operator does before clicking in
 * it: under tabs a click on its tab, floated its window activated. False
 * when it still is not in sight. */
inline bool bringViewInSight(QWidget *view)
{
    activateWindowOf(view);
    QMdiSubWindow *sub = nullptr;
    for (QWidget *w = view; w && !sub; w = w->parentWidget())
        sub = qobject_cast<QMdiSubWindow *>(w);
    QMdiArea *area = sub ? sub->mdiArea() : nullptr;
    if (area && area->viewMode() == QMdiArea::TabbedView && area->currentSubWindow() != sub) {
        /* The area's tabs stand in the order its windows were added. */
        const int index = int(area->subWindowList(QMdiArea::CreationOrder).indexOf(sub));
        QTabBar *tabs = area->findChild<QTabBar *>();
        if (tabs && index >= 0 && index < tabs->count() && tabs->isVisible())
            QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(index).center());
        QCoreApplication::processEvents();
    }
    return viewInSight(view);
}

/* Clicks a cell where the operator sees it: scrolled to, on the part of it
 * inside the table's viewport (a small tile shows only a corner of it).
 * The point clicked, or none when none of the cell is in sight. */
inline std::optional<QPoint> clickCellInSight(QTableWidget *table, QTableWidgetItem *cell)
{
    table->scrollToItem(cell);
    const QRect seen = table->visualItemRect(cell) & table->viewport()->rect();
    if (seen.isEmpty())
        return std::nullopt;
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, seen.center());
    return seen.center();
}

/* A running script turns off every collapsible panel of the main window,
 * the boxes of the SYSTEM dock among them: a click on such a box (or on its
 * buttons) does nothing, and the BOARDS page shown stays what it was. */
inline bool boxOff(QSystemInterface *s)
{
    return !s->getSystemBoxWidget() || !s->getSystemBoxWidget()->isEnabled();
}

/* Clicks the system's box to show its BOARDS page; null when the box is off
 * (the page shown is another system's, so nothing is typed there). */
inline QWidget *showBoardsPage(Walk &walk, QSystemInterface *s)
{
    if (boxOff(s))
        return nullptr;
    activateWindowOf(s->getSystemBoxWidget());
    QTest::mouseClick(s->getSystemBoxWidget(), Qt::LeftButton);
    return walk.w->getUi()->stackedWidgetRight->currentWidget();
}

inline void clickDisconnect(QSystemInterface *s)
{
    if (QCustomBox *box = s->getSystemBoxWidget())
        if (auto *b = box->findChild<QPushButton *>(QStringLiteral("disconnectButton")))
            QTest::mouseClick(b, Qt::LeftButton);
}

inline QPointer<QDisconnectDialog> openDisconnectDialog(Walk &walk)
{
    for (QDisconnectDialog *d : walk.w->findChildren<QDisconnectDialog *>())
        if (d->isVisible())
            return d;
    return nullptr;
}

/* Answers an open disconnect dialog: choice -1 Cancel, 0 "All boards", k the
 * k-th board listed. */
inline void answerDisconnectDialog(QDisconnectDialog *d, int choice)
{
    if (!d)
        return;
    QPointer<QDisconnectDialog> alive(d);
    const QList<QRadioButton *> radios = d->findChildren<QRadioButton *>();
    if (choice < 0 || choice >= radios.size()) {
        d->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
        return;
    }
    QTest::mouseClick(radios[choice], Qt::LeftButton);
    if (alive)
        d->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
}

/* What the disconnect dialog lists now: "All boards", then each W38XX board. */
inline QStringList disconnectChoices(Walk &walk)
{
    QStringList out{QStringLiteral("All boards")};
    for (QSystemInterface *s : walk.systems())
        if (s->getSysType() == KORUHV_SYSTYPE_W38XX)
            out << QString::fromStdString(opseq::name(s).substr(6));
    return out;
}

inline QString bridgeOf(QSystemInterface *s)
{
    return s->getSysInitParam().startsWith(QLatin1String("0_1_")) ? QStringLiteral("A") : QStringLiteral("B");
}

inline std::string describe(QSystemInterface *s)
{
    if (s->getIsCustomView())
        return "the custom view";
    if (s->getSysType() == KORUHV_SYSTYPE_W38XX)
        return "W38XX bridge " + bridgeOf(s).toStdString() + " (" + opseq::name(s).substr(12) + ")";
    return s->getSysName().toStdString();
}

/* Disconnect by the system box; a W38XX group with several boards opens the
 * dialog, answered with the choice (drawn before, so that it is announced). */
inline void disconnectByBox(Walk &walk, QSystemInterface *s, const std::string &prefix)
{
    if (boxOff(s)) {
        walk.announce(prefix + "disconnect " + describe(s) +
                      " by its box (off while a script runs: nothing)");
        return;
    }
    const bool dialog = s->getSysType() == KORUHV_SYSTYPE_W38XX && s->getSystemNode() &&
                        s->getSystemNode()->getChildren().size() > 1 && !Walk::lost(s);
    if (!dialog) {
        walk.announce(prefix + "disconnect " + describe(s) + " by its box");
        clickDisconnect(s);
        return;
    }
    const QStringList choices = disconnectChoices(walk);
    const int choice = walk.pick(int(choices.size()) + 1) - 1;
    walk.announce(prefix + "disconnect " + describe(s) + " by dialog, choice '" +
                  (choice < 0 ? std::string("Cancel") : choices[choice].toStdString()) + "'");
    clickDisconnect(s);
    answerDisconnectDialog(openDisconnectDialog(walk), choice);
}

/* The system (or custom view) a table window shows. */
inline std::string describeView(Walk &walk, QSubWindow *view)
{
    for (QSystemInterface *s : walk.systems())
        if (s->getSystemSubwinWidget() == view)
            return describe(s);
    return "?";
}

inline QVector<QSystemInterface *> displays(Walk &walk)
{
    QVector<QSystemInterface *> out;
    for (QSystemInterface *s : walk.systems())
        if (s->getIsMainInterface() || s->getIsCustomView())
            out.append(s);
    return out;
}

inline QVector<const Offer *> connectable(Walk &walk, bool w38xx)
{
    QVector<const Offer *> out;
    for (const Offer &o : kOffers) {
        if ((o.bridge != 0) != w38xx || walk.byInit(o.init))
            continue;
        bool joins = false;
        for (QSystemInterface *s : walk.systems())
            joins = joins || (o.bridge && s->getSysType() == KORUHV_SYSTYPE_W38XX &&
                              s->getSysInitParam().startsWith(QLatin1String(o.init).left(4)));
        if (joins || walk.mains() < 4)
            out.append(&o);
    }
    return out;
}

inline void connectOffer(Walk &walk, const Offer *o)
{
    walk.announce(std::string("connect ") + o->what);
    fakehv::System model =
        o->bridge ? vmeModel() : crateModel(o->sysType == 2 ? "HX4400" : "HX9000", boardKindOf(o->init));
    /* HV1 takes its first board's set points to 2.5 V steps; HV2's
     * second board has a channel whose name the device refuses. */
    if (o->name == std::string("HV1"))
        for (auto &ch : model.crate[0].channels)
            ch.find("V0Set")->step = 2.5f;
    if (o->name == std::string("HV2"))
        model.crate[1].channels[0].nameCode = 10;
    if (walk.devices && o->sysType == KORUHV_SYSTYPE_P8080)
        model.eventDataSocket = walk.devices->prepareRack();
    fakehv::queueInit(model);
    if (o->bridge)
        walk.w->connectSystem(o->sysType, o->linkType, QLatin1String(o->init), QStringLiteral("VME"),
                              QLatin1String(o->name), QString());
    else
        walk.w->connectSystem(o->sysType, o->linkType, QLatin1String(o->init), QLatin1String(o->name),
                              QStringLiteral("admin"), QStringLiteral("pw"));
    std::string trouble;
    if (walk.devices && !walk.devices->adopt(walk.w, walk.stepNo, &trouble))
        walk.find(trouble);
}

/* Crates whose fake script the walk changes for live insertion. */
inline QVector<QSystemInterface *> crates(Walk &walk)
{
    QVector<QSystemInterface *> out;
    for (QSystemInterface *s : walk.panelSystems())
        if (s->getSysType() == 2)
            out.append(s);
    return out;
}

inline QVector<QSubWindow *> tables(Walk &walk)
{
    QVector<QSubWindow *> out;
    for (QSystemInterface *s : displays(walk))
        if (s->getSystemSubwinWidget() && s->getSystemSubwinWidget()->isEnabled() &&
            !Walk::lost(opseq::displayOf(walk.w, s)))
            out.append(s->getSystemSubwinWidget());
    return out;
}

/* The writable, editable, shown V0Set cells of a table. */
inline QVector<QTableWidgetItem *> editableCells(QSubWindow *view)
{
    QVector<QTableWidgetItem *> out;
    QTableWidget *t = view->getTableWidget();
    for (int c = 0; c < t->columnCount(); ++c) {
        if (!t->horizontalHeaderItem(c) || t->horizontalHeaderItem(c)->text() != QLatin1String("V0Set") ||
            t->isColumnHidden(c))
            continue;
        for (int r = 0; r < t->rowCount(); ++r)
            if (t->item(r, c) && !t->isRowHidden(r) && (t->item(r, c)->flags() & Qt::ItemIsEditable))
                out.append(t->item(r, c));
    }
    return out;
}

inline QScriptDialog *scriptDialogOf(QSystemInterface *s)
{
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QScriptDialog *>(top))
            if (d->property("opseqSystem").toULongLong() == s->getSerial())
                return d;
    return nullptr;
}

/* In the order of their systems' connections: the top-level widgets come
 * in an order of their addresses, which differs from run to run. */
inline QVector<QScriptDialog *> scriptDialogs(bool running)
{
    QVector<QScriptDialog *> out;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QScriptDialog *>(top))
            if (d->isVisible() || d->isMinimized() || d->isRunning())
                if (d->isRunning() == running)
                    out.append(d);
    std::sort(out.begin(), out.end(), [](const QScriptDialog *a, const QScriptDialog *b) {
        return a->property("opseqSystem").toULongLong() < b->property("opseqSystem").toULongLong();
    });
    return out;
}

/* The system whose script the dialog runs. */
inline std::string describeDialog(Walk &walk, const QScriptDialog *d)
{
    for (QSystemInterface *s : walk.systems())
        if (s->getSerial() == d->property("opseqSystem").toULongLong())
            return describe(s);
    return "?";
}

inline void Walk::passTime()
{
    QVector<QPointer<QScriptDialog>> running;
    for (QScriptDialog *d : scriptDialogs(true))
        running.append(d);
    KORUHVScriptExecutor::advanceClockForTest(kStepMs);
    settle();
    for (const QPointer<QScriptDialog> &d : running)
        if (d && !d->isRunning())
            announce("  meanwhile: the script of " + describeDialog(*this, d) + " ended by itself");
}

/* The panel commands the walk uses, by their buttons. */
struct Command {
    const char *name;
    syspanel::Cmd button;
    QMessageBox::StandardButton answer; /* NoButton: a dialog, rejected */
    bool writes;
};
inline const Command kCommands[] = {
    {"KILL, answered Yes", syspanel::Cmd::Kill, QMessageBox::Yes, true},
    {"KILL, answered No", syspanel::Cmd::Kill, QMessageBox::No, false},
    {"CLEAR ALARM, answered Yes", syspanel::Cmd::ClearAlarm, QMessageBox::Yes, true},
    {"CLEAR ALARM, answered No", syspanel::Cmd::ClearAlarm, QMessageBox::No, false},
    {"sessions", syspanel::Cmd::Sessions, QMessageBox::NoButton, false},
    {"crate map", syspanel::Cmd::CrateMap, QMessageBox::NoButton, false},
    {"technical information", syspanel::Cmd::TechInfo, QMessageBox::NoButton, false},
};

inline bool placed(QPushButton *b)
{
    return b && b->parentWidget() && b->parentWidget()->objectName() == QLatin1String("buttonRow");
}

/* A node's V0Set parameters of the connected systems' own boards. */
inline QVector<KORUHVNode *> groupCandidates(Walk &walk)
{
    QVector<KORUHVNode *> out;
    for (QSystemInterface *s : walk.panelSystems())
        for (KORUHVNode *b : opseq::ownBoards(s))
            for (KORUHVNode *ch : b->getChildren())
                for (KORUHVNode *p : ch->getParameters())
                    if (p->getNodeName() == QLatin1String("V0Set"))
                        out.append(p);
    return out;
}

inline void clickTreeItem(QTreeWidget *tree, QTreeWidgetItem *item)
{
    for (QTreeWidgetItem *up = item->parent(); up; up = up->parent())
        up->setExpanded(true);
    tree->scrollToItem(item);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
}

/* Groups > New Group: a name, V0Set and some channels of the tree. */
inline void createGroup(Walk &walk, const QString &name, unsigned selection,
                        const QString &parameter = QStringLiteral("V0Set"))
{
    walk.w->getUi()->menuCreateGroup->trigger();
    auto *dialog = qobject_cast<QCreateSetGroupsDialog *>(walk.w->customizationsController()->lastDialog());
    if (!dialog)
        return;
    dialog->show();
    dialog->nameField()->clear();
    QTest::keyClicks(dialog->nameField(), name);
    dialog->parameterCombo()->setCurrentIndex(dialog->parameterCombo()->findText(parameter));
    QTreeWidget *tree = dialog->tree();
    int k = 0;
    for (int s = 0; s < tree->topLevelItemCount(); ++s)
        for (int b = 0; b < tree->topLevelItem(s)->childCount(); ++b)
            for (int c = 0; c < tree->topLevelItem(s)->child(b)->childCount(); ++c, ++k)
                if (selection & (1u << (k % 32)))
                    clickTreeItem(tree, tree->topLevelItem(s)->child(b)->child(c));
    QTest::mouseClick(dialog->buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    if (dialog == walk.w->customizationsController()->lastDialog() && dialog->isVisible())
        dialog->close();
}

/* The handles of the systems whose nodes the group holds (by address). */
inline std::set<int> groupMemberHandles(Walk &walk, int index)
{
    std::set<int> out;
    const auto groups = walk.w->getGroups();
    if (index < 0 || index >= groups.size())
        return out;
    for (KORUHVNode *n : groups[index])
        for (int h : walk.ownerHandle(n))
            out.insert(h);
    return out;
}

/* The groups menu as the operator expects it after disconnections: a group
 * whose members all left is gone. */
inline void forgetEmptiedGroups(Walk &walk)
{
    QStringList now;
    for (QAction *a : walk.w->getUi()->menuViewGroups->actions())
        now << a->text();
    /* Only removals are taken over: a group emptied by the system is gone. */
    QStringList kept;
    int j = 0;
    for (const QString &g : walk.knownGroups)
        if (j < now.size() && now[j] == g)
            kept << g, ++j;
    if (kept.size() == now.size())
        walk.knownGroups = kept;
}

/* Types into the editor's field and ends with the key there. */
inline void typeInto(KORUHVWidgetItem *editor, const QString &text, Qt::Key end)
{
    if (auto *line = editor->findChild<QLineEdit *>()) {
        activateWindowOf(line);
        line->setFocus();
        line->selectAll();
        QTest::keyClicks(line, text);
        QTest::keyClick(line, end);
    }
}

/* After OK: a report the dialog shows is what the operator was told; the
 * dialog is then closed (the operator read it). */
inline void readReportAndClose(Walk &walk, QPointer<QSetGroupValueDialog> d)
{
    QCoreApplication::processEvents();
    walk.driving = nullptr;
    if (!d || !d->isVisible())
        return;
    if (d->writeReport() && d->writeReport()->isVisible() && !d->writeReport()->text().isEmpty()) {
        walk.boxes.push_back("report: " + d->writeReport()->text().toStdString());
        walk.announce("  the dialog reports: " + d->writeReport()->text().simplified().toStdString());
    }
    d->reject();
}

inline KORUHVWidgetItem *openCellEditor(QTableWidget *table)
{
    for (KORUHVWidgetItem *i :
         table->viewport()->findChildren<KORUHVWidgetItem *>(Qt::FindDirectChildrenOnly))
        if (!i->isCancelled())
            return i;
    return nullptr;
}

} // namespace opseq

#endif
