#include "KORUHVBoxOver.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace {

/* The outermost window above `w` (the main window, for what it holds). */
QWidget *rootWindow(QWidget *w)
{
    QWidget *top = w->window();
    while (top->parentWidget())
        top = top->parentWidget()->window();
    return top;
}

/* The box's parent: the nearest window above the asking widget that takes
 * input. A child of a disabled widget is disabled with it, buttons and keys
 * too: a box over a panel its system's loss disabled could not be closed
 * (its OK, No or Cancel dead, Escape too). Writes it would confirm stay
 * refused by the write gate, not by a dead box. */
QWidget *parentFor(QWidget *owner)
{
    QWidget *w = owner->window();
    while (!w->isEnabled() && w->parentWidget())
        w = w->parentWidget()->window();
    return w;
}

/* Watches the asking widget, its window and the outermost window above it
 * while the box runs. A deferred deletion of any of them (a close of a window
 * that deletes itself on close) is held back, to be posted again once the box
 * has returned: the box and the caller's frames still use them. An explicit
 * hide closes the box. A close of a window that is not a dialog (the main
 * window: File > Exit, pressed where modality does not reach) closes the box
 * first and is asked again once the box and its caller have returned, so the
 * program's shutdown never runs under them. */
class BoxHold : public QObject {
public:
    BoxHold(QWidget *owner, QDialog *box) : box(box)
    {
        for (QWidget *w : {owner, owner->window(), rootWindow(owner)})
            if (!watched.contains(w))
                watched << w;
        for (const QPointer<QWidget> &w : watched)
            w->installEventFilter(this);
        // Freed outright (its system removed): a box that is not its child
        // closes too.
        QObject::connect(owner, &QObject::destroyed, this, [this] { letGo(); });
    }
    ~BoxHold() override
    {
        for (const QPointer<QWidget> &w : watched) {
            if (w)
                w->removeEventFilter(this);
        }
    }

    void letGo()
    {
        closed = true;
        if (box)
            box->reject();
    }

    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::DeferredDelete) {
            held << object;
            letGo();
            return true;
        }
        auto *w = qobject_cast<QWidget *>(object);
        if (event->type() == QEvent::Close && w && w->isWindow() && !qobject_cast<QDialog *>(w)) {
            if (!closeAgain.contains(w))
                closeAgain << w;
            letGo();
            event->ignore();
            return true;
        }
        if (event->type() == QEvent::Hide && w && w->isWindow() && w->isHidden())
            letGo();
        return false;
    }

    QPointer<QDialog> box;
    QList<QPointer<QWidget>> watched;
    QList<QPointer<QObject>> held;
    QList<QPointer<QWidget>> closeAgain;
    bool closed = false;
};

} // namespace

namespace {

KORUHVBoxAnswer execOver(QWidget *owner, QDialog *box, const std::function<void(QDialog *)> &before,
                         bool keep)
{
    KORUHVBoxAnswer answer;
    if (!box)
        return answer;
    /* Freed here once read: a box that would free itself as its exec()
     * returns is not taken for one freed with its owner. */
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    if (!owner) {
        answer.result = box->exec();
        if (before)
            before(box);
        if (!keep)
            delete box;
        return answer;
    }
    const QPointer<QWidget> ownerAlive(owner);
    if (!box->parent())
        box->setParent(parentFor(owner), box->windowFlags() | Qt::Dialog);
    QPointer<QDialog> boxAlive(box);
    int result = QMessageBox::NoButton;
    bool closed = false;
    QList<QPointer<QObject>> held;
    QList<QPointer<QWidget>> closeAgain;
    {
        BoxHold hold(owner, box);
        // exec() returns at once, rejected, when the box is freed meanwhile
        // (the owner deleted outright, not through a deferred deletion).
        result = box->exec();
        closed = hold.closed;
        held = hold.held;
        closeAgain = hold.closeAgain;
    }
    const bool boxFreed = boxAlive.isNull();
    if (boxAlive && before)
        before(boxAlive);
    if (!keep)
        delete boxAlive.data();
    for (const QPointer<QObject> &o : held) {
        if (o)
            o->deleteLater();
    }
    // Queued: the close runs once the caller has returned from its frames.
    for (const QPointer<QWidget> &w : closeAgain) {
        if (w)
            QMetaObject::invokeMethod(
                w, [w = w.data()] { w->close(); }, Qt::QueuedConnection);
    }
    answer.result = result;
    answer.ownerGone = closed || !ownerAlive || boxFreed;
    return answer;
}

} // namespace

KORUHVBoxAnswer KORUHVExecOver(QWidget *owner, QDialog *box, const std::function<void(QDialog *)> &before)
{
    return execOver(owner, box, before, false);
}

KORUHVBoxAnswer KORUHVExecKeptOver(QWidget *owner, QDialog *box)
{
    return execOver(owner, box, {}, true);
}

KORUHVBoxAnswer KORUHVMessageOver(QWidget *owner, QMessageBox::Icon icon, const QString &text,
                                  QMessageBox::StandardButtons buttons,
                                  QMessageBox::StandardButton defaultButton, const QString &objectName)
{
    auto *box = new QMessageBox(icon, QStringLiteral("LUMO2020"), text, buttons);
    box->setTextFormat(Qt::PlainText);
    if (defaultButton != QMessageBox::NoButton)
        box->setDefaultButton(defaultButton);
    if (!objectName.isEmpty())
        box->setObjectName(objectName);
    return KORUHVExecOver(owner, box);
}
