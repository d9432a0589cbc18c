/*
 * Keeps the operator's set groups, saved and loaded configurations, table configurations and
 * custom view in step with the systems the host reports. Groups live in a vector whose positions
 * match the actions of the groups menu. Each action's object name holds its position, and every
 * removal renumbers them, so a triggered action finds its group. Dialogs are created here, tracked
 * as guarded pointers, and report back through the callbacks below. Because dialogs and message
 * boxes run event loops, systems, groups and actions are looked up again after each wait rather
 * than trusting indices taken before it.
 */
#include "KORUHVCustomizations.h"

#include "KORUHVBoxOver.h"
#include "KORUHVFileChooser.h"
#include "KORUHVNode.h"
#include "KORUHVUtils.h"
#include "QConfigureViewDialog.h"
#include "QCreateSetGroupsDialog.h"
#include "QCustomViewDialog.h"
#include "QLoadCustDialog.h"
#include "QSaveCustDialog.h"
#include "QSetGroupValueDialog.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>

using namespace KORUHVCustomizationRules;

// The groups menu is enabled only while it holds actions.
KORUHVCustomizations::KORUHVCustomizations(KORUHVCustomizationHost *host, QMenu *groupsMenu, QObject *parent)
    : QObject(parent), m_host(host), menuViewGroups(groupsMenu)
{
    if (menuViewGroups)
        menuViewGroups->setEnabled(!menuViewGroups->actions().isEmpty());
}

KORUHVCustomizations::~KORUHVCustomizations() = default;

QWidget *KORUHVCustomizations::dialogParent() const
{
    // With no host this is null, and dialogs then open without a parent.
    return m_host ? m_host->customizationDialogParent() : nullptr;
}

void KORUHVCustomizations::track(QDialog *dialog)
{
    // Pointers to dialogs already destroyed are dropped before the new one is added, so the list
    // does not grow with every dialog.
    openDialogs.removeAll(QPointer<QDialog>());
    openDialogs.append(dialog);
    m_lastDialog = dialog;
}

/* ---------------- set groups ---------------- */

QVector<KORUHVNode *> KORUHVCustomizations::mainSystemRoots() const
{
    QVector<KORUHVNode *> roots;
    for (const auto &s : m_host->systemsForCustomizations()) {
        if (s.isMainInterface && s.root)
            roots.append(s.root);
    }
    return roots;
}

QVector<KORUHVNode *> KORUHVCustomizations::allSystemRoots() const
{
    QVector<KORUHVNode *> roots;
    for (const auto &s : m_host->systemsForCustomizations()) {
        if (s.root)
            roots.append(s.root);
    }
    return roots;
}

void KORUHVCustomizations::createDialogForGroupSettings()
{
    // The dialog gets the current group count and the roots of the main interfaces.
    auto *dialog = new QCreateSetGroupsDialog(int(groups.size()), mainSystemRoots(), {}, dialogParent(),
                                              QString(), this);
    track(dialog);
    dialog->show();
}

void KORUHVCustomizations::groupCreatedCallback(QVector<KORUHVNode *> nodes, QString name)
{
    // Without a menu the group is not stored either, which keeps groups and menu actions the same
    // length.
    if (nodes.isEmpty() || !menuViewGroups)
        return;
    groups.append(nodes);
    const QList<QAction *> actions = menuViewGroups->actions();
    // n is taken before the new action is added, so it is the new action's position and matches
    // the group just appended.
    const int n = int(actions.size());
    menuViewGroups->setEnabled(true);
    if (name.isEmpty()) {
        QStringList taken;
        for (QAction *a : actions)
            taken << a->text();
        // An unnamed group gets the first free "Group n" among the existing action texts.
        name = nextDefaultGroupName(taken);
    }
    QAction *action = menuViewGroups->addAction(name);
    action->setObjectName(QString::number(n));
    connect(action, &QAction::triggered, this, &KORUHVCustomizations::createDialogToEditGroup);
}

