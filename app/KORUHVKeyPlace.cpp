#include "KORUHVKeyPlace.h"

#include "KORUHVCellInSight.h"
#include "QCustomTableWidget.h"
#include "QFloatingWindow.h"
#include "QSubWindow.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QTableView>
#include <QTimer>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <utility>
#include <vector>

namespace {

/* A window opened for input: a dialog, a box, a wait, or any modal one;
 * never a floated table, a splash, a tip or a menu. */
bool opensForInput(const QWidget *w)
{
    if (!w->isWindow() || w->testAttribute(Qt::WA_DontShowOnScreen))
        return false;
    const Qt::WindowType type = w->windowType();
    if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen || type == Qt::Tool)
        return false;
    return type == Qt::Dialog || type == Qt::Sheet || w->windowModality() != Qt::NonModal;
}

bool withinWindow(const QWidget *window, const QObject *receiver)
{
    for (const QObject *o = receiver; o; o = o->parent())
        if (o == window)
            return true;
    return false;
}

/* Whose keys a receiver gets. A popup of no parent (a field's completion
 * list) takes the keys while it shows and hands them on to the field it
 * stands for (its focus proxy): its keys are that field's. Any other
 * receiver stands for itself. */
QObject *keysOwner(QObject *receiver)
{
    auto *top = static_cast<QWidget *>(receiver)->window();
    if (top->windowType() == Qt::Popup && !top->parentWidget())
        if (QWidget *field = top->focusProxy())
            return field;
    return receiver;
}

/* Under X with no window manager nobody gives a new window the keys: the
 * program asks the server itself. */
xcb_connection_t *xConnection()
{
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

bool windowManagerRuns(xcb_connection_t *c)
{
    static const char name[] = "_NET_SUPPORTING_WM_CHECK";
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof(name) - 1, name), nullptr);
    if (!atom)
        return false;
    const xcb_atom_t check = atom->atom;
    std::free(atom);
    if (check == XCB_ATOM_NONE)
        return false;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen)
        return false;
    /* The window the root names must still exist and name itself: a window
     * manager that ended (or crashed) leaves the root's property behind. */
    const auto named = [&](xcb_window_t on, xcb_window_t *out) {
        xcb_get_property_reply_t *p =
            xcb_get_property_reply(c, xcb_get_property(c, 0, on, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
        const bool has = p && xcb_get_property_value_length(p) >= 4;
        if (has)
            *out = *static_cast<const xcb_window_t *>(xcb_get_property_value(p));
        std::free(p);
        return has;
    };
    xcb_window_t child = XCB_WINDOW_NONE, itself = XCB_WINDOW_NONE;
    return named(screen->root, &child) && child != XCB_WINDOW_NONE && named(child, &itself) &&
           itself == child;
}

/* The server's stacking of the top windows, bottom first: the window
 * manager's list of its clients where one runs, else the root's children. */
std::vector<xcb_window_t> xStacking(xcb_connection_t *c)
{
    std::vector<xcb_window_t> order;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen)
        return order;
    static const char name[] = "_NET_CLIENT_LIST_STACKING";
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof(name) - 1, name), nullptr);
    if (atom && atom->atom != XCB_ATOM_NONE && windowManagerRuns(c)) {
        if (xcb_get_property_reply_t *p = xcb_get_property_reply(
                c, xcb_get_property(c, 0, screen->root, atom->atom, XCB_ATOM_WINDOW, 0, 4096), nullptr)) {
            const auto *w = static_cast<const xcb_window_t *>(xcb_get_property_value(p));
            order.assign(w, w + xcb_get_property_value_length(p) / 4);
            std::free(p);
        }
    }
    std::free(atom);
    if (order.empty())
        if (xcb_query_tree_reply_t *tree =
                xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr)) {
            const xcb_window_t *w = xcb_query_tree_children(tree);
            order.assign(w, w + xcb_query_tree_children_length(tree));
            std::free(tree);
        }
    return order;
}

