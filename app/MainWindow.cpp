#include "MainWindow.h"

#include "KORUHVDeviceCall.h"

#include "KORUHVBoxOver.h"
#include "KORUHVBusyCursor.h"
#include "KORUHVCellInSight.h"
#include "KORUHVDataFolder.h"
#include "KORUHVWriteGate.h"
#include "QFloatingWindow.h"
#include "QSystemStatusBar.h"

#include "KORUHVPlainTexts.h"

#include "KORUHVConfig.h"
#include "KORUHVEventServer.h"
#include "KORUHVEventSink.h"
#include "KORUHVHeap.h"
#include "KORUHVInstalledFiles.h"
#include "KORUHVLogAppender.h"
#include "KORUHVNode.h"
#include "KORUHVOperatorFile.h"
#include "KORUHVProgramExit.h"
#include "KORUHVReadValue.h"
#include "MainWindowUi.h"
#include "QAboutDialog.h"
#include "QCollapsibleWidget.h"
#include "QConnectDialog.h"
#include "QCustomTableWidget.h"
#include "QSubWindow.h"
#include "QSystemInformations.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDockWidget>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPair>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

namespace {
const char *whiteIcons[] = {
    ":/Resources/Elementi/icona-2-bianca.png", ":/Resources/Elementi/icona-1-bianca.png",
    ":/Resources/Elementi/icona-3-bianca.png", ":/Resources/Elementi/icona-4-bianca.png",
    ":/Resources/Elementi/icona-5-bianca.png"};
const char *greenIcons[] = {
    ":/Resources/Elementi/icona-2-verde.png", ":/Resources/Elementi/icona-1-verde.png",
    ":/Resources/Elementi/icona-3-verde.png", ":/Resources/Elementi/icona-4-verde.png",
    ":/Resources/Elementi/icona-5-verde.png"};
} // namespace

