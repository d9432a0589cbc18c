/* The invariants of the operator-sequence walk: plain functions over the main
 * window's state that hold whatever the operator did. Each returns what it
 * found wrong; a finding carries the number of the known fault it shows (0:
 * none known), so that a development run can tolerate the ones being mended
 * elsewhere. Node pointers are compared by address against the nodes of the
 * connected systems' trees before anything is read through them. */
#ifndef OPERATOR_SEQUENCE_CHECKS_H
#define OPERATOR_SEQUENCE_CHECKS_H

#include "FakeWrapper.h"
#include "KORUHVMirrorNode.h"
#include "KORUHVNode.h"
#include "KORUHVWidgetItem.h"
#include "MainWindow.h"
#include "MainWindowUi.h"
#include "QBoardInformations.h"
#include "QCollapsibleWidget.h"
#include "QCustomBox.h"
#include "QCustomTableWidget.h"
#include "QCustomTableWidgetDelegate.h"
#include "QScriptDialog.h"
#include "QSetGroupValueDialog.h"
#include "QSubWindow.h"
#include "QSystemInformations.h"
#include "QSystemStatusBar.h"

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QMenu>
#include <QMenuBar>
#include <QStackedWidget>

#include <algorithm>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace opseq {

struct Finding {
    int fault; /* the known fault it shows, 0 when none */
    std::string text;
};
using Findings = std::vector<Finding>;

using NodeSet = std::unordered_set<const void *>;

inline void collectNodes(KORUHVNode *node, NodeSet &out)
{
    if (!node || !out.insert(node).second)
        return;
    for (KORUHVNode *p : node->getParameters())
        collectNodes(p, out);
    for (KORUHVNode *c : node->getChildren())
        collectNodes(c, out);
}

/* Every node of the connected systems' current trees (the custom view's root
 * and its members included). */
inline NodeSet liveNodes(const MainWindow *w)
{
    NodeSet out;
    for (QSystemInterface *s : w->getSysInterfaceVector())
        collectNodes(s->getSystemNode(), out);
    return out;
}

/* The boards an interface owns: a W38XX group's node also lists the other
 * boards of its bridge, which their own interfaces own. */
inline QVector<KORUHVNode *> ownBoards(const QSystemInterface *s)
{
    QVector<KORUHVNode *> out;
    if (!s->getSystemNode() || s->getIsCustomView())
        return out;
    for (KORUHVNode *b : s->getSystemNode()->getChildren())
        if (s->getSysType() != KORUHV_SYSTYPE_W38XX || b->getInitParam() == s->getSysInitParam())
            out.append(b);
    return out;
}

/* The interface whose own boards (or system node) hold the node; null when
 * none does (the node is of no connected system). */
inline QSystemInterface *ownerOf(const MainWindow *w, const void *node)
{
    for (QSystemInterface *s : w->getSysInterfaceVector()) {
        if (s->getIsCustomView() || !s->getSystemNode())
            continue;
        if (node == s->getSystemNode())
            return s;
        NodeSet own;
        for (KORUHVNode *b : ownBoards(s))
            collectNodes(b, own);
        for (KORUHVNode *p : s->getSystemNode()->getParameters())
            own.insert(p);
        if (own.count(node))
            return s;
    }
    return nullptr;
}

inline std::string name(const QSystemInterface *s)
{
    if (s->getIsCustomView())
        return "the custom view";
    if (s->getSysType() == KORUHV_SYSTYPE_W38XX) {
        const QVector<KORUHVNode *> own = ownBoards(s);
        return "W38XX board " + (own.isEmpty() ? std::string("?") : own.first()->getSysName().toStdString()) +
               " (" + s->getSysInitParam().toStdString() + ")";
    }
    return s->getSysName().toStdString() + " (" + s->getSysInitParam().toStdString() + ")";
}

