/*
 * Builds the main window's fixed parts in code: the menu actions, the menu bar, the central MDI
 * view area, the SYSTEMS and BOARDS docks and the top tool bar. Two local helpers make each action
 * and menu with its object name and text, parented so that Qt deletes them along with the window
 * or menu. setupUi fills the Ui_MainWindow pointers that MainWindow later reaches through getUi.
 * The actions exist before the menus that list them, and each menu hangs off the bar or its parent
 * menu through its menuAction. It ends by wiring Exit and installing the key-place and
 * accessible-press handlers on the finished window.
 */
#include "MainWindowUi.h"

#include "KORUHVAccessiblePress.h"
#include "KORUHVKeyPlace.h"
#include "KORUHVProgramExit.h"

#include <QAction>
#include <QDockWidget>
#include <QFrame>
#include <QMainWindow>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>

namespace {
// Makes one action owned by w, so it lives as long as the window. A null shortcut leaves it with
// no key and the default shortcut context. The defaults (not checkable, not checked) give a plain
// command.
QAction *action(QMainWindow *w, const char *name, const char *text, const char *shortcut = nullptr,
                bool checkable = false, bool checked = false)
{
    auto *a = new QAction(w);
    a->setObjectName(QLatin1String(name));
    a->setText(QLatin1String(text));
    if (shortcut) {
        a->setShortcut(QKeySequence(QLatin1String(shortcut)));
        /* Every window of the program takes the menus' shortcuts (a floated
         * table, a dialog that leaves the main window usable), never its
         * fields: a modal box still blocks them, as it blocks the menus, Exit's
         * aside (KORUHVProgramExit). */
        a->setShortcutContext(Qt::ApplicationShortcut);
    }
    // Checkable is set before checked because Qt ignores setChecked(true) on an action that is not
    // checkable; the reverse order would leave Lock, Systems, Boards and Autosave unchecked.
    a->setCheckable(checkable);
    a->setChecked(checked);
    return a;
}

// The parent decides where the menu is owned. Submenus such as Groups→Groups and Window→Panels are
// parented to their menu, and the top-level menus to the bar.
QMenu *menu(QWidget *parent, const char *name, const char *title)
{
    auto *m = new QMenu(parent);
    m->setObjectName(QLatin1String(name));
    m->setTitle(QLatin1String(title));
    return m;
}
} // namespace