/* Where typing sent to `place` lands, on the screen: a table's current
 * cell, else the field itself. */
QRect typingRectOnScreen(QWidget *place)
{
    if (auto *view = qobject_cast<QAbstractItemView *>(place)) {
        const QRect cell = view->visualRect(view->currentIndex());
        return QRect(view->viewport()->mapToGlobal(cell.topLeft()), cell.size());
    }
    return QRect(place->mapToGlobal(QPoint(0, 0)), place->size());
}

/* Another window of the program stands over where typing sent to `place`
 * lands (a floated table over another one): the operator cannot see what
 * the keys write. Known only under X; elsewhere nothing covers. */
bool coveredByAnotherWindow(QWidget *place)
{
    xcb_connection_t *c = xConnection();
    QWidget *top = place->window();
    if (!c || !top->windowHandle())
        return false;
    const std::vector<xcb_window_t> order = xStacking(c);
    const auto at = [&order](const QWidget *w) {
        return std::find(order.begin(), order.end(), xcb_window_t(w->winId())) - order.begin();
    };
    const auto topAt = at(top);
    if (topAt >= std::ssize(order))
        return false;
    const QRect r = typingRectOnScreen(place);
    for (QWidget *w : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = w->windowType();
        if (w == top || !w->isVisible() || !w->windowHandle() || w->testAttribute(Qt::WA_DontShowOnScreen) ||
            type == Qt::ToolTip || type == Qt::Popup)
            continue;
        if (const auto wAt = at(w);
            wAt < std::ssize(order) && wAt > topAt && w->frameGeometry().intersects(r))
            return true;
    }
    return false;
}

class KeyPlace : public QObject {
public:
    explicit KeyPlace(QMainWindow *main) : QObject(main), main(main) { qApp->installEventFilter(this); }
    ~KeyPlace() override
    {
        qApp->removeEventFilter(this);
        if (current == this)
            current = nullptr;
    }

    static inline KeyPlace *current = nullptr;

    bool eventFilter(QObject *o, QEvent *e) override
    {
        switch (e->type()) {
        case QEvent::KeyPress:
            return keyPressGoesNowhere(o, static_cast<QKeyEvent *>(e));
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
            return keyBlocked(o, static_cast<QKeyEvent *>(e));
        case QEvent::Show:
            if (o->isWidgetType()) {
                auto *w = static_cast<QWidget *>(o);
                if (opensForInput(w))
                    opened(w);
                else if (auto *f = qobject_cast<QFloatingWindow *>(w); f && f->parentWidget() == main)
                    standOverMain(f);
                else if (auto *view = qobject_cast<QAbstractItemView *>(w))
                    watchView(view);
            }
            break;
        case QEvent::Hide:
            if (o->isWidgetType() && !e->spontaneous() && static_cast<QWidget *>(o)->isWindow())
                closed(static_cast<QWidget *>(o));
            break;
        case QEvent::Resize:
            if (auto *view = qobject_cast<QAbstractItemView *>(o))
                currentCellInSightSoon(view);
            break;
        case QEvent::WindowActivate:
            if (o->isWidgetType() && static_cast<QWidget *>(o)->isWindow() &&
                opensForInput(static_cast<QWidget *>(o)))
                focusInside(static_cast<QWidget *>(o));
            /* A window manager raises the main window it activates (after
             * a box, on a click): the floated tables stand over it again. */
            if (o == main && !QApplication::activeModalWidget())
                raiseFloatedTables();
            /* The floated table that takes the keys stands over the others:
             * the keys never go to a table another one covers. */
            if (auto *f = qobject_cast<QFloatingWindow *>(o); f && f->parentWidget() == main)
                f->raise();
            break;
        case QEvent::MouseButtonPress:
            /* The operator chose another window with the pointer. */
            if (awaiting && o->isWidgetType() && static_cast<QWidget *>(o)->window() != awaiting)
                awaiting = nullptr;
            if (wanted && o->isWidgetType() && static_cast<QWidget *>(o)->window() != wanted)
                wanted = nullptr;
            break;
        default:
            break;
        }
        return false;
    }