inline bool sameBridge(const QSystemInterface *a, const QSystemInterface *b)
{
    const QStringList pa = a->getSysInitParam().split(QLatin1Char('_'));
    const QStringList pb = b->getSysInitParam().split(QLatin1Char('_'));
    return a->getSysType() == KORUHV_SYSTYPE_W38XX && b->getSysType() == KORUHV_SYSTYPE_W38XX &&
           a->getSysConnType() == b->getSysConnType() && pa.size() == 3 && pb.size() == 3 && pa[0] == pb[0] &&
           pa[1] == pb[1];
}

/* The interface that shows s (its group's main board, or itself). */
inline QSystemInterface *displayOf(const MainWindow *w, QSystemInterface *s)
{
    if (s->getSysType() != KORUHV_SYSTYPE_W38XX)
        return s;
    for (QSystemInterface *o : w->getSysInterfaceVector())
        if (sameBridge(o, s) && o->getIsMainInterface())
            return o;
    return s;
}

/* Panels, tables and board pages of each interface point at its own current
 * tree. */
inline Findings checkPanelsFollowTrees(const MainWindow *w)
{
    Findings out;
    for (QSystemInterface *s : w->getSysInterfaceVector()) {
        if (QSystemInformations *p = s->getSystemInfoWidget())
            if (p->getSystemTree() != s->getSystemNode())
                out.push_back(
                    {s->getSysType() == KORUHV_SYSTYPE_W38XX ? 2 : 0,
                     "the SYSTEM panel of " + name(s) + " refers to another tree than its system's"});
        if (QSubWindow *v = s->getSystemSubwinWidget())
            if (!s->getIsCustomView() && v->getSystemTree() != s->getSystemNode() &&
                !(v->getSystemTree() && v->getSystemTree()->getChildren().contains(s->getSystemNode())))
                out.push_back({0, "the table window of " + name(s) + " refers to another tree"});
    }
    return out;
}

/* Every open editor (table cells, board pages, dialogs) that still holds a
 * node holds one of a connected system's current tree. */
inline Findings checkEditorsOnLiveNodes(const MainWindow *w)
{
    Findings out;
    const NodeSet live = liveNodes(w);
    QWidget *cvPage = nullptr;
    if (QSystemInterface *cv = w->getSysInterfaceVector().value(const_cast<MainWindow *>(w)->hasCustomView()))
        if (cv->getBoardInfoWidget())
            cvPage = cv->getBoardInfoWidget()->getInternalWidget();
    QList<KORUHVWidgetItem *> editors = w->findChildren<KORUHVWidgetItem *>();
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top != w && top->isVisible())
            editors += top->findChildren<KORUHVWidgetItem *>();
    for (KORUHVWidgetItem *e : editors) {
        if (e->isCancelled() || !e->getReferenceNode() || live.count(e->getReferenceNode()))
            continue;
        const bool onCustomPage = cvPage && cvPage->isAncestorOf(e);
        out.push_back(
            {onCustomPage ? 3 : 0, std::string("an editor ") +
                                       (onCustomPage ? "on the custom view's BOARDS page "
                                                     : "(" + e->window()->objectName().toStdString() + ") ") +
                                       "holds a node of no connected system"});
    }
    return out;
}

/* A W38XX group: one main board, the group node lists each member's own
 * boards and nothing else, board indexes differ, one widget index. */
