#include "KORUHVQuitKey.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>

namespace {

/* A modal wait the operator has no button in: its caller is still inside
 * its own frames, so the program does not end under it. */
bool waitUnderWay()
{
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

class QuitKey : public QObject {
public:
    explicit QuitKey(QAction *exit) : QObject(exit), exit(exit) { qApp->installEventFilter(this); }
    ~QuitKey() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject *, QEvent *event) override
    {
        // A key that reaches a widget as a key press was not taken as a
        // shortcut: under a modal dialog, Exit's was blocked.
        if (event->type() != QEvent::KeyPress || !exit || !exit->isEnabled() ||
            !QApplication::activeModalWidget())
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        if (exit->shortcut().isEmpty() || QKeySequence(key->keyCombination()) != exit->shortcut())
            return false;
        event->accept();
        if (!pending) {
            pending = true;
            QTimer::singleShot(0, this, &QuitKey::exitWhenFree);
        }
        return true;
    }

private:
    /* From the event loop, not from inside the key's delivery; after any
     * wait under way. */
    void exitWhenFree()
    {
        if (waitUnderWay()) {
            QTimer::singleShot(100, this, &QuitKey::exitWhenFree);
            return;
        }
        pending = false;
        if (exit && exit->isEnabled())
            exit->trigger();
    }

    QPointer<QAction> exit;
    bool pending = false;
};

} // namespace

void KORUHVTakeQuitKeyUnderModals(QAction *exit)
{
    if (exit && qApp)
        new QuitKey(exit);
}