MainWindow *MainWindow::instance()
{
    return dynamic_cast<MainWindow *>(getMainWindow());
}

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), ui(new Ui_MainWindow)
{
    ui->setupUi(this);
    /* Storage of its own from the start: reading the list on the GUI thread
     * (even empty) never allocates it while the event server reads it. */
    sysInterfaces.reserve(8);
    /* Before any connection below: the group and settings entries reach it. */
    customizations = std::make_unique<KORUHVCustomizations>(this, ui->menuViewGroups);
    QPalette pal = palette();
    const QPixmap background = QPixmap(QStringLiteral(":/Resources/Elementi/Lumo_only_trasparent.png"))
                                   .scaled(size(), Qt::IgnoreAspectRatio);
    if (!background.isNull()) {
        pal.setBrush(QPalette::All, QPalette::Window, QBrush(background));
        setPalette(pal);
    }
    setWindowTitle(QStringLiteral("LUMO2020"));
    setContextMenuPolicy(Qt::NoContextMenu);
    ui->viewsArea->setContextMenuPolicy(Qt::NoContextMenu);
    ui->dockLeft->setWindowTitle(QStringLiteral("SYSTEM"));
    QCoreApplication::setOrganizationName(QStringLiteral("KORU"));
    QCoreApplication::setApplicationName(QStringLiteral("LUMO2020"));
    setWindowState(Qt::WindowMaximized);
    /* What painting leaves in Qt's pixmap cache does not pile up over a day. */
    KORUHVBoundPaintCache();

    qRegisterMetaType<IDValue_t>("IDValue_t");
    qRegisterMetaType<KORUHV_SYSTEMSTATUS_t>("KORUHV_SYSTEMSTATUS_t");
    /* A queued signal rather than a functor posted from the reader: the call
     * object is made here, on the GUI thread, and read only here. */
    connect(this, &MainWindow::eventBatchesWaiting, this, &MainWindow::drainEventBatches,
            Qt::QueuedConnection);
    connect(this, &MainWindow::updateValueAndWidget, this, &MainWindow::handleUpdateValueAndWidget);
    connect(this, &MainWindow::liveInsertion, this, &MainWindow::handleEventLiveInsertion);
    connect(this, &MainWindow::TransparentMode, this, &MainWindow::handleTransparentMode);
    connect(this, &MainWindow::systemDisconnected, this, &MainWindow::handleSystemDisconnected);
    connect(this, &MainWindow::systemEvStatus, this, &MainWindow::handleSystemEvStatus);
    /* A value read outside the events (read back after an unanswered write,
     * asked again as a dialog opens) shows as an event's would. */
    KORUHVReadValue::setShown([this](KORUHVNode *node) {
        for (QSystemInterface *s : sysInterfaces)
            if (!s->getIsCustomView() && s->getSystemHandle() == node->getSysHandle()) {
                showEventValue(s, node, node->getNodeType() == NODE_CHANNEL_PARAM ? node->getChIdx() : -1);
                return;
            }
    });
    /* A write that got no answer may still take effect: its system's status
     * bar says so until the value is read back (a lost system's disabled
     * table shows no tips), and the writes never sent after it too. */
    KORUHVWriteGate::setUnansweredShown([this](int handle) {
        for (QSystemInterface *s : sysInterfaces) {
            /* A W38XX group's one bar says the writes of all its boards. */
            if (!s->getIsCustomView() && s->getSystemHandle() == handle)
                if (QSystemInterface *shown = displayInterfaceOf(s))
                    if (QSystemStatusBar *bar = shown->getSystemStatusBarWidget()) {
                        QStringList writes, neverSent;
                        const QVector<QSystemInterface *> group = w38xxGroupOf(s);
                        for (QSystemInterface *member :
                             group.isEmpty() ? QVector<QSystemInterface *>{s} : group) {
                            writes += KORUHVWriteGate::unansweredWrites(member->getSystemHandle());
                            neverSent += KORUHVWriteGate::skippedWrites(member->getSystemHandle());
                        }
                        bar->setUnansweredWrites(writes, neverSent);
                    }
            /* Its cells' amber marks, in its own table and any custom view. */
            if (QSubWindow *w = s->getSystemSubwinWidget())
                if (QCustomTableWidget *table = w->getTableWidget())
                    table->viewport()->update();
            /* And its dialogs' switches. */
            if (!s->getIsCustomView() && s->getSystemHandle() == handle)
                if (QSystemInformations *panel = s->getSystemInfoWidget())
                    panel->showDialogLooks();
        }
        /* A register board or unit that left a write unanswered has stopped
         * answering its reads too: its values are not live from then on, not
         * only once their silence bound or the loss comes. */
        QVector<QPair<QPointer<QSystemInterface>, KORUHVNode *>> silenced;
        for (QSystemInterface *s : sysInterfaces)
            if (!s->getIsCustomView() && s->getSystemHandle() == handle)
                for (KORUHVNode *n : s->silenceValuesForUnansweredWrites(
                         int(KORUHVWriteGate::unansweredWrites(handle).size())))
                    silenced.append({s, n});
        for (const auto &[s, n] : silenced)
            if (s)
                showValueLive(s, n, false);
    });
    /* A system whose own event stream never comes (a firewall, a device
     * that does not connect back) would show its first values for ever. */
    auto *ownStreams = new QTimer(this);
    ownStreams->setInterval(1000);
    connect(ownStreams, &QTimer::timeout, this, &MainWindow::loseSystemsWithoutTheirStream);
    connect(ownStreams, &QTimer::timeout, this, &MainWindow::markSilentValues);
    ownStreams->start();

    for (QWidget *w :
         {static_cast<QWidget *>(ui->mainTBar), static_cast<QWidget *>(ui->dockLeft),
          static_cast<QWidget *>(ui->dockRight), static_cast<QWidget *>(ui->menuBar), ui->centralWidget})
        w->setContextMenuPolicy(Qt::CustomContextMenu);
    ui->stackedWidgetRight->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    connect(ui->menuTab, &QAction::triggered, this, &MainWindow::tabMdiAreaViews);
    connect(ui->menuTile, &QAction::triggered, this, &MainWindow::tileMdiAreaViews);
    connect(ui->menuFloat, &QAction::triggered, this, &MainWindow::floatMdiAreaViews);
    connect(ui->menuCreateGroup, &QAction::triggered, this, &MainWindow::createDialogForGroupSettings);
    connect(ui->menuCustomView, &QAction::triggered, this, &MainWindow::createDialogForCustomView);
    connect(ui->menuLoad, &QAction::triggered, this, &MainWindow::loadCustomizedViews);
    connect(ui->menuSave, &QAction::triggered, this, &MainWindow::saveCustomizedViews);
    connect(ui->menuConnect, &QAction::triggered, this, &MainWindow::createDialogForConnection);
    connect(ui->menuLogout, &QAction::triggered, this, &MainWindow::createDialogForConnection);
    connect(ui->menuSystems, &QAction::toggled, this, &MainWindow::showDockLeft);
    connect(ui->menuBoards, &QAction::toggled, this, &MainWindow::showDockRight);
    connect(ui->menuLockPanels, &QAction::toggled, this, &MainWindow::lockPanels);
    connect(ui->menuManual, &QAction::triggered, this, &MainWindow::showUserManual);
    connect(ui->menuAbout, &QAction::triggered, this, &MainWindow::showAboutDialog);
    connect(ui->viewsArea, &QMdiArea::subWindowActivated, this, &MainWindow::setCurrentWidgetIndex);

    createToolBarButtons();
    setSystemActionsEnabled(false);
    ui->menuPanels->setEnabled(false);

    systemsWidget = new QCollapsibleWidget(ui->dockLeft);
    ui->dockLeft->setWidget(systemsWidget);

    ui->menuTab->setChecked(true);
    if (ui->menuTab->isChecked())
        tabMdiAreaViews();
    else if (ui->menuTile->isChecked())
        tileMdiAreaViews();
    else
        floatMdiAreaViews();
    connect(this, &MainWindow::tcpServerError, this, &MainWindow::handleTcpServerError);
    restoreWindowState();
    ui->menuLogout->setVisible(false);
    ui->menuInfo->menuAction()->setVisible(false);
    ui->menuFlag->menuAction()->setVisible(false);
    ui->menuSignals->menuAction()->setVisible(false);
    /* The hidden menus' items do nothing (the panels run those commands):
     * they take no press from anywhere, a screen reader's included. */
    for (QMenu *hidden : {ui->menuInfo, ui->menuFlag, ui->menuSignals}) {
        hidden->menuAction()->setEnabled(false);
        for (QAction *a : hidden->actions())
            a->setEnabled(false);
    }
    ui->menuUpgrade->setEnabled(false);

    /* A board that leaves its slot takes every pointer into it along. */
    KORUHVConfig::KORUHVConfigSetBoardRemovalHandler(
        [this](int handle, unsigned short slot, KORUHVNode *oldNode) {
            onBoardRemoved(handle, slot, oldNode);
        });
    /* A change-log writer that cannot write says so once per episode, queued. */
    connect(KORUHVLogTrouble::instance(), &KORUHVLogTrouble::logWriteFailed, this,
            &MainWindow::handleLogWriteFailed);
    connect(KORUHVLogTrouble::instance(), &KORUHVLogTrouble::logWriteResumed, this,
            &MainWindow::handleLogWriteResumed);
    setMainWindow(this);
    KORUHVSetEventSink(this);
    /* Device, file and operator texts are never shown as markup. */
    KORUHVPlainTexts::install();
}