void KORUHVCustomizations::createDialogToEditGroup()
{
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    bool ok = false;
    // The object name holds the group's position. A name that is not a number, or a position no
    // group has, opens nothing.
    const int index = action->objectName().toInt(&ok);
    if (!ok || index < 0 || index >= groups.size())
        return;
    QString param;
    // The dialog is given the name of the first channel-parameter node, or an empty name when the
    // group has none.
    for (KORUHVNode *n : groups[index]) {
        if (n && n->getNodeType() == NODE_CHANNEL_PARAM) {
            param = n->getNodeName();
            break;
        }
    }
    auto *dialog =
        new QSetGroupValueDialog(groups[index], param, index, action->text(), dialogParent(), this);
    track(dialog);
    dialog->show();
}

void KORUHVCustomizations::groupEditedCallback(QVector<KORUHVNode *> nodes, QString name, int index)
{
    if (!menuViewGroups || nodes.isEmpty())
        return;
    const QList<QAction *> actions = menuViewGroups->actions();
    // Both the group and its action must still exist at index. An edit that arrives after a purge
    // shrank the lists is dropped.
    if (index < 0 || index >= groups.size() || index >= actions.size())
        return;
    groups[index] = nodes;
    actions[index]->setText(name);
}

void KORUHVCustomizations::renumberGroupActions()
{
    if (!menuViewGroups)
        return;
    const QList<QAction *> actions = menuViewGroups->actions();
    // Object names are reset to positions, so createDialogToEditGroup still finds each group after
    // removals.
    for (int i = 0; i < actions.size(); ++i)
        actions[i]->setObjectName(QString::number(i));
    menuViewGroups->setEnabled(!actions.isEmpty());
}

void KORUHVCustomizations::deleteGroupCallback(int index)
{
    if (index < 0 || index >= groups.size())
        return;
    // The group is known by its menu action, not by its members: two groups
    // may hold the same members.
    QPointer<QAction> target = menuViewGroups && index < menuViewGroups->actions().size()
                                   ? menuViewGroups->actions()[index]
                                   : nullptr;
    // target is a guarded pointer, so an action deleted while the question below is open reads as
    // null afterwards.
    if (!target)
        return;
    auto *box = new QMessageBox(QMessageBox::Question, QStringLiteral("LUMO2020"),
                                QStringLiteral("You are deleting Group %0.").arg(index),
                                QMessageBox::Yes | QMessageBox::No);
    box->setInformativeText(QStringLiteral("Do you really want to delete this group?"));
    box->setDefaultButton(QMessageBox::Yes);
    // Any answer other than Yes keeps the group.
    if (!KORUHVExecOver(dialogParent(), box).is(QMessageBox::Yes))
        return;
    // The question ran an event loop: a purge may have shrunk or moved the
    // group meanwhile; only the group that was asked about goes.
    if (!target || !menuViewGroups)
        return;
    // The group's current position is taken from its action, not from index.
    const int now = int(menuViewGroups->actions().indexOf(target.data()));
    if (now < 0 || now >= groups.size())
        return;
    groups.remove(now);
    dropGroupActions({now});
}

void KORUHVCustomizations::dropGroupActions(const QVector<int> &removedHighestFirst)
{
    if (!menuViewGroups)
        return;
    // Positions must come highest first: removing the higher action first leaves the lower
    // positions still naming the right actions. The action list is read again for each position,
    // and a position past its end is passed over.
    for (int i : removedHighestFirst) {
        const QList<QAction *> actions = menuViewGroups->actions();
        if (i < actions.size()) {
            QAction *a = actions[i];
            menuViewGroups->removeAction(a);
            a->deleteLater();
        }
    }
    renumberGroupActions();
}

void KORUHVCustomizations::closeDialogsUsing(int sysHandle, int slot)
{
    // A copy is iterated, so changes made to openDialogs during the calls do not affect the loop.
    const auto dialogs = openDialogs;
    for (const QPointer<QDialog> &d : dialogs) {
        if (!d)
            continue;
        // Only dialogs that implement KORUHVNodeUsingDialog and report using nodes of this handle
        // and slot are told the nodes are going.
        auto *user = dynamic_cast<KORUHVNodeUsingDialog *>(d.data());
        if (user && user->usesNodesOf(sysHandle, slot))
            user->nodesGoing(sysHandle, slot);
    }
}

void KORUHVCustomizations::removeBoardFromGroups(int sysHandle, unsigned short slot)
{
    // The dialogs are told before the nodes leave the groups.
    closeDialogsUsing(sysHandle, slot);
    QVector<int> removed;
    purgeGroups(groups, sysHandle, slot, &removed);
    if (!removed.isEmpty())
        dropGroupActions(removed);
}