    /* A plain key for a window other than the one opened for input, before
     * that one has the keys, reaches nobody. A key with Ctrl, Alt or Meta
     * edits no cell: the menus' shortcuts (Exit's among them) stay. A
     * completion list's keys are judged as its field's. */
    bool keyBlocked(QObject *receiver, const QKeyEvent *key)
    {
        if (!receiver->isWidgetType())
            return false;
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
            return false;
        receiver = keysOwner(receiver);
        if (awaiting && awaiting->isVisible())
            return !withinWindow(awaiting, receiver);
        /* Nor while an input window is active, to a field of another. */
        QWidget *active = QApplication::activeWindow();
        return active && opensForInput(active) && !withinWindow(active, receiver) &&
               static_cast<QWidget *>(receiver)->window() != active;
    }

    /* A key press blocked (above), or one that would type into a value (a
     * table's cell, a cell editor, a panel field) where the operator cannot
     * see it: its place is scrolled into sight first; where it cannot be
     * shown at all, the key goes nowhere. Typing that goes nowhere drops
     * what was typed there unconfirmed, and the place says so. */
    bool keyPressGoesNowhere(QObject *receiver, const QKeyEvent *key)
    {
        QWidget *place = koruviews::typingPlace(receiver, key);
        if (keyBlocked(receiver, key)) {
            QWidget *has = awaiting && awaiting->isVisible() ? awaiting.data() : QApplication::activeWindow();
            if (place)
                koruviews::refuseTyping(place,
                                        koruviews::otherWindowNotice(has ? has->windowTitle() : QString()));
            return true;
        }
        if (!place)
            return false;
        if (!koruviews::bringTypingPlaceIntoSight(place)) {
            koruviews::refuseTyping(place, koruviews::outOfSightNotice());
            return true;
        }
        /* Its window stands under another one: brought to the front, and
         * this key writes nothing (the operator did not see where it went). */
        if (coveredByAnotherWindow(place)) {
            place->window()->raise();
            koruviews::refuseTyping(place, koruviews::coveredNotice());
            return true;
        }
        koruviews::typingGoesOn(place, key);
        return false;
    }

    /* An input window that became active keeps no focus outside it (Qt
     * leaves it on the previous window's field when the new one has none
     * yet): its own field takes it, else the window itself. */
    static void focusInside(QWidget *w)
    {
        if (QWidget *f = QApplication::focusWidget(); f && withinWindow(w, f))
            return;
        QWidget *to = w->focusWidget();
        if (!to || !to->isVisible() || !to->isEnabled()) {
            to = nullptr;
            for (QWidget *c = w->nextInFocusChain(); c && c != w; c = c->nextInFocusChain())
                if (c->window() == w && (c->focusPolicy() & Qt::TabFocus) && c->isVisible() &&
                    c->isEnabled()) {
                    to = c;
                    break;
                }
        }
        const KORUHVWidgetItem::KeysMovedByProgram moving;
        (to ? to : w)->setFocus(Qt::ActiveWindowFocusReason);
    }

    void opened(QWidget *w)
    {
        QWidget *had = QApplication::activeWindow();
        if (had && had != w)
            before.emplace_back(QPointer<QWidget>(w), QPointer<QWidget>(had));
        /* A box over the main window stands over the floated tables too. */
        if (w->isModal())
            raiseFloatedTables();
        w->raise();
        {
            const KORUHVWidgetItem::KeysMovedByProgram moving;
            w->activateWindow();
        }
        /* Followed until it keeps them: another window of the program may
         * take them back as this one opens (the floated table that had
         * them, its main window), and with no window manager nobody gives
         * them back. */
        awaiting = w;
        takeKeysSoon(w, 0);
    }