// Must run once, on an empty window; calling it again would add a second set of actions, docks and
// tool bar.
void Ui_MainWindow::setupUi(QMainWindow *w)
{
    w->setObjectName(QStringLiteral("MainWindow"));
    w->resize(1055, 735);
    w->setWindowIcon(QIcon(QStringLiteral(":/Resources/buttons/n_icon.png")));
    w->setDockNestingEnabled(true);
    w->setDocumentMode(false);
    w->setUnifiedTitleAndToolBarOnMac(true);

    menuExit = action(w, "menuExit", "Exit", "Ctrl+Q");
    menuTab = action(w, "menuTab", "Tabbed", "Alt+1", true);
    menuTab->setToolTip(QStringLiteral("Tab Views"));
    menuTile = action(w, "menuTile", "Tiled", "Alt+2", true);
    menuTile->setToolTip(QStringLiteral("Tile Views"));
    menuCreateGroup = action(w, "menuCreateGroup", "New Group");
    menuCustomView = action(w, "menuCustomView", "Custom View..");
    // Lock, Systems and Boards start checked, so the panel menu shows both docks visible and the
    // panels locked from the first frame.
    menuLockPanels = action(w, "menuLockPanels", "Lock", "Alt+Shift+L", true, true);
    menuConnect = action(w, "menuConnect", "Connect..", "Alt+C");
    menuSystems = action(w, "menuSystems", "Systems", "Alt+L", true, true);
    menuBoards = action(w, "menuBoards", "Boards", "Alt+R", true, true);
    menuFloat = action(w, "menuFloat", "Floated", "Alt+3", true);
    menuAutosave = action(w, "menuAutosave", "Autosave", nullptr, true, true);
    menuLoad = action(w, "menuLoad", "Load");
    menuSave = action(w, "menuSave", "Save");
    menuLogout = action(w, "menuLogout", "Logout");
    menuAbout = action(w, "menuAbout", "About..");
    menuUpgrade = action(w, "menuUpgrade", "Upgrade");
    // Upgrade still sits in the Help menu but stays out of sight, and Alarms is greyed; code
    // elsewhere decides whether either changes.
    menuUpgrade->setVisible(false);
    menuTech = action(w, "menuTech", "Tech Info");
    menuSys = action(w, "menuSys", "Sys Info");
    menuResFlag = action(w, "menuResFlag", "Res Flag");
    menuGenSign = action(w, "menuGenSign", "Gen Sign Cfg");
    menuKill = action(w, "menuKill", "Kill");
    menuClearAlarm = action(w, "menuClearAlarm", "Clear Alarm");
    menuLogging = action(w, "menuLogging", "System Logging");
    menuScripting = action(w, "menuScripting", "Scripting");
    menuAlarms = action(w, "menuAlarms", "Alarms");
    menuAlarms->setEnabled(false);
    // This action has no text, so the tooltip is all a user sees of it; it starts checked.
    menuEnableKey = action(w, "menuEnableKey", "", nullptr, true, true);
    menuEnableKey->setToolTip(QStringLiteral("Disable virtual keyboard"));
    menuSettings = action(w, "menuSettings", "Settings");
    menuManual = action(w, "menuManual", "User Manual");
    menuAutodetect = action(w, "menuAutodetect", "Autodetect");

    centralWidget = new QWidget(w);
    centralWidget->setObjectName(QStringLiteral("centralWidget"));
    verticalLayout_3 = new QVBoxLayout(centralWidget);
    verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
    // With zero spacing and margins, the MDI area fills the central widget edge to edge.
    verticalLayout_3->setSpacing(0);
    verticalLayout_3->setContentsMargins(0, 0, 0, 0);
    viewsArea = new QMdiArea(centralWidget);
    viewsArea->setObjectName(QStringLiteral("viewsArea"));
    viewsArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewsArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewsArea->setBackground(QBrush(QColor(160, 160, 160), Qt::NoBrush));
    verticalLayout_3->addWidget(viewsArea);
    w->setCentralWidget(centralWidget);

    menuBar = new QMenuBar(w);
    menuBar->setObjectName(QStringLiteral("menuBar"));
    menuFile = menu(menuBar, "menuFile", "File");
    // The menu bar shows this menu, menuView, under the title "Settings". It holds the custom
    // view, Load and Save, not the separate menuSettings action.
    menuView = menu(menuBar, "menuView", "Settings");
    menuGroups = menu(menuBar, "menuGroups", "Groups");
    menuViewGroups = menu(menuGroups, "menuViewGroups", "Groups");
    // The Groups submenu starts disabled. It is reached through its menuAction, which is added to
    // Groups below.
    menuViewGroups->setEnabled(false);
    menuWindow = menu(menuBar, "menuWindow", "Window");
    menuPanels = menu(menuWindow, "menuPanels", "Panels");
    menuHelp = menu(menuBar, "menuHelp", "Help");
    menuInfo = menu(menuBar, "menuInfo", "Info");
    menuFlag = menu(menuBar, "menuFlag", "Flag");
    menuSignals = menu(menuBar, "menuSignals", "Signals");
    w->setMenuBar(menuBar);

    // The order of these calls sets the left-to-right order of the menu bar and the top-to-bottom
    // order inside each menu.
    menuBar->addAction(menuFile->menuAction());
    menuBar->addAction(menuView->menuAction());
    menuBar->addAction(menuGroups->menuAction());
    menuBar->addAction(menuWindow->menuAction());
    menuBar->addAction(menuHelp->menuAction());
    menuBar->addAction(menuInfo->menuAction());
    menuBar->addAction(menuFlag->menuAction());
    menuBar->addAction(menuSignals->menuAction());
    menuFile->addAction(menuConnect);
    menuFile->addAction(menuLogout);
    menuFile->addSeparator();
    menuFile->addAction(menuExit);
    menuView->addAction(menuCustomView);
    menuView->addSeparator();
    menuView->addAction(menuLoad);
    menuView->addAction(menuSave);
    menuGroups->addAction(menuCreateGroup);
    menuGroups->addSeparator();
    menuGroups->addAction(menuViewGroups->menuAction());
    menuWindow->addAction(menuPanels->menuAction());
    menuPanels->addAction(menuSystems);
    menuPanels->addAction(menuBoards);
    menuPanels->addSeparator();
    menuPanels->addAction(menuLockPanels);
    menuWindow->addSeparator();
    menuWindow->addAction(menuTab);
    menuWindow->addAction(menuTile);
    menuWindow->addAction(menuFloat);
    menuWindow->addSeparator();
    menuHelp->addAction(menuUpgrade);
    menuHelp->addSeparator();
    menuHelp->addAction(menuManual);
    menuHelp->addAction(menuAbout);
    menuInfo->addAction(menuTech);
    menuInfo->addAction(menuSys);
    menuFlag->addAction(menuResFlag);
    menuFlag->addAction(menuGenSign);
    menuSignals->addAction(menuKill);
    menuSignals->addAction(menuClearAlarm);

    dockLeft = new QDockWidget(w);
    dockLeft->setObjectName(QStringLiteral("dockLeft"));
    // Wide enough for a system's name beside its two buttons.
    dockLeft->setFixedWidth(300);
    dockLeft->setMinimumSize(300, 100);
    // With no features, the user cannot close, move or float the dock; its visibility goes through
    // the Systems and Boards actions instead.
    dockLeft->setFeatures(QDockWidget::NoDockWidgetFeatures);
    dockLeft->setWindowTitle(QStringLiteral("SYSTEMS"));
    // The contents widget is created without a parent; setWidget reparents it into the dock.
    dockLeftContents = new QWidget;
    dockLeftContents->setObjectName(QStringLiteral("dockLeftContents"));
    verticalLayout_2 = new QVBoxLayout(dockLeftContents);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    dockLeft->setWidget(dockLeftContents);
    w->addDockWidget(Qt::LeftDockWidgetArea, dockLeft);

    dockRight = new QDockWidget(w);
    dockRight->setObjectName(QStringLiteral("dockRight"));
    // Wide enough for a board's title (name, model, serial number).
    dockRight->setFixedWidth(290);
    dockRight->setMinimumSize(290, 100);
    dockRight->setFeatures(QDockWidget::NoDockWidgetFeatures);
    dockRight->setWindowTitle(QStringLiteral("BOARDS"));
    dockRightContents = new QWidget;
    dockRightContents->setObjectName(QStringLiteral("dockRightContents"));
    verticalLayout_4 = new QVBoxLayout(dockRightContents);
    verticalLayout_4->setObjectName(QStringLiteral("verticalLayout_4"));
    verticalLayout_4->setSpacing(0);
    verticalLayout_4->setContentsMargins(0, 0, 0, 0);
    stackedWidgetRight = new QStackedWidget(dockRightContents);
    stackedWidgetRight->setObjectName(QStringLiteral("stackedWidgetRight"));
    // The stack's fixed width equals the dock's 290 pixels. Its plain 8-pixel box frame is drawn
    // inside that width, so a page gets 274 pixels across.
    stackedWidgetRight->setFixedWidth(290);
    stackedWidgetRight->setFrameShape(QFrame::Box);
    stackedWidgetRight->setFrameShadow(QFrame::Plain);
    stackedWidgetRight->setLineWidth(8);
    verticalLayout_4->addWidget(stackedWidgetRight);
    dockRight->setWidget(dockRightContents);
    w->addDockWidget(Qt::RightDockWidgetArea, dockRight);

    // The tool bar is pinned to the top: it cannot move or float, and its icons are 32×32. The
    // buttons are added after setup by the window itself.
    mainTBar = new QToolBar(w);
    mainTBar->setObjectName(QStringLiteral("mainTBar"));
    mainTBar->setWindowTitle(QStringLiteral("toolBar"));
    mainTBar->setAllowedAreas(Qt::TopToolBarArea);
    mainTBar->setMovable(false);
    mainTBar->setFloatable(false);
    mainTBar->setIconSize(QSize(32, 32));
    w->addToolBar(Qt::TopToolBarArea, mainTBar);

    w->setWindowTitle(QStringLiteral("LUMO2020"));
    // Exit is wired only here, after its action exists, and goes through the program-exit hook
    // rather than a plain triggered connection.
    KORUHVConnectProgramExit(menuExit, w);
    KORUHVInstallKeyPlace(w);
    KORUHVInstallAccessiblePress();
}