void KORUHVCustomizations::removeNodesFromGroups(int sysHandle)
{
    // A slot of -1 covers every board of the handle.
    closeDialogsUsing(sysHandle, -1);
    QVector<int> removed;
    purgeGroups(groups, sysHandle, -1, &removed);
    if (!removed.isEmpty())
        dropGroupActions(removed);
}

/* ---------------- saved customizations ---------------- */

void KORUHVCustomizations::saveCustomizedViews()
{
    QVector<KORUHVNode *> roots;
    for (const auto &s : m_host->systemsForCustomizations())
        roots.append(s.root);
    // The dialog reports the operator's choice through saveCustomizedViewCallback.
    auto *dialog = new QSaveCustDialog(dialogParent(), roots, this);
    track(dialog);
    KORUHVExecOver(dialogParent(), dialog);
}

void KORUHVCustomizations::saveCustomizedViewCallback(QVector<bool> selected, bool withCustomView)
{
    const auto systems = m_host->systemsForCustomizations();
    // selected is matched to the systems by position, so a list of a different length saves
    // nothing.
    if (selected.size() != systems.size())
        return;
    const QString path =
        KORUHVChooseFile(dialogParent(), true,
                         QStringLiteral("%0 (*.%1)")
                             .arg(QStringLiteral("KORU System Configuration File"), QStringLiteral("ksc")));
    if (path.isEmpty())
        return;
    /* The systems list is read again: the file dialog ran an event loop. A
     * list that changed meanwhile saves nothing rather than a part. */
    const auto now = m_host->systemsForCustomizations();
    QVector<KORUHVUtils::SystemToSave> toSave;
    bool same = now.size() == systems.size();
    for (int i = 0; same && i < now.size(); ++i) {
        // Each position must still hold the same non-null root. A system is saved when it is
        // selected or when the custom view goes with the save.
        same = now[i].root && now[i].root == systems[i].root;
        if (same && (selected[i] || withCustomView))
            toSave.append({now[i].root, selected[i], withCustomView});
    }
    QString failed, why;
    if (!same) {
        // When the list changed, the main configuration file is named as the file not written.
        failed = KORUHVUtils::KORUHVMainConfigurationFilePath(path);
        why = QStringLiteral("the connected systems changed");
    }
    /* Whole or nothing: a main file never names system files that are not
     * there. Names and reasons are plain text, whatever they hold. */
    if (!same || !KORUHVUtils::KORUHVSaveConfiguration(path, toSave, &failed, &why))
        KORUHVMessageOver(
            dialogParent(), QMessageBox::Warning,
            QStringLiteral("Nothing was saved: %0 could not be written (%1).").arg(failed, why));
}

void KORUHVCustomizations::loadCustomizedViews()
{
    const QString file =
        KORUHVChooseFile(dialogParent(), false, QStringLiteral("KORU System Configuration Files (*.ksc)"));
    if (file.isEmpty())
        return;
    auto *dialog = new QLoadCustDialog(dialogParent(), file, this);
    track(dialog);
    KORUHVExecOver(dialogParent(), dialog);
}

// Counts main interfaces whose root is a system node. Once this reaches 4, the load connects no
// further system.
int KORUHVCustomizations::countMainSystemsConnected() const
{
    int n = 0;
    for (const auto &s : m_host->systemsForCustomizations()) {
        if (s.isMainInterface && s.root && s.root->getNodeType() == NODE_SYSTEM)
            ++n;
    }
    return n;
}

int KORUHVCustomizations::checkLoadingSystemIfConnected(QString initParam) const
{
    const auto systems = m_host->systemsForCustomizations();
    for (int i = 0; i < systems.size(); ++i) {
        // Returns the first system whose address equals initParam, or -1 when none does.
        if (systems[i].root && systems[i].root->getInitParam() == initParam)
            return i;
    }
    return -1;
}

void KORUHVCustomizations::setNewConfigurationToSystem(int index, QMultiHash<QString, QVariant> *hash,
                                                       bool heldBoardsOnly)
{
    const auto systems = m_host->systemsForCustomizations();
    if (!hash || index < 0 || index >= systems.size() || !systems[index].root)
        return;
    // heldBoardsOnly is passed on as it is.
    KORUHVUtils::KORUHVSetConfigurationToSystemTreeFromHash(systems[index].root, hash, heldBoardsOnly);
}