MainWindow::~MainWindow()
{
    /* Destroying a shown window hides its docks and sub-windows, whose
     * signals would otherwise reach this window after its destructor ran. */
    for (QObject *source : {static_cast<QObject *>(ui->viewsArea), static_cast<QObject *>(ui->dockLeft),
                            static_cast<QObject *>(ui->dockRight)})
        disconnect(source, nullptr, this, nullptr);
    /* Threads find no window from now on; the server binds under the vector
     * lock, which the shut-down below takes as well. */
    if (getMainWindow() == this)
        setMainWindow(nullptr);
    if (KORUHVGetEventSink() == this)
        KORUHVSetEventSink(nullptr);
    KORUHVConfig::KORUHVConfigSetBoardRemovalHandler({});
    KORUHVReadValue::setShown({});
    KORUHVWriteGate::setUnansweredShown({});
    shutDownAllSystems();
    /* Its dialogs and groups point into trees that are gone now. */
    customizations.reset();
    /* Docks hidden while the base class deletes them must not call back into
     * this half-destroyed window (a shown window's docks do). */
    const QList<QDockWidget *> docks = findChildren<QDockWidget *>();
    for (QDockWidget *dock : docks)
        dock->disconnect(this);
    /* Queued deliveries for this window are dropped with it. */
    delete ui;
    /* Its end's bound goes with it. */
    KORUHVDeviceCall::endExit();
}

void MainWindow::setSystemActionsEnabled(bool enabled)
{
    ui->menuCustomView->setEnabled(enabled);
    ui->menuCreateGroup->setEnabled(enabled);
    ui->menuTab->setEnabled(enabled);
    ui->menuTile->setEnabled(enabled);
    ui->menuFloat->setEnabled(enabled);
    ui->menuSave->setEnabled(enabled);
    tbLock.setEnabled(enabled);
}

