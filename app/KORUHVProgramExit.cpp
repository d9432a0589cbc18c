#include "KORUHVProgramExit.h"

#include "KORUHVDeviceCall.h"

#include <QAbstractButton>
#include <QAbstractNativeEventFilter>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <vector>

namespace {

} // namespace

bool KORUHVWaitUnderWay()
{
    if (QGuiApplication::overrideCursor() || KORUHVDeviceCall::waiting())
        return true;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *progress = qobject_cast<QProgressDialog *>(w);
        if (!progress || !progress->isVisible() || !progress->isModal())
            continue;
        bool button = false;
        for (QAbstractButton *b : progress->findChildren<QAbstractButton *>())
            button = button || b->isVisible();
        if (!button)
            return true;
    }
    return false;
}

void KORUHVCloseWhenFree(QWidget *window)
{
    static const char *const asked = "koruCloseWhenFree";
    if (!window || window->property(asked).toBool())
        return;
    window->setProperty(asked, true);
    QTimer::singleShot(100, window, [window] {
        window->setProperty(asked, false);
        if (KORUHVWaitUnderWay()) {
            /* A job waiting on a device (connecting) stops at its next call;
             * a box that came up during the wait would hold it. */
            KORUHVDeviceCall::requestStop();
            KORUHVDeviceCall::closeBoxesOverWaits();
            KORUHVCloseWhenFree(window);
        } else
            window->close();
    });
}

namespace {

/* Exit's key as the X server sends it: the key codes that carry the key's
 * symbol, and the modifier mask. Only letters and digits are looked for;
 * the menu's key is one of them. */
struct XKey {
    std::vector<xcb_keycode_t> codes;
    uint16_t mask = 0;
};

XKey xKeyOf(xcb_connection_t *connection, const QKeySequence &sequence)
{
    XKey key;
    if (!connection || sequence.count() != 1)
        return key;
    const QKeyCombination combination = sequence[0];
    const int k = int(combination.key());
    xcb_keysym_t symbol = 0;
    if (k >= Qt::Key_A && k <= Qt::Key_Z)
        symbol = xcb_keysym_t('a' + (k - Qt::Key_A));
    else if (k >= Qt::Key_0 && k <= Qt::Key_9)
        symbol = xcb_keysym_t('0' + (k - Qt::Key_0));
    if (!symbol)
        return key;
    const Qt::KeyboardModifiers m = combination.keyboardModifiers();
    key.mask =
        uint16_t((m & Qt::ShiftModifier ? XCB_MOD_MASK_SHIFT : 0) |
                 (m & Qt::ControlModifier ? XCB_MOD_MASK_CONTROL : 0) |
                 (m & Qt::AltModifier ? XCB_MOD_MASK_1 : 0) | (m & Qt::MetaModifier ? XCB_MOD_MASK_4 : 0));
    const xcb_setup_t *setup = xcb_get_setup(connection);
    const int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t *reply = xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, xcb_keycode_t(first), uint8_t(count)), nullptr);
    if (!reply)
        return key;
    const xcb_keysym_t *symbols = xcb_get_keyboard_mapping_keysyms(reply);
    const int per = reply->keysyms_per_keycode;
    const int length = xcb_get_keyboard_mapping_keysyms_length(reply);
    const xcb_keysym_t upper = symbol >= 'a' && symbol <= 'z' ? symbol - 'a' + 'A' : symbol;
    for (int c = 0; c < count && per > 0 && (c + 1) * per <= length; ++c) {
        const xcb_keysym_t *row = symbols + c * per;
        if (row[0] == symbol || row[0] == upper || (per > 1 && (row[1] == symbol || row[1] == upper)))
            key.codes.push_back(xcb_keycode_t(first + c));
    }
    std::free(reply);
    return key;
}

class ProgramExit : public QObject, public QAbstractNativeEventFilter {
public:
    ProgramExit(QAction *exit, QWidget *window) : QObject(exit), exit(exit), window(window)
    {
        QObject::connect(exit, &QAction::triggered, window, &QWidget::close);
        /* Let through while a device call holds the operator's input. */
        KORUHVDeviceCall::setExitShortcut(exit->shortcut());
        qApp->installEventFilter(this);
        if (auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) {
            xKey = xKeyOf(x11->connection(), exit->shortcut());
            if (!xKey.codes.empty())
                qApp->installNativeEventFilter(this);
        }
    }
    ~ProgramExit() override
    {
        qApp->removeNativeEventFilter(this);
        qApp->removeEventFilter(this);
    }

    /* Exit's key that reaches a widget as a key press was not taken as the
     * shortcut: a modal dialog blocked it with the menus, or no window of
     * the program was active (the keys went to the one under the
     * pointer). */
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress || !exit || !exit->isEnabled())
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        if (exit->shortcut().isEmpty() || QKeySequence(key->keyCombination()) != exit->shortcut())
            return false;
        event->accept();
        endSoon();
        return true;
    }

    /* Under X the keys go to the window that has the focus, or to the one
     * under the pointer. Qt drops every key sent to a window a modal dialog
     * blocks (the main window under a box), and to one of the program's
     * windows it does not show: Exit's key is taken here, before that,
     * whichever window of the program it was sent to. */
    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) != XCB_KEY_PRESS || !exit || !exit->isEnabled())
            return false;
        const auto *key = static_cast<const xcb_key_press_event_t *>(message);
        constexpr uint16_t modifiers =
            XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
        if ((key->state & modifiers) != xKey.mask)
            return false;
        for (xcb_keycode_t code : xKey.codes) {
            if (code == key->detail) {
                endSoon();
                return true;
            }
        }
        return false;
    }

private:
    /* From the event loop, not from inside the key's delivery. */
    void endSoon()
    {
        if (!soon) {
            soon = true;
            QTimer::singleShot(0, this, [this] {
                soon = false;
                if (window)
                    window->close();
            });
        }
    }

    QPointer<QAction> exit;
    QPointer<QWidget> window;
    XKey xKey;
    bool soon = false;
};

} // namespace

void KORUHVConnectProgramExit(QAction *exit, QWidget *window)
{
    if (exit && window && qApp)
        new ProgramExit(exit, window);
}