inline Findings checkW38xxGroups(const MainWindow *w)
{
    Findings out;
    const QVector<QSystemInterface *> v = w->getSysInterfaceVector();
    std::set<const QSystemInterface *> seen;
    for (QSystemInterface *s : v) {
        if (s->getSysType() != KORUHV_SYSTYPE_W38XX || seen.count(s))
            continue;
        QVector<QSystemInterface *> members;
        for (QSystemInterface *o : v)
            if (sameBridge(o, s))
                members.append(o), seen.insert(o);
        QSystemInterface *main = members.first();
        const std::string bridge = "the W38XX group of " + name(main);
        int mains = 0;
        std::set<int> indexes;
        for (QSystemInterface *m : members) {
            mains += m->getIsMainInterface() ? 1 : 0;
            if (!indexes.insert(m->getW38xxBoardIndex()).second)
                out.push_back(
                    {5, bridge + ": two boards have board index " + std::to_string(m->getW38xxBoardIndex())});
            if (m->getWidgetIndex() != main->getWidgetIndex())
                out.push_back({0, bridge + ": " + name(m) + " has another widget index than its main board"});
        }
        if (mains != 1 || !main->getIsMainInterface()) {
            out.push_back({0, bridge + ": " + std::to_string(mains) + " main boards, the first not main"});
            continue;
        }
        KORUHVNode *group = main->getSystemNode();
        if (!group)
            continue;
        std::set<const void *> expected, listed;
        for (QSystemInterface *m : members)
            for (KORUHVNode *b : ownBoards(m))
                expected.insert(b);
        for (KORUHVNode *b : group->getChildren())
            listed.insert(b);
        for (const void *b : expected)
            if (!listed.count(b))
                out.push_back({4, bridge + " no longer lists a board of one of its members (" +
                                      std::to_string(members.size()) + " boards connected, " +
                                      std::to_string(listed.size()) + " listed)"});
        for (const void *b : listed)
            if (!expected.count(b))
                out.push_back({0, bridge + " lists a board of no member"});
    }
    return out;
}

/* Row k of the SYSTEM dock is the box of the system (or custom view) of
 * widget index k, whose board page is page k. */
inline Findings checkWidgetIndexes(const MainWindow *w)
{
    Findings out;
    QCollapsibleWidget *list = w->systemList();
    const QVector<QSystemInterface *> v = w->getSysInterfaceVector();
    int displays = 0;
    for (QSystemInterface *s : v)
        displays += (s->getIsMainInterface() || s->getIsCustomView()) ? 1 : 0;
    if (list->topLevelItemCount() != displays)
        out.push_back({0, "the SYSTEM dock has " + std::to_string(list->topLevelItemCount()) + " rows for " +
                              std::to_string(displays) + " systems"});
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        QWidget *header = list->itemWidget(list->topLevelItem(row), 0);
        QSystemInterface *owner = nullptr;
        for (QSystemInterface *s : v)
            if ((s->getIsMainInterface() || s->getIsCustomView()) && s->getSystemBoxWidget() == header)
                owner = s;
        if (!owner) {
            out.push_back(
                {0, "row " + std::to_string(row) + " of the SYSTEM dock shows no connected system"});
            continue;
        }
        if (owner->getWidgetIndex() != row)
            out.push_back({0, name(owner) + " has widget index " + std::to_string(owner->getWidgetIndex()) +
                                  " on row " + std::to_string(row)});
        if (owner->getSystemBoxWidget()->getWidgetIdx() != row)
            out.push_back({0, "the box of " + name(owner) + " has another index than its row"});
        QWidget *page =
            owner->getBoardInfoWidget() ? owner->getBoardInfoWidget()->getInternalWidget() : nullptr;
        if (page && w->getUi()->stackedWidgetRight->indexOf(page) != row)
            out.push_back({0, "the board page of " + name(owner) + " is not page " + std::to_string(row)});
    }
    /* A system's status bar is in the main window or hidden with its system,
     * never a window of its own. */
    for (QSystemInterface *s : v)
        if (QWidget *bar = s->getSystemStatusBarWidget(); bar && bar->isWindow() && bar->isVisible())
            out.push_back({0, "the status bar of " + name(s) + " shows as a window of its own"});
    return out;
}

inline int runningScripts()
{
    int n = 0;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QScriptDialog *>(top))
            n += d->isRunning() ? 1 : 0;
    return n;
}

/* With no script running every writable cell is editable and the menus are
 * on; while one runs the menus are off; one run dock at most. */