int KORUHVCustomizations::groupInterfaceOf(int index) const
{
    const auto systems = m_host->systemsForCustomizations();
    // Only a non-main W38XX interface is redirected. Every other case, including an invalid index,
    // returns index unchanged.
    if (index < 0 || index >= systems.size() || !systems[index].root || systems[index].isMainInterface ||
        systems[index].root->getSystemType() != KORUHV_SYSTYPE_W38XX)
        return index;
    const QVector<KORUHVNode *> own = systems[index].root->getChildren();
    if (own.isEmpty())
        return index;
    // The group's main interface is the main, non-custom system whose children include this
    // interface's first board. When none does, index itself is returned.
    for (int i = 0; i < systems.size(); ++i)
        if (systems[i].isMainInterface && !systems[i].isCustomView && systems[i].root &&
            systems[i].root->getChildren().contains(own.first()))
            return i;
    return index;
}

void KORUHVCustomizations::loadCustomizedViewCallback(QVector<QMultiHash<QString, QVariant> *> systems,
                                                      QVector<QString> users, QVector<QString> passwords,
                                                      bool withCustomView)
{
    // The three lists are matched by position. The hashes are owned here and deleted on every
    // path, either here or at the end.
    if (systems.size() != users.size() || systems.size() != passwords.size()) {
        qDeleteAll(systems);
        return;
    }
    QStringList unmatched;
    QStringList notConnectedAgain;
    /* A W38XX group's boards are spread over its boards' files (one per
     * board's interface, the main one's holding the whole group as it was
     * saved) and any board may be the main one now: each file goes to the
     * group's whole tree, its boards found by serial number, and leaves
     * the boards it does not hold as they are. Returns where it went. */
    QVector<QPair<QString, QMultiHash<QString, QVariant> *>> applied;
    // Applies the hash to the interface its system belongs to and records it for the mismatch
    // pass. An invalid target is returned without applying anything, and the caller reapplies the
    // custom table mode for whatever target is returned.
    const auto applyAndNote = [&](int index, QMultiHash<QString, QVariant> *hash, const QString &initParam) {
        const int target = groupInterfaceOf(index);
        const auto now = m_host->systemsForCustomizations();
        if (target < 0 || target >= now.size() || !now[target].root)
            return target;
        const bool group = now[target].root->getSystemType() == KORUHV_SYSTYPE_W38XX;
        setNewConfigurationToSystem(target, hash, group);
        applied.append({initParam, hash});
        return target;
    };
    for (int i = 0; i < systems.size(); ++i) {
        QMultiHash<QString, QVariant> *hash = systems[i];
        if (!hash)
            continue;
        const LoadRow row = loadRowFromHash(*hash);
        // Custom-view rows and unusable rows are skipped; their hashes are freed only at the end.
        if (row.isCustomView || !row.usable)
            continue;
        const int index = checkLoadingSystemIfConnected(row.initParam);
        if (index >= 0) {
            // A system that is already connected gets the configuration without being connected
            // again.
            m_host->reapplyCustomTableMode(applyAndNote(index, hash, row.initParam));
            /* A load connects what is not connected; a system shown lost
             * stays as it is until the operator closes it. */
            const auto now = m_host->systemsForCustomizations();
            // The connection status is read after applying. A lost system is reported in the
            // closing message.
            if (index < now.size() && now[index].root && now[index].root->getConnectionStatus() == CONN_KO)
                notConnectedAgain << QStringLiteral(
                                         "%1 (%2) is shown lost and was not connected again: close "
                                         "it with its \"Close\" button, then load again.")
                                         .arg(row.name, row.initParam);
            continue;
        }
        // With four main systems connected, no further system is connected, and its row is skipped
        // without a word.
        if (countMainSystemsConnected() >= 4)
            continue;
        // Size of the list before connecting, used next to tell whether this connect added a
        // system.
        const int before = int(m_host->systemsForCustomizations().size());
        /* A VME board has no login: what stands in for the user is the
         * board's name, kept in the file unless the operator gives one. */
        QString user = users[i];
        if (row.psType == KORUHV_SYSTYPE_W38XX && user.isEmpty())
            user = hash->value(QStringLiteral("boardName")).toString();
        m_host->connectForCustomizations(row.psType, row.connType, row.initParam, row.name, user,
                                         passwords[i]);
        const auto after = m_host->systemsForCustomizations();
        // Only a new last entry with the same address counts as this connection. A failed connect
        // applies nothing.
        if (after.size() > before && after.last().root &&
            after.last().root->getInitParam() == row.initParam) {
            const int last = int(after.size()) - 1;
            m_host->reapplyCustomTableMode(applyAndNote(last, hash, row.initParam));
        }
    }
    /* What a file left unmatched is judged once the load has connected all
     * it connects: a group's later boards join it after the earlier files
     * went in (the main board's file names them all). */
    for (const auto &[initParam, hash] : applied) {
        // The target is found again from the address, since connections made later may have moved
        // positions.
        const int target = groupInterfaceOf(checkLoadingSystemIfConnected(initParam));
        const auto now = m_host->systemsForCustomizations();
        if (target < 0 || target >= now.size() || !now[target].root)
            continue;
        const bool group = now[target].root->getSystemType() == KORUHV_SYSTYPE_W38XX;
        // Mismatches are collected after every connect. The hashes are still alive here because
        // qDeleteAll runs only below.
        unmatched += KORUHVUtils::KORUHVConfigurationMismatch(now[target].root, *hash, group);
    }
    // A mismatch reported by several files is said once.
    unmatched.removeDuplicates();
    if (withCustomView) {
        const int cv = hasCustomView();
        // With no custom view one is created; otherwise its members are refreshed and its table
        // mode reapplied.
        if (cv < 0) {
            customViewCreationDialogCallback();
        } else {
            /* Every connected system, however it came to be connected (a
             * system closed and connected again by hand is a new one the
             * view does not hold yet): the view shows what its dialog
             * offers. Nothing is rebuilt when the members stay. */
            refreshCustomViewMembers(cv);
            setHeadersVisibleCallback(cv);
        }
    }
    // Every hash is freed here, after the mismatch pass that read them.
    qDeleteAll(systems);
    /* The matching stays as it is; what it left out is said, not hidden.
     * Not waited for: the load is complete. */
    QStringList said = notConnectedAgain;
    if (!unmatched.isEmpty())
        said << QStringLiteral("The loaded configuration did not match everything:\n\n%1")
                    .arg(unmatched.join(QStringLiteral("\n")));
    if (!said.isEmpty()) {
        auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("LUMO2020"),
                                    said.join(QStringLiteral("\n\n")), QMessageBox::Ok, dialogParent());
        box->setObjectName(QStringLiteral("configurationMismatch"));
        // Plain text format, so names and addresses taken from the file are shown as they are.
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // open() returns without waiting, and WA_DeleteOnClose frees the box once it is closed.
        box->open();
    }
}

