/* The view area: one table window per system, tabbed, tiled or floating,
 * and the panel, board page and status bar that follow the current view. */
#include "MainWindow.h"

#include "KORUHVGuiPulse.h"
#include "KORUHVKeyPlace.h"
#include "KORUHVWidgetItem.h"
#include "MainWindowUi.h"
#include "QCollapsibleWidget.h"
#include "QCustomBox.h"
#include "QCustomTableWidget.h"
#include "QFloatingWindow.h"
#include "QSubWindow.h"
#include "QSystemInformations.h"
#include "QSystemStatusBar.h"

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
#include <QStackedWidget>

namespace {
QList<QFloatingWindow *> floatingWindows(QWidget *w)
{
    return w->findChildren<QFloatingWindow *>(QString(), Qt::FindDirectChildrenOnly);
}

void prepareSubWindow(QMdiSubWindow *sub)
{
    sub->setStyleSheet(QStringLiteral("background: transparent;"));
    /* A blank icon: the title bar shows none, not the program's. A new
     * pixmap's pixel is whatever its memory held: filled, it shows nothing. */
    QPixmap blank(1, 1);
    blank.fill(Qt::transparent);
    sub->setWindowIcon(QIcon(blank));
    if (sub->systemMenu())
        sub->systemMenu()->clear();
}

/* Under tabs only the current view is drawn: it fills the area, and the
 * others take no room (their frames are see-through, and where the
 * current table leaves the area uncovered they would show through,
 * where the tiles were). */
void onlyCurrentViewUnderTabs(QMdiArea *area, QMdiSubWindow *current)
{
    if (area->viewMode() != QMdiArea::TabbedView)
        return;
    const QList<QMdiSubWindow *> subs = area->subWindowList(QMdiArea::CreationOrder);
    if (!current && !subs.isEmpty()) {
        current = subs.first();
        area->setActiveSubWindow(current);
    }
    if (current)
        current->showMaximized();
    for (QMdiSubWindow *sub : subs)
        sub->setGeometry(sub == current ? QRect(QPoint(0, 0), area->size()) : QRect());
}
} // namespace

void MainWindow::openSystemWidget(QSystemInterface *sysIf)
{
    QSubWindow *view = sysIf->getSystemSubwinWidget();
    if (view) {
        QMdiSubWindow *sub = ui->viewsArea->addSubWindow(view);
        prepareSubWindow(sub);
        sub->setWindowFlags(Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint);
        /* Under tabs a view fills the area, as every other one does. */
        if (ui->viewsArea->viewMode() == QMdiArea::TabbedView)
            sub->showMaximized();
        else
            sub->show();
        /* Tiled, a view connected (or reconnected) takes its tile at once,
         * not a small window over another system's table. */
        if (ui->menuTile->isChecked())
            ui->viewsArea->tileSubWindows();
        KORUHVGuiPulse::beat(); /* showing a full crate's table among others takes tens of ms */
    }
    if (ui->menuFloat->isChecked())
        floatMdiAreaViews();
    const int index = sysIf->getWidgetIndex();
    highlightSelectedInfoWidget(index);
    setCurrentBoardsInfoWidget(index);
    if (index < sysInterfaces.size())
        setCurrentStatusBar(index);
}

QWidget *MainWindow::leaveWindowMode()
{
    /* The fields of the windows that move (the views, floating or not) and
     * of the board pages beside them; a dialog's fields stay as typed. */
    const QString why =
        QStringLiteral("the window mode changed before Return (Return or a click on another cell writes)");
    QList<QWidget *> roots = {ui->viewsArea, ui->dockRight};
    for (QFloatingWindow *f : floatingWindows(this))
        roots.append(f);
    for (QWidget *root : roots)
        KORUHVWidgetItem::dropUnconfirmedInputIn(root, why);
    for (QWidget *w = QApplication::focusWidget(); w; w = w->parentWidget())
        if (qobject_cast<QSubWindow *>(w))
            return w;
    return nullptr;
}