inline Findings checkScriptsAndCells(const MainWindow *w)
{
    Findings out;
    const int running = runningScripts();
    int docks = 0;
    for (QDockWidget *d : w->findChildren<QDockWidget *>(QString(), Qt::FindDirectChildrenOnly))
        docks += d->windowTitle() == QLatin1String("Script Execution") ? 1 : 0;
    if (docks > 1)
        out.push_back({6, std::to_string(docks) + " \"Script Execution\" docks"});
    QStringList on, off;
    for (QMenu *m : w->menuBar()->findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly))
        (m->isEnabled() ? on : off) << QLatin1Char('"') + m->title() + QLatin1Char('"');
    if (running > 0 && !on.isEmpty())
        out.push_back(
            {6, "menus " + on.join(QLatin1Char(' ')).toStdString() + " enabled while a script runs"});
    if (running == 0 && !off.isEmpty())
        out.push_back(
            {6, "menus " + off.join(QLatin1Char(' ')).toStdString() + " disabled with no script running"});
    const NodeSet live = liveNodes(w);
    for (QSystemInterface *s : w->getSysInterfaceVector()) {
        QSubWindow *v = s->getSystemSubwinWidget();
        QTableWidget *table = v ? v->getTableWidget() : nullptr;
        if (!table)
            continue;
        int locked = 0, stale = 0;
        for (int r = 0; r < table->rowCount(); ++r)
            for (int c = 0; c < table->columnCount(); ++c) {
                QTableWidgetItem *cell = table->item(r, c);
                if (!cell)
                    continue;
                /* A node's own cell, or its mirror in the custom view; other
                 * cells are plain texts. */
                const void *node = dynamic_cast<KORUHVNode *>(cell);
                if (auto *mirror = dynamic_cast<KORUHVMirrorNode *>(cell))
                    node = mirror->getReferenceNode();
                if (!node)
                    continue;
                if (!live.count(node)) {
                    ++stale;
                    continue;
                }
                const auto *n = static_cast<const KORUHVNode *>(node);
                const bool writable =
                    n->getAccessRights() == ACCESS_READ_WRITE || n->getAccessRights() == ACCESS_WRITE_ONLY;
                if (writable && !(cell->flags() & Qt::ItemIsEditable))
                    ++locked;
            }
        if (stale > 0)
            out.push_back({0, "the table of " + name(s) + " shows " + std::to_string(stale) +
                                  " cells of no connected system"});
        if (locked > 0 && running == 0)
            out.push_back({6, std::to_string(locked) + " writable cells of " + name(s) +
                                  " not editable with no script running"});
    }
    return out;
}

/* Menus and actions as the connected systems and groups have them. */
inline Findings checkMenus(const MainWindow *w, const QStringList &groupNames)
{
    Findings out;
    const Ui_MainWindow *ui = w->getUi();
    const QVector<QSystemInterface *> v = w->getSysInterfaceVector();
    int mains = 0;
    for (QSystemInterface *s : v)
        mains += s->getIsMainInterface() ? 1 : 0;
    if (ui->menuConnect->isEnabled() != (mains < 4))
        out.push_back({0, "\"Connect\" is " + std::string(ui->menuConnect->isEnabled() ? "on" : "off") +
                              " with " + std::to_string(mains) + " systems"});
    for (QAction *a : {ui->menuCustomView, ui->menuCreateGroup, ui->menuSave})
        if (a->isEnabled() != !v.isEmpty())
            out.push_back({0, "\"" + a->text().toStdString() + "\" is " + (a->isEnabled() ? "on" : "off") +
                                  " with " + std::to_string(v.size()) + " systems"});
    QStringList actions;
    for (QAction *a : ui->menuViewGroups->actions())
        actions << a->text();
    if (actions != groupNames)
        out.push_back({11, "the groups menu lists [" + actions.join(QLatin1String(", ")).toStdString() +
                               "], the operator's groups are [" +
                               groupNames.join(QLatin1String(", ")).toStdString() + "]"});
    return out;
}

/* The node of a table cell: its own node, or the node a mirror cell of the
 * custom view stands for; null for plain texts. */
inline KORUHVNode *cellNode(QTableWidgetItem *cell)
{
    if (auto *mirror = dynamic_cast<KORUHVMirrorNode *>(cell))
        return mirror->getReferenceNode();
    return dynamic_cast<KORUHVNode *>(cell);
}

/* The table's own rule: an editable number or text cell keeps its text
 * while it is its table's current item (a mirror while it is the custom
 * view table's current item); it shows the node's value once it is not. */
