#include "KORUHVScreenFit.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QWidget>

namespace {

QMargins frameOf(const QWidget *w)
{
    if (!w || !w->isVisible())
        return {};
    const QRect f = w->frameGeometry(), g = w->geometry();
    return QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
}

/* Fits a dialog as it is shown: before it is mapped, so it never appears
 * where it would be cut. */
class DialogFitter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Show && o->isWidgetType()) {
            auto *w = static_cast<QWidget *>(o);
            if (w->isWindow() && qobject_cast<QDialog *>(w))
                KORUHVFitOnScreen(w, w->parentWidget());
        }
        return false;
    }
};

} // namespace

void KORUHVFitOnScreen(QWidget *window, const QWidget *over)
{
    if (!window)
        return;
    const QWidget *anchor = over ? over->window() : nullptr;
    if (anchor == window)
        anchor = nullptr;
    QScreen *screen = anchor && anchor->isVisible() ? anchor->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::screenAt(window->geometry().center());
    if (!screen)
        screen = window->screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QMargins frame = window->isVisible() ? frameOf(window) : frameOf(anchor);
    const QSize room = area.size().shrunkBy(frame).expandedTo(QSize(1, 1));
    /* A layout's minimum bigger than the screen would keep it off the
     * screen: the content gets the screen, scroll areas and wrapping the
     * rest. */
    if (window->minimumWidth() > room.width() || window->minimumHeight() > room.height())
        window->setMinimumSize(window->minimumSize().boundedTo(room));
    QSize size = window->size();
    if (!window->testAttribute(Qt::WA_Resized) && !window->isVisible())
        size = size.expandedTo(window->sizeHint());
    size = size.boundedTo(room);
    if (size != window->size())
        window->resize(size);
    QRect g(window->geometry().topLeft(), window->size());
    if (anchor && anchor->isVisible() &&
        !(window->testAttribute(Qt::WA_Moved) && area.contains(g.marginsAdded(frame))))
        g.moveCenter(over->mapToGlobal(over->rect().center()));
    const QRect inner = area.marginsRemoved(frame);
    g.moveLeft(qBound(inner.left(), g.left(), qMax(inner.left(), inner.right() - g.width() + 1)));
    g.moveTop(qBound(inner.top(), g.top(), qMax(inner.top(), inner.bottom() - g.height() + 1)));
    /* A window's position is its frame's. */
    if (g.topLeft() != window->geometry().topLeft())
        window->move(g.topLeft() - QPoint(frame.left(), frame.top()));
}

void KORUHVFitDialogsOnScreen()
{
    static DialogFitter *fitter = nullptr;
    if (fitter || !qApp)
        return;
    fitter = new DialogFitter(qApp);
    qApp->installEventFilter(fitter);
}