void MainWindow::createToolBarButtons()
{
    auto *logo = new QWidget;
    auto *layout = new QHBoxLayout(logo);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *label = new QLabel;
    label->setPixmap(QPixmap(QStringLiteral(":/Resources/Elementi/logo_head.png")));
    layout->addWidget(label);
    layout->addStretch();
    ui->mainTBar->addWidget(logo);
    QToolButton *buttons[] = {&tbNone, &tbAll, &tbSys, &tbBrd, &tbLock};
    for (QToolButton *b : buttons) {
        b->setCheckable(true);
        b->setStyleSheet(QStringLiteral("padding-top:30px;"));
        ui->mainTBar->addWidget(b);
    }
    tbNone.setObjectName(QStringLiteral("tbNone"));
    tbAll.setObjectName(QStringLiteral("tbAll"));
    tbSys.setObjectName(QStringLiteral("tbSys"));
    tbBrd.setObjectName(QStringLiteral("tbBrd"));
    tbLock.setObjectName(QStringLiteral("tbLock"));
    /* Picture buttons: a screen reader says what each does. */
    tbNone.setAccessibleName(QStringLiteral("Panels: none"));
    tbAll.setAccessibleName(QStringLiteral("Panels: system and boards"));
    tbSys.setAccessibleName(QStringLiteral("Panels: system"));
    tbBrd.setAccessibleName(QStringLiteral("Panels: boards"));
    tbLock.setAccessibleName(QStringLiteral("Lock panels"));
    for (int i = 0; i < 5; ++i)
        toolButton(i)->setIcon(QIcon(QLatin1String(whiteIcons[i])));
    ui->mainTBar->addWidget(new QToolButton);
    connect(&tbNone, &QToolButton::clicked, this, &MainWindow::tbarNoneClicked);
    connect(&tbAll, &QToolButton::clicked, this, &MainWindow::tbarAllClicked);
    connect(&tbSys, &QToolButton::clicked, this, &MainWindow::tbarSysClicked);
    connect(&tbBrd, &QToolButton::clicked, this, &MainWindow::tbarBrdClicked);
    connect(&tbLock, &QToolButton::clicked, this, &MainWindow::tbarLockClicked);
}

void MainWindow::restoreWindowState()
{
    tbNone.setChecked(true);
    tbLock.setChecked(true);
    ui->menuLockPanels->setChecked(true);
    ui->menuSystems->setChecked(false);
    ui->menuBoards->setChecked(false);
    showDockLeft();
    showDockRight();
    lockPanels();
    for (int i = 0; i < 4; ++i)
        if (toolButton(i)->isChecked()) {
            toolButton(i)->setIcon(QIcon(QLatin1String(greenIcons[i])));
            break;
        }
    connect(ui->dockLeft, &QDockWidget::visibilityChanged, this, &MainWindow::checkMenuDockLeft);
    connect(ui->dockRight, &QDockWidget::visibilityChanged, this, &MainWindow::checkMenuDockRight);
}

void MainWindow::selectDockLayout(QToolButton *active, bool systems, bool boards)
{
    if (ui->menuLockPanels->isChecked()) {
        /* Locked, the layout holds: a click that toggled a button is taken
         * back, so that the buttons keep showing the layout there is. */
        for (int i = 0; i < 4; ++i)
            toolButton(i)->setChecked(toolButton(i) == dockLayoutShown);
        return;
    }
    dockLayoutShown = active;
    for (int i = 0; i < 4; ++i) {
        toolButton(i)->setChecked(toolButton(i) == active);
        toolButton(i)->setIcon(QIcon(QLatin1String(toolButton(i) == active ? greenIcons[i] : whiteIcons[i])));
    }
    removeDockWidget(ui->dockLeft);
    removeDockWidget(ui->dockRight);
    addDockWidget(Qt::LeftDockWidgetArea, ui->dockLeft);
    addDockWidget(Qt::RightDockWidgetArea, ui->dockRight);
    ui->menuSystems->setChecked(systems);
    ui->menuBoards->setChecked(boards);
    showDockLeft();
    showDockRight();
}

void MainWindow::tbarAllClicked()
{
    selectDockLayout(&tbAll, true, true);
}
void MainWindow::tbarNoneClicked()
{
    selectDockLayout(&tbNone, false, false);
}
void MainWindow::tbarSysClicked()
{
    selectDockLayout(&tbSys, true, false);
}
void MainWindow::tbarBrdClicked()
{
    selectDockLayout(&tbBrd, false, true);
}