void MainWindow::giveKeysAfterWindowMode(QWidget *view)
{
    KORUHVKeysAfterWindowsMoved(view);
}

void MainWindow::tabMdiAreaViews()
{
    const QPointer<QWidget> had = leaveWindowMode();
    ui->viewsArea->setViewMode(QMdiArea::TabbedView);
    ui->menuTab->setChecked(true);
    ui->menuTile->setChecked(false);
    ui->menuFloat->setChecked(false);
    for (QFloatingWindow *f : floatingWindows(this)) {
        QWidget *view = f->takeCentralWidget();
        if (view) {
            QMdiSubWindow *sub = ui->viewsArea->addSubWindow(view);
            prepareSubWindow(sub);
            sub->showMaximized();
        }
        delete f;
    }
    onlyCurrentViewUnderTabs(ui->viewsArea, ui->viewsArea->currentSubWindow());
    giveKeysAfterWindowMode(had);
}

void MainWindow::tileMdiAreaViews()
{
    const QPointer<QWidget> had = leaveWindowMode();
    ui->viewsArea->setViewMode(QMdiArea::SubWindowView);
    for (QFloatingWindow *f : floatingWindows(this)) {
        QWidget *view = f->takeCentralWidget();
        if (view) {
            QMdiSubWindow *sub = ui->viewsArea->addSubWindow(view);
            prepareSubWindow(sub);
            sub->setWindowFlags(Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint);
            sub->show();
        }
        delete f;
    }
    ui->viewsArea->tileSubWindows();
    ui->menuTile->setChecked(true);
    ui->menuTab->setChecked(false);
    ui->menuFloat->setChecked(false);
    giveKeysAfterWindowMode(had);
}

void MainWindow::floatMdiAreaViews()
{
    const QPointer<QWidget> had = leaveWindowMode();
    ui->viewsArea->setViewMode(QMdiArea::SubWindowView);
    ui->menuFloat->setChecked(true);
    ui->menuTile->setChecked(false);
    ui->menuTab->setChecked(false);
    const QList<QMdiSubWindow *> subs = ui->viewsArea->subWindowList(QMdiArea::CreationOrder);
    for (int i = 0; i < subs.size(); ++i) {
        QMdiSubWindow *sub = subs[i];
        sub->showMaximized();
        auto *f = new QFloatingWindow(this, i, sub->windowTitle());
        f->setContentsMargins(0, 0, 0, 0);
        QWidget *view = sub->widget();
        sub->setWidget(nullptr);
        f->setCentralWidget(view);
        if (view)
            view->show();
        f->resize(ui->viewsArea->size());
        /* Over the views' own area, where the table stood: never over the
         * main window's menu bar. */
        f->move(ui->viewsArea->mapToGlobal(QPoint(0, 0)));
        /* Not activated here: the key owner gives the keys to the window
         * of the table that had them, once all are shown. */
        f->show();
        connect(f, &QFloatingWindow::closing, this, &MainWindow::disconnectFromSystem);
        /* The window that takes the keys holds the current system: its
         * panel is highlighted, its board page and status bar shown. */
        connect(f, &QFloatingWindow::focused, this, [this, f](int index) {
            /* The view's own index: a view floated after the others were
             * stands first in the area's list, not at its system's place. */
            if (auto *held = qobject_cast<QSubWindow *>(f->centralWidget()))
                index = held->getWidgetIdx();
            highlightSelectedInfoWidget(index);
            setCurrentBoardsInfoWidget(index);
            if (index < sysInterfaces.size())
                setCurrentStatusBar(index);
        });
        ui->viewsArea->removeSubWindow(sub);
        delete sub;
    }
    giveKeysAfterWindowMode(had);
}