/* ---------------- table configuration ---------------- */

void KORUHVCustomizations::createConfigureTableDialog(int widgetIndex)
{
    // The box sends its widget index; the interface is the main one of that
    // index (positions differ from it behind further W38XX boards).
    const auto systems = m_host->systemsForCustomizations();
    for (int i = 0; i < systems.size(); ++i) {
        const auto &s = systems[i];
        // Looks for a main, non-custom system node with that widget index. The dialog gets that
        // system's position in the list, and nothing opens when none matches.
        if (s.isMainInterface && !s.isCustomView && s.widgetIndex == widgetIndex && s.root &&
            s.root->getNodeType() == NODE_SYSTEM) {
            auto *dialog = new QConfigureViewDialog(s.root, i, dialogParent(), this);
            track(dialog);
            dialog->show();
            return;
        }
    }
}

void KORUHVCustomizations::setHeadersVisibleCallback(int index)
{
    if (index < 0 || index >= m_host->systemsForCustomizations().size())
        return;
    // Tables that are not in custom mode are left alone.
    if (!m_host->isTableInCustomMode(index))
        return;
    m_host->reapplyCustomTableMode(index);
}

void KORUHVCustomizations::configureViewAccepted(KORUHVNode *systemNode)
{
    const auto systems = m_host->systemsForCustomizations();
    for (int i = 0; i < systems.size(); ++i) {
        // Systems are matched by root pointer, so an unknown node changes nothing.
        if (systems[i].root == systemNode) {
            setHeadersVisibleCallback(i);
            return;
        }
    }
}

