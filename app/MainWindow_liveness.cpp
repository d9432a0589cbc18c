/* What still answers, below the level of a whole system: a value whose
 * register a board or unit could not read for the loss bound looks stale
 * while the rest of its system stays live; a lost board of a W38XX group
 * whose other boards answer takes only its own rows and fields with it, and
 * the group's one status bar names it. GUI thread. */
#include "MainWindow.h"

#include "KORUHVNode.h"
#include "KORUHVWidgetItem.h"
#include "QBoardInformations.h"
#include "QCustomTableWidget.h"
#include "QSubWindow.h"
#include "QSystemStatusBar.h"

#include <QPointer>

void MainWindow::markSilentValues()
{
    for (QSystemInterface *sysIf : sysInterfaces) {
        KORUHVNode *root = sysIf->getSystemNode();
        if (!root || sysIf->getIsCustomView() || !sysIf->tracksValueSilence() ||
            root->getConnectionStatus() == CONN_KO)
            continue;
        for (KORUHVNode *node : sysIf->silentValues())
            showValueLive(sysIf, node, false);
    }
}

void MainWindow::showValueLive(QSystemInterface *sysIf, KORUHVNode *node, bool live)
{
    QVector<QSystemInterface *> shows;
    if (QSystemInterface *shown = displayInterfaceOf(sysIf))
        shows.append(shown);
    for (QSystemInterface *s : sysInterfaces)
        if (s->getIsCustomView())
            shows.append(s);
    for (QSystemInterface *s : shows) {
        if (QSubWindow *w = s->getSystemSubwinWidget())
            if (QCustomTableWidget *table = w->getTableWidget())
                table->setNodeLive(node, live);
        QBoardInformations *boards = s->getBoardInfoWidget();
        if (!boards || !boards->getInternalWidget())
            continue;
        /* Disabling a field that has the focus ends its editing: only the
         * fields still there are touched. */
        QList<QPointer<KORUHVWidgetItem>> fields;
        for (KORUHVWidgetItem *f : boards->getInternalWidget()->findChildren<KORUHVWidgetItem *>())
            if (f->getReferenceNode() == node)
                fields.append(f);
        for (const QPointer<KORUHVWidgetItem> &f : fields)
            if (f)
                f->setEnabled(live);
    }
}

QString MainWindow::w38xxBoardTitle(QSystemInterface *sysIf)
{
    /* Its own board: a main interface's node lists the group's others too. */
    if (KORUHVNode *root = sysIf->getSystemNode())
        for (KORUHVNode *b : root->getChildren())
            if (b && b->getSysHandle() == sysIf->getSystemHandle())
                return KORUHVBoardTitle(b, KORUHV_SYSTYPE_W38XX, sysIf->getSysName(),
                                        sysIf->getSysInitParam(), false, QString());
    return QStringLiteral("%1 (%2)").arg(sysIf->getSysName(), sysIf->getSysInitParam());
}

QVector<QSystemInterface *> MainWindow::w38xxGroupOf(QSystemInterface *sysIf)
{
    QVector<QSystemInterface *> group;
    QSystemInterface *shown =
        sysIf->getSysType() == KORUHV_SYSTYPE_W38XX ? displayInterfaceOf(sysIf) : nullptr;
    if (!shown)
        return group;
    for (QSystemInterface *s : sysInterfaces)
        if (s->getSysType() == KORUHV_SYSTYPE_W38XX && !s->getIsCustomView() &&
            displayInterfaceOf(s) == shown)
            group.append(s);
    return group;
}

bool MainWindow::groupHasLiveBoard(QSystemInterface *sysIf, QSystemInterface *besides)
{
    for (QSystemInterface *s : w38xxGroupOf(sysIf))
        if (s != besides && s->getSystemNode() && !s->getIsDisconnecting() &&
            s->getSystemNode()->getConnectionStatus() != CONN_KO)
            return true;
    return false;
}

void MainWindow::showGroupLostBoards(QSystemInterface *sysIf)
{
    if (!sysIf || sysIf->getSysType() != KORUHV_SYSTYPE_W38XX)
        return;
    QSystemInterface *shown = displayInterfaceOf(sysIf);
    if (!shown)
        return;
    /* The lost look follows the boards the group holds now: a board that
     * left, or whose handle a board connected again took, looks lost no
     * more. */
    QStringList lost;
    QSet<int> lostHandles;
    for (QSystemInterface *s : w38xxGroupOf(sysIf))
        if (s->getSystemNode() && s->getSystemNode()->getConnectionStatus() == CONN_KO) {
            lost.append(w38xxBoardTitle(s));
            lostHandles.insert(s->getSystemHandle());
        }
    QSubWindow *w = shown->getSystemSubwinWidget();
    if (QCustomTableWidget *table = w ? w->getTableWidget() : nullptr) {
        const QSet<int> stale = table->staleSystemHandles();
        for (int h : stale)
            if (!lostHandles.contains(h))
                table->setSystemLive(h, true);
        for (int h : lostHandles)
            if (!stale.contains(h)) {
                table->clearSelection();
                table->setSystemLive(h, false);
            }
    }
    if (QBoardInformations *boards = shown->getBoardInfoWidget()) {
        const QSet<int> stale = boards->staleSystemHandles();
        for (int h : stale)
            if (!lostHandles.contains(h))
                boards->setSystemLive(h, true);
        for (int h : lostHandles)
            if (!stale.contains(h))
                boards->setSystemLive(h, false);
    }
    if (QSystemStatusBar *bar = shown->getSystemStatusBarWidget())
        bar->setLostBoards(lost);
}

bool MainWindow::loseBoardOfLiveGroup(QSystemInterface *sysIf)
{
    if (!groupHasLiveBoard(sysIf, sysIf))
        return false;
    showGroupLostBoards(sysIf);
    return true;
}