inline bool keepsItsText(const QTableWidget *table, QTableWidgetItem *cell, const KORUHVNode *node)
{
    const auto *custom = qobject_cast<const QCustomTableWidget *>(table);
    return custom && custom->currentItem() == cell && node->getAccessRights() != ACCESS_READ_ONLY &&
           node->getDataType() != DATA_ONOFF && node->getDataType() != DATA_ENUM;
}

/* What a fresh field of the node shows for the node's value, and what the
 * field shows: equal when the field shows the node's value. */
inline bool fieldShowsNodeValue(KORUHVWidgetItem *e, QString *shown, QString *value)
{
    KORUHVNode *n = e->getReferenceNode();
    KORUHVWidgetItem probe(nullptr, n);
    probe.createInternalWidget(n->getDataType(), n->getAccessRights(), n->getExpUnitShortForm(),
                               n->getNodeValue().KORUHVGetValue(), n->getNodeDecimals(), false);
    *shown = e->getDataInValueField().toString();
    *value = probe.getDataInValueField().toString();
    return *shown == *value;
}

/* Every field shows its node's value once no edit is open on it: the cells
 * of the tables (the custom view's mirrors too), the fields of the BOARDS
 * pages and of the SYSTEM panels. A panel field that keeps refused input
 * the operator typed (red, with the reason) is an edit still open. */
inline Findings checkFieldsShowValues(const MainWindow *w)
{
    Findings out;
    const NodeSet live = liveNodes(w);
    std::set<std::string> said;
    for (QSystemInterface *s : w->getSysInterfaceVector()) {
        QSubWindow *v = s->getSystemSubwinWidget();
        QTableWidget *table = v ? v->getTableWidget() : nullptr;
        bool editing = false; /* a cell editor is open (on the current cell) */
        if (table)
            for (KORUHVWidgetItem *e :
                 table->viewport()->findChildren<KORUHVWidgetItem *>(Qt::FindDirectChildrenOnly))
                editing = editing || !e->isCancelled();
        for (int r = 0; table && r < table->rowCount(); ++r)
            for (int c = 0; c < table->columnCount(); ++c) {
                QTableWidgetItem *cell = table->item(r, c);
                KORUHVNode *n = cell ? cellNode(cell) : nullptr;
                if (!n || !live.count(n) || n->getNodeType() != NODE_CHANNEL_PARAM)
                    continue;
                if (keepsItsText(table, cell, n) || (editing && table->currentItem() == cell))
                    continue;
                if (cell->text() == n->cellText())
                    continue;
                const std::string text =
                    "the cell " + n->getNodeName().toStdString() + " of " + n->getChName().toStdString() +
                    " " + n->getSysName().toStdString() + " in the table of " + name(s) + " shows \"" +
                    cell->text().toStdString() + "\", its node \"" + n->cellText().toStdString() + "\"" +
                    (table->currentItem() == cell ? " (current)" : " (not current)");
                if (said.insert(text).second)
                    out.push_back({0, text});
            }
        QList<KORUHVWidgetItem *> fields;
        /* A system whose events are lost shows what came last. */
        const bool lostEvents = s->getSystemNode() && s->getSystemNode()->getConnectionStatus() == CONN_KO;
        if (lostEvents)
            continue;
        if (s->getBoardInfoWidget() && s->getBoardInfoWidget()->getInternalWidget())
            fields += s->getBoardInfoWidget()->getInternalWidget()->findChildren<KORUHVWidgetItem *>();
        if (s->getSystemInfoWidget())
            fields += s->getSystemInfoWidget()->findChildren<KORUHVWidgetItem *>();
        for (KORUHVWidgetItem *e : fields) {
            KORUHVNode *n = e->getReferenceNode();
            if (e->isCancelled() || !n || !live.count(n) || n->getDataType() > DATA_ENUM)
                continue;
            if (e->isInputRefused() && e->droppedInput() != e->refusalReason())
                continue; /* refused input kept in the field */
            QString shown, value;
            if (fieldShowsNodeValue(e, &shown, &value))
                continue;
            const std::string text =
                "the field " + n->getNodeName().toStdString() + " of " + n->getSysName().toStdString() +
                " slot " + std::to_string(n->getBdSlotNr()) + " on the panels of " + name(s) + " shows \"" +
                shown.toStdString() + "\", its node \"" + value.toStdString() + "\"";
            if (said.insert(text).second)
                out.push_back({0, text});
        }
    }
    return out;
}