/* ---------------- custom view ---------------- */

int KORUHVCustomizations::hasCustomView() const
{
    const auto systems = m_host->systemsForCustomizations();
    for (int i = 0; i < systems.size(); ++i) {
        if (systems[i].isCustomView)
            return i;
    }
    return -1;
}

QVector<KORUHVNode *> KORUHVCustomizations::customViewMemberRoots() const
{
    QVector<KORUHVNode *> roots;
    for (const auto &s : m_host->systemsForCustomizations()) {
        // Main, non-custom system nodes in the host's order. After a refresh, the custom view's
        // root holds exactly these.
        if (s.isMainInterface && !s.isCustomView && s.root && s.root->getNodeType() == NODE_SYSTEM)
            roots.append(s.root);
    }
    return roots;
}

void KORUHVCustomizations::createDialogForCustomView()
{
    auto *dialog = new QCustomViewDialog(this, customViewMemberRoots(), dialogParent());
    // The dialog is modal, but show() returns at once.
    dialog->setModal(true);
    track(dialog);
    dialog->show();
}

void KORUHVCustomizations::customViewDialogCallback()
{
    const int cv = hasCustomView();
    if (cv < 0) {
        customViewCreationDialogCallback();
        return;
    }
    // Systems connected after creation belong in the view too.
    refreshCustomViewMembers(cv);
    setHeadersVisibleCallback(cv);
}

void KORUHVCustomizations::refreshCustomViewMembers(int cv)
{
    const auto systems = m_host->systemsForCustomizations();
    if (cv < 0 || cv >= systems.size() || !systems[cv].root)
        return;
    KORUHVNode *root = systems[cv].root;
    const QVector<KORUHVNode *> members = customViewMemberRoots();
    // When the members are the same and in the same order, nothing is rebuilt.
    if (root->getChildren() == members)
        return;
    // Children are removed from the last one, then the members are added in order, so the view's
    // order follows the host's.
    while (!root->getChildren().isEmpty())
        root->removeChildNode(int(root->getChildren().size()) - 1);
    for (KORUHVNode *m : members)
        root->addChildNode(m);
    // The table and the boards page are rebuilt only after the children changed.
    m_host->rebuildTable(cv);
    m_host->rebuildBoardsPage(cv);
}

void KORUHVCustomizations::customViewCreationDialogCallback()
{
    const auto systems = m_host->systemsForCustomizations();
    // Nothing is made when there are no systems or a custom view exists already.
    if (systems.isEmpty() || hasCustomView() >= 0)
        return;
    // Counts the main interfaces; this count goes to the host together with the new root.
    int mains = 0;
    for (const auto &s : systems) {
        if (s.isMainInterface)
            ++mains;
    }
    // Creates a group node with handle and slot -1, marked connected, whose children are the
    // member roots.
    auto *root = new KORUHVNode();
    root->KORUHVPrepareNode(QStringLiteral("customView"), NODE_GROUP, -1, -1, QString(), QString(),
                            QString());
    root->setConnectionStatus(CONN_OK);
    for (KORUHVNode *m : customViewMemberRoots())
        root->addChildNode(m);
    m_host->addCustomViewInterface(root, mains);
}

void KORUHVCustomizations::removeSystemFromCustomView(int index)
{
    const auto systems = m_host->systemsForCustomizations();
    const int cv = hasCustomView();
    if (cv < 0 || index < 0 || index >= systems.size() || index == cv)
        return;
    // The custom view dialog lists every system: it closes unwritten.
    for (const QPointer<QDialog> &d : openDialogs) {
        // Every open custom view dialog is closed before the tree changes, whichever systems it
        // holds.
        if (auto *c = qobject_cast<QCustomViewDialog *>(d.data()))
            c->dropNodesAndClose();
    }
    KORUHVNode *root = systems[cv].root;
    // A system that is not among the view's children leaves the view unchanged, though the dialogs
    // are already closed.
    const int position = childPosition(root, systems[index].root);
    if (position < 0)
        return;
    root->removeChildNode(position);
    // The table is rebuilt and its custom mode reapplied.
    m_host->rebuildTable(cv);
    m_host->reapplyCustomTableMode(cv);
}