void MainWindow::setDockLayoutFromOutside(bool all)
{
    ui->menuLockPanels->setChecked(false);
    (all ? tbAll : tbNone).setChecked(true);
    if (all)
        tbarAllClicked();
    else
        tbarNoneClicked();
    ui->menuLockPanels->setChecked(true);
}

void MainWindow::tbarLockClicked()
{
    ui->menuLockPanels->setChecked(tbLock.isChecked());
}

void MainWindow::lockPanels()
{
    const bool locked = ui->menuLockPanels->isChecked();
    const auto features = locked ? QDockWidget::NoDockWidgetFeatures
                                 : (QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable);
    ui->dockLeft->setFeatures(features);
    ui->dockRight->setFeatures(features);
    ui->menuSystems->setEnabled(!locked);
    ui->menuBoards->setEnabled(!locked);
    tbLock.setIcon(QIcon(QLatin1String(locked ? greenIcons[4] : whiteIcons[4])));
    tbLock.setChecked(locked);
}

void MainWindow::showToolBar()
{
    ui->mainTBar->setVisible(!ui->mainTBar->isVisible());
}

void MainWindow::showDockLeft()
{
    ui->dockLeft->setVisible(ui->menuSystems->isChecked());
}

void MainWindow::showDockRight()
{
    ui->dockRight->setVisible(ui->menuBoards->isChecked());
}

void MainWindow::checkMenuDockLeft()
{
    ui->menuSystems->setChecked(ui->dockLeft->isVisible());
}

void MainWindow::checkMenuDockRight()
{
    ui->menuBoards->setChecked(ui->dockRight->isVisible());
}

int MainWindow::showAboutDialog()
{
    return KORUHVExecOver(this, new QAboutDialog(this)).result;
}

void MainWindow::showUserManual()
{
    const QString programDir = QCoreApplication::applicationDirPath();
    const QString path = KORUHVManualPath(programDir);
    const bool exists = korufile::problem(path, false).isEmpty();
    const QString missing = exists ? KORUHVPdfViewerMissing() : QString();
    if (!exists || !missing.isEmpty() || !korudata::openUrl(QUrl::fromLocalFile(path))) {
        KORUHVMessageOver(this, QMessageBox::Warning,
                          KORUHVManualFailureText(path, exists, missing, KORUHVManualBesidePath(programDir)));
        return;
    }
    const QString passedOver = KORUHVManualPassedOverText(programDir, path);
    if (!passedOver.isEmpty())
        KORUHVMessageOver(this, QMessageBox::Information, passedOver, QMessageBox::Ok, QMessageBox::NoButton,
                          QStringLiteral("manualPassedOver"));
}

void MainWindow::createDialogForConnection()
{
    if (closing)
        return;
    /* One "Connect to System" at a time (the one opened at the start, or by
     * a shortcut): asked again, it comes forward and takes the keys. */
    for (QConnectDialog *open : ui->viewsArea->findChildren<QConnectDialog *>(Qt::FindDirectChildrenOnly))
        if (open->isVisible()) {
            open->raise();
            open->activateWindow();
            return;
        }
    auto *dialog = new QConnectDialog(ui->viewsArea, ui->mainTBar->height(), this);
    dialog->show();
}

void MainWindow::cancelConnection()
{
    connectionCancelled = true;
}

int MainWindow::createTcpServer()
{
    if (!startEventServer()) {
        ui->menuConnect->setEnabled(false);
        return 1;
    }
    return 0;
}

void MainWindow::closeChildDialogs()
{
    for (QDialog *d : findChildren<QDialog *>())
        if (d->isVisible())
            d->close();
}