void MainWindow::deleteMdiSubWindow(int index)
{
    const QList<QMdiSubWindow *> subs = ui->viewsArea->subWindowList(QMdiArea::CreationOrder);
    if (subs.isEmpty()) {
        QList<QFloatingWindow *> floats = floatingWindows(this);
        if (index >= 0 && index < floats.size()) {
            delete floats[index];
            floats = floatingWindows(this);
            for (int i = 0; i < floats.size(); ++i)
                floats[i]->setWidgetIndex(i);
        }
        return;
    }
    /* A view whose system went is an empty frame: remove that one first. */
    bool removed = false;
    for (QMdiSubWindow *sub : subs)
        if (!sub->widget()) {
            ui->viewsArea->removeSubWindow(sub);
            delete sub;
            removed = true;
            break;
        }
    if (!removed && index >= 0 && index < subs.size()) {
        subs[index]->close();
        delete subs[index];
    }
    /* Under tabs the view left current fills the area again (the area does
     * not lay it out anew when another view goes). */
    onlyCurrentViewUnderTabs(ui->viewsArea, ui->viewsArea->currentSubWindow());
}

void MainWindow::setCurrentWidgetIndex(QMdiSubWindow *subWindow)
{
    if (!subWindow)
        return;
    auto *view = qobject_cast<QSubWindow *>(subWindow->widget());
    if (!view)
        return;
    const int index = view->getWidgetIdx();
    highlightSelectedInfoWidget(index);
    setCurrentBoardsInfoWidget(index);
    if (index < sysInterfaces.size())
        setCurrentStatusBar(index);
    onlyCurrentViewUnderTabs(ui->viewsArea, subWindow);
}

void MainWindow::setCurrentSubWindowIndex(int index)
{
    const QList<QMdiSubWindow *> subs = ui->viewsArea->subWindowList(QMdiArea::CreationOrder);
    if (!subs.isEmpty()) {
        if (index < 0 || index >= subs.size())
            return;
        ui->viewsArea->setActiveSubWindow(subs[index]);
    } else {
        const QList<QFloatingWindow *> floats = floatingWindows(this);
        if (index < 0 || index >= floats.size())
            return;
        floats[index]->setWindowState(floats[index]->windowState() | Qt::WindowActive);
        floats[index]->setFocus(Qt::OtherFocusReason);
        floats[index]->raise();
    }
    highlightSelectedInfoWidget(index);
    setCurrentBoardsInfoWidget(index);
}

void MainWindow::highlightSelectedInfoWidget(int index)
{
    if (index < 0)
        return;
    const QList<QSystemInformations *> panels = ui->dockLeft->findChildren<QSystemInformations *>();
    for (int i = 0; i < panels.size(); ++i)
        panels[i]->setSelected(i == index);
    const QList<QCustomBox *> boxes = ui->dockLeft->findChildren<QCustomBox *>();
    for (int i = 0; i < boxes.size(); ++i)
        boxes[i]->setSelected(i == index);
}

void MainWindow::setCurrentBoardsInfoWidget(int index)
{
    if (index >= 0 && index < ui->stackedWidgetRight->count())
        ui->stackedWidgetRight->setCurrentIndex(index);
}

void MainWindow::setCurrentStatusBar(int index)
{
    if (index < 0 || index >= sysInterfaces.size())
        return;
    QSystemInterface *target = nullptr;
    for (QSystemInterface *s : sysInterfaces)
        if ((s->getIsMainInterface() || s->getIsCustomView()) && s->getWidgetIndex() == index)
            target = s;
    if (!target)
        target = sysInterfaces[index];
    QSystemStatusBar *wanted = target->getSystemStatusBarWidget();
    if (auto *current = findChild<QStatusBar *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (current == wanted)
            return;
        if (qobject_cast<QSystemStatusBar *>(current))
            takeOutStatusBar(current);
        else
            delete current;
    }
    if (wanted) {
        setStatusBar(wanted);
        wanted->show(); /* taken out, it was hidden explicitly */
    }
}

/* The bar stays with its system. Hidden explicitly before it leaves: the
 * layout queued a show when it took the bar in, and a bar taken out before
 * that show ran would show as a window of its own, one that takes the focus
 * and is freed inside the window system's activation when it comes back. */
void MainWindow::takeOutStatusBar(QStatusBar *bar)
{
    bar->hide();
    bar->setParent(nullptr);
}