    /* Asks again until the window has the keys and keeps them for a few
     * rounds (bounded); under X with no window manager, from the server
     * directly. */
    void takeKeysSoon(QWidget *w, int tries)
    {
        QTimer::singleShot(50, this, [this, w = QPointer<QWidget>(w), tries] {
            if (!w || awaiting != w || !w->isVisible())
                return;
            if (QApplication::activeWindow() == w) {
                if (tries >= 4)
                    awaiting = nullptr;
                else
                    takeKeysSoon(w, tries + 1);
                return;
            }
            QWindow *handle = w->windowHandle();
            if (handle && handle->isExposed()) {
                const KORUHVWidgetItem::KeysMovedByProgram moving;
                w->activateWindow();
                if (xcb_connection_t *c = xConnection(); c && !windowManagerRuns(c)) {
                    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, xcb_window_t(handle->winId()),
                                        XCB_CURRENT_TIME);
                    xcb_flush(c);
                }
            }
            if (tries < 100)
                takeKeysSoon(w, tries + 1);
        });
    }

    void closed(QWidget *w)
    {
        if (awaiting == w)
            awaiting = nullptr;
        QPointer<QWidget> back;
        bool tracked = opensForInput(w);
        for (auto it = before.begin(); it != before.end();) {
            if (!it->first || it->first == w) {
                if (it->first == w) {
                    back = it->second;
                    tracked = true;
                }
                it = before.erase(it);
            } else {
                ++it;
            }
        }
        if (!tracked)
            return;
        /* Once the window is gone: the keys go back, and the floated tables
         * stand over the main window the window manager may have raised. */
        QTimer::singleShot(0, this, [this, back] {
            const KORUHVWidgetItem::KeysMovedByProgram moving;
            if (QWidget *modal = QApplication::activeModalWidget(); modal && modal->isVisible()) {
                modal->raise();
                modal->activateWindow();
                return;
            }
            QWidget *to = back && back->isVisible() ? back.data() : main.data();
            raiseFloatedTables();
            if (to) {
                if (to != main)
                    to->raise();
                to->activateWindow();
                if (QApplication::activeWindow() != to && !opensForInput(to)) {
                    /* The main window or a floated table: asked the same way. */
                    takeKeysBack(to);
                }
            }
        });
    }

    void keysToWantedSoon(int tries)
    {
        QTimer::singleShot(50, this, [this, tries] {
            QWidget *w = wanted.data();
            if (!w || !w->isVisible() || QApplication::activeWindow() == w ||
                QApplication::activeModalWidget() || (awaiting && awaiting->isVisible())) {
                if (w && QApplication::activeWindow() == w)
                    wanted = nullptr;
                return;
            }
            if (QWindow *handle = w->windowHandle(); handle && handle->isExposed()) {
                const KORUHVWidgetItem::KeysMovedByProgram moving;
                w->activateWindow();
                takeKeysBack(w);
            }
            if (tries < 40)
                keysToWantedSoon(tries + 1);
            else
                wanted = nullptr;
        });
    }

    void takeKeysBack(QWidget *to)
    {
        QWindow *handle = to->windowHandle();
        if (!handle)
            return;
        if (xcb_connection_t *c = xConnection(); c && !windowManagerRuns(c)) {
            xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, xcb_window_t(handle->winId()), XCB_CURRENT_TIME);
            xcb_flush(c);
        }
    }

    /* A floated table is the main window's own window: a window manager
     * keeps it over the main window, also when a box of the main window
     * raises the main window with the box (Qt tells it so only for
     * dialogs and tool windows, whose look a table has not). */
    void standOverMain(QFloatingWindow *f)
    {
        /* Once shown: Qt clears the hint as it maps a plain window. */
        QTimer::singleShot(0, this, [this, f = QPointer<QFloatingWindow>(f)] {
            xcb_connection_t *c = xConnection();
            if (!c || !main || !f || !f->isVisible())
                return;
            const xcb_window_t over = xcb_window_t(main->winId());
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, xcb_window_t(f->winId()), XCB_ATOM_WM_TRANSIENT_FOR,
                                XCB_ATOM_WINDOW, 32, 1, &over);
            xcb_flush(c);
        });
    }

    void raiseFloatedTables()
    {
        if (!main)
            return;
        /* The one with the keys (to have them, or to have them back after
         * the window open for input) last, over the others. */
        QWidget *keys = wanted.data();
        if (!keys) {
            keys = QApplication::activeWindow();
            for (const auto &[opened, had] : before)
                if (opened == keys && had)
                    keys = had;
        }
        QFloatingWindow *last = nullptr;
        for (QFloatingWindow *f :
             main->findChildren<QFloatingWindow *>(QString(), Qt::FindDirectChildrenOnly))
            if (f->isVisible()) {
                if (f == keys)
                    last = f;
                else
                    f->raise();
            }
        if (last)
            last->raise();
    }

    void watchView(QAbstractItemView *view)
    {
        static const char *const watched = "koruKeyPlaceWatched";
        if (!view->property(watched).toBool()) {
            view->setProperty(watched, true);
            const QPointer<QAbstractItemView> v(view);
            auto soon = [this, v] {
                if (v)
                    currentCellInSightSoon(v);
            };
            if (auto *table = qobject_cast<QTableView *>(view)) {
                connect(table->verticalHeader(), &QHeaderView::sectionResized, this, soon);
                connect(table->verticalHeader(), &QHeaderView::sectionCountChanged, this, soon);
                connect(table->horizontalHeader(), &QHeaderView::sectionResized, this, soon);
            }
        }
        currentCellInSightSoon(view);
    }

    /* Once the table settled (its rows laid out): its current cell is
     * scrolled into sight, and what said cells were out of sight goes for
     * those in sight now. */
    void currentCellInSightSoon(QAbstractItemView *view)
    {
        static const char *const asked = "koruCellInSightAsked";
        if (view->property(asked).toBool())
            return;
        view->setProperty(asked, true);
        QTimer::singleShot(0, this, [v = QPointer<QAbstractItemView>(view)] {
            if (!v)
                return;
            v->setProperty(asked, false);
            const QModelIndex at = v->currentIndex();
            if (v->isVisible() && at.isValid())
                koruviews::scrollIntoSight(v, at);
            koruviews::forgetOutOfSightOnceSeen(v);
        });
    }

    void afterWindowsMoved(QWidget *view)
    {
        QWidget *top = view ? view->window() : main.data();
        if (!top)
            return;
        const KORUHVWidgetItem::KeysMovedByProgram moving;
        top->raise();
        top->activateWindow();
        /* A window just shown takes the keys once mapped; asked again until
         * it has them (bounded), so that no other window shown with it
         * keeps them. */
        wanted = top;
        keysToWantedSoon(0);
        /* Floated tables stay in sight over the main window that took the keys. */
        if (top == main)
            raiseFloatedTables();
        if (auto *sub = qobject_cast<QSubWindow *>(view); sub && sub->getTableWidget())
            sub->getTableWidget()->setFocus(Qt::ActiveWindowFocusReason);
        /* The floated tables are the main window's children too. */
        if (main)
            for (QAbstractItemView *v : main->findChildren<QAbstractItemView *>())
                currentCellInSightSoon(v);
    }

private:
    QPointer<QMainWindow> main;
    /* The window opened for input that has not the keys yet. */
    QPointer<QWidget> awaiting;
    /* The window that takes the keys after the windows moved, until it has them. */
    QPointer<QWidget> wanted;
    /* Each open input window, and the window that had the keys before it. */
    std::vector<std::pair<QPointer<QWidget>, QPointer<QWidget>>> before;
};

} // namespace

void KORUHVInstallKeyPlace(QMainWindow *main)
{
    if (main && qApp)
        KeyPlace::current = new KeyPlace(main);
}

void KORUHVKeysAfterWindowsMoved(QWidget *view)
{
    if (KeyPlace::current)
        KeyPlace::current->afterWindowsMoved(view);
}