/* Every node holds the device's value: each board node names the board the
 * device has in its slot (model, serial, channel count), each channel node
 * a channel the board has, and each channel parameter of good quality the
 * device's value (the value a write gave back included). Systems of the
 * fake wrapper whose events are not lost. */
inline Findings checkNodesHoldDeviceValues(const MainWindow *w)
{
    Findings out;
    for (QSystemInterface *s : w->getSysInterfaceVector()) {
        KORUHVNode *root = s->getSystemNode();
        if (s->getIsCustomView() || !root || root->getConnectionStatus() == CONN_KO)
            continue;
        const fakehv::System &device = fakehv::system(s->getSystemHandle());
        for (KORUHVNode *b : ownBoards(s)) {
            if (b->getNodeType() != NODE_BOARD)
                continue;
            const std::string where = name(s) + " slot " + std::to_string(b->getBdSlotNr());
            const fakehv::Board *db =
                b->getBdSlotNr() < device.crate.size() ? &device.crate[b->getBdSlotNr()] : nullptr;
            if (!db || db->channelCount == 0 || QString::fromStdString(db->model) != b->getBdModel() ||
                db->serial != b->getBdSerNr() || db->channelCount != b->getBdChCount()) {
                out.push_back({0, "the board node of " + where + " names " + b->getBdModel().toStdString() +
                                      " serial " + std::to_string(b->getBdSerNr()) +
                                      ", not the board the device has there"});
                continue;
            }
            for (KORUHVNode *ch : b->getChildren()) {
                if (ch->getNodeType() != NODE_CHANNEL || ch->getChIdx() >= db->channels.size()) {
                    out.push_back({0, "a channel node of " + where + " names no channel of its board"});
                    continue;
                }
                const fakehv::Channel &dc = db->channels[ch->getChIdx()];
                for (KORUHVNode *p : ch->getParameters()) {
                    const KORUHVNodeValue v = p->getNodeValue();
                    if (v.KORUHVGetQuality() != QUALITY_GOOD)
                        continue;
                    const std::string what = p->getNodeName().toStdString() + " of channel " +
                                             std::to_string(ch->getChIdx()) + " of " + where;
                    bool same = true;
                    std::string held;
                    if (p->getNodeName() == QLatin1String("Name")) {
                        held = dc.name;
                        same = v.KORUHVGetValue().toString().toStdString() == dc.name;
                    } else {
                        const fakehv::Param *dp = nullptr;
                        for (const auto &named : dc.params)
                            if (QString::fromStdString(named.first) == p->getNodeName())
                                dp = &named.second;
                        if (!dp)
                            continue;
                        if (p->getParWrapperType() == WRAPPER_TYPE_NUMERIC) {
                            held = std::to_string(dp->value.asF32());
                            same = v.KORUHVGetValue().toFloat() == dp->value.asF32();
                        } else if (p->getParWrapperType() <= WRAPPER_TYPE_BINARY) {
                            held = std::to_string(dp->value.asU32());
                            same = quint32(v.KORUHVGetValue().toLongLong()) == dp->value.asU32();
                        }
                    }
                    if (!same)
                        out.push_back({0, "the node " + what + " holds \"" +
                                              v.KORUHVGetValue().toString().toStdString() +
                                              "\", the device \"" + held + "\""});
                }
            }
        }
    }
    return out;
}