void MainWindow::shutDownAllSystems()
{
    /* Every thread of every system is joined here, before anything it uses
     * is freed; the interfaces themselves go with the window. */
    for (QSystemInterface *s : sysInterfaces)
        s->detachForeignBoards();
    /* The SYSTEM list keeps pointers to the boxes and panels of its rows:
     * the rows go before their widgets go with the interfaces (a layout
     * pass meanwhile would show the deleted widgets). */
    while (systemsWidget && systemsWidget->topLevelItemCount() > 0) {
        const int last = systemsWidget->topLevelItemCount() - 1;
        QTreeWidgetItem *item = systemsWidget->topLevelItem(last);
        while (item->childCount() > 0)
            delete item->takeChild(0);
        delete systemsWidget->takeTopLevelItem(last);
    }
    const KORUHVBusyCursor busy;
    /* The window is torn down: the library's calls still run on their own
     * thread, but no event comes in meanwhile. */
    const KORUHVDeviceCall::Quiet quiet;
    while (!sysInterfaces.isEmpty()) {
        QSystemInterface *s = sysInterfaces.last();
        markDisconnecting(s);
        const bool real = s->getSystemNode() && s->getSystemNode()->getNodeType() == NODE_SYSTEM &&
                          s->getSystemNode()->getConnectionStatus() != CONN_KO;
        s->teardown(real);
        removeNodesFromGroups(s->getSystemHandle());
        removeSystemFromCustomView(sysInterfaces.size() - 1);
        removeInterfaceAt(sysInterfaces.size() - 1);
        delete s;
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    /* Asked again once a box that was open at the first close returned:
     * everything went then. */
    if (shutDown) {
        event->accept();
        return;
    }
    /* Asked (File > Exit, a close button) while a connection, a
     * disconnection or a write waits: once it is over. */
    if (KORUHVWaitUnderWay()) {
        /* A job waiting on a device (connecting) stops at its next call. */
        KORUHVDeviceCall::requestStop();
        event->ignore();
        KORUHVCloseWhenFree(this);
        return;
    }
    closing = true;
    /* The program's end is bounded from here: a system's teardown held
     * behind another's open in the library is left behind past it. */
    KORUHVDeviceCall::beginExit();
    /* Every writer starts on what it still has at once, so their bounded
     * waits below overlap instead of adding up. */
    for (QSystemInterface *s : sysInterfaces)
        KORUHVStopLogWriter(s);
    const KORUHVBusyCursor busy;
    for (QSystemInterface *s : sysInterfaces) {
        if (!s->getSystemNode() || s->getSystemNode()->getNodeType() != NODE_SYSTEM)
            continue;
        markDisconnecting(s);
        s->teardown(s->getSystemNode()->getConnectionStatus() != CONN_KO);
    }
    /* What the change logs lost at the end is said in one box that stays
     * until read: the boxes the teardowns showed would close with the
     * program before anyone could read them. */
    QStringList lost;
    for (QMessageBox *b : findChildren<QMessageBox *>(QStringLiteral("logLinesLostBox")))
        if (b->isVisible())
            lost << b->text();
    for (QWidget *w : QApplication::allWidgets())
        if (auto *d = qobject_cast<QDialog *>(w))
            if (d->isVisible())
                d->close();
    /* The floated tables go too: one left shown would keep the program
     * running, its window closed to the operator. */
    for (QFloatingWindow *f : findChildren<QFloatingWindow *>(QString(), Qt::FindDirectChildrenOnly))
        f->closeWithProgram();
    if (!lost.isEmpty()) {
        KORUHVMessageOver(this, QMessageBox::Warning, lost.join(QStringLiteral("\n\n")), QMessageBox::Ok,
                          QMessageBox::NoButton, QStringLiteral("logLinesLostAtExitBox"));
    }
    shutDown = true;
    event->accept();
}

/* ---------------------------------------------------------------- emitters */

void MainWindow::emitTcpServerError()
{
    emit tcpServerError();
}

void MainWindow::emitConnectionStatusChanged(QSystemInterface *sysIf, int rate)
{
    emit connectionStatusChanged(sysIf, rate);
}

void MainWindow::emitUpdateValueAndWidget(QSystemInterface *sysIf, int bdIndex, int chIndex, QString itmName,
                                          IDValue_t val, bool isFirstEv, bool isLastEv, quint64 serial)
{
    emit updateValueAndWidget(sysIf, bdIndex, chIndex, itmName, val, isFirstEv, isLastEv, serial);
}

void MainWindow::emitLiveInsertion(QSystemInterface *sysIf, bool isFirstEv, bool isLastEv, quint64 serial)
{
    emit liveInsertion(sysIf, isFirstEv, isLastEv, serial);
}

void MainWindow::emitTransparentMode(QSystemInterface *sysIf, quint64 serial)
{
    emit TransparentMode(sysIf, serial);
}

void MainWindow::emitSystemEvStatus(QSystemInterface *sysIf, KORUHV_SYSTEMSTATUS_t sysStatus, quint64 serial)
{
    emit systemEvStatus(sysIf, sysStatus, serial);
}

void MainWindow::emitSystemDisconnected(QSystemInterface *sysIf, int errorCode, quint64 serial)
{
    if (sysIf && !sysIf->getIsDisconnecting())
        emit systemDisconnected(sysIf, errorCode, serial);
}

bool MainWindow::focusNextPrevChild(bool next)
{
    return koruviews::keysToNextControlInSight(this, next) || QMainWindow::focusNextPrevChild(next);
}