/* The node a recorded write reached. */
inline bool wroteNode(const fakehv::Call &c, const KORUHVNode *n)
{
    if (c.handle != n->getSysHandle() || c.name != n->getNodeName().toStdString())
        return false;
    auto listed = [&](int item) { return std::find(c.list.begin(), c.list.end(), item) != c.list.end(); };
    switch (n->getNodeType()) {
    case NODE_CHANNEL_PARAM:
        return c.function == "KORUHV_SetChParam" && c.slot == n->getBdSlotNr() && listed(n->getChIdx());
    case NODE_BOARD_PARAM:
        return c.function == "KORUHV_SetBdParam" && listed(n->getBdSlotNr());
    case NODE_SYSTEM_PROPERTY:
        return c.function == "KORUHV_SetSysProp";
    default:
        return false;
    }
}

/* After a step whose writes the devices refused, each refused write is said
 * to the operator: a box (or the set-group dialog's member report, which
 * the step hands on as told), a field or editor in the refused look with
 * the reason, or the mark of the cell whose editor closed. Only writes to
 * the refusing handles were refused. */
inline Findings checkRefusalsSaid(const MainWindow *w, const std::vector<fakehv::Call> &calls,
                                  const std::vector<std::string> &told, int code,
                                  const std::set<int> &refusing)
{
    Findings out;
    if (!told.empty())
        return out;
    QList<KORUHVWidgetItem *> editors = w->findChildren<KORUHVWidgetItem *>();
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top != w && top->isVisible())
            editors += top->findChildren<KORUHVWidgetItem *>();
    std::vector<std::pair<QTableWidget *, QTableWidgetItem *>> cells;
    for (QSystemInterface *s : w->getSysInterfaceVector())
        if (QSubWindow *v = s->getSystemSubwinWidget(); v && v->getTableWidget())
            for (int r = 0; r < v->getTableWidget()->rowCount(); ++r)
                for (int c = 0; c < v->getTableWidget()->columnCount(); ++c)
                    if (QTableWidgetItem *cell = v->getTableWidget()->item(r, c))
                        cells.push_back({v->getTableWidget(), cell});
    const NodeSet live = liveNodes(w);
    std::set<std::string> said;
    for (const fakehv::Call &c : calls) {
        if (c.function.rfind("KORUHV_Set", 0) != 0 || !refusing.count(c.handle))
            continue;
        bool shown = false;
        for (KORUHVWidgetItem *e : editors)
            shown =
                shown || (!e->isCancelled() && e->getReferenceNode() && live.count(e->getReferenceNode()) &&
                          wroteNode(c, e->getReferenceNode()) && e->isInputRefused() &&
                          e->refusalReason().contains(QStringLiteral("code %1").arg(code)));
        for (const auto &[table, cell] : cells) {
            KORUHVNode *n = cellNode(cell);
            if (shown || !n || !live.count(n) || !wroteNode(c, n))
                continue;
            auto *delegate = qobject_cast<QCustomTableWidgetDelegate *>(table->itemDelegate());
            shown = delegate &&
                    !delegate->droppedInputAt(table->model()->index(table->row(cell), table->column(cell)))
                         .isEmpty();
        }
        const std::string text = c.function + " " + c.name + " of handle " + std::to_string(c.handle) +
                                 " was refused (code " + std::to_string(code) +
                                 ") and nothing tells the operator";
        if (!shown && said.insert(text).second)
            out.push_back({0, text});
    }
    return out;
}

/* The writes of a step reached only the systems the operator acted on. */
inline Findings checkWrites(const std::vector<fakehv::Call> &calls, const std::set<int> &expected)
{
    Findings out;
    std::set<std::string> reported;
    for (const fakehv::Call &c : calls) {
        const bool write = c.function.rfind("KORUHV_Set", 0) == 0 || c.function == "KORUHV_ExecComm";
        if (!write || expected.count(c.handle))
            continue;
        std::string text = c.function + " " + c.name + " reached handle " + std::to_string(c.handle) +
                           ", the operator acted on ";
        if (expected.empty())
            text += "no system's value";
        for (int h : expected)
            text += "handle " + std::to_string(h) + " ";
        if (reported.insert(text).second)
            out.push_back({0, text});
    }
    return out;
}

} // namespace opseq

#endif
