#include "KORUHVScreenFit.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMargins>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QWidget>

namespace {

QMargins frameOf(const QWidget *w)
{
    if (!w || !w->isVisible())
        return {};
    const QRect f = w->frameGeometry(), g = w->geometry();
    return QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
}

/* A window the program opens for the operator: a dialog or a box, or a
 * window of another (a floated table); not the main window, a menu, a
 * tip or the splash. */
bool opensOverTheProgram(const QWidget *w)
{
    if (!w->isWindow() || w->testAttribute(Qt::WA_DontShowOnScreen))
        return false;
    const Qt::WindowType type = w->windowType();
    if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen || type == Qt::Tool ||
        type == Qt::Desktop)
        return false;
    return qobject_cast<const QDialog *>(w) || (w->parentWidget() && type == Qt::Window);
}

/* How long after it shows a window is fitted again as it moves or grows:
 * a window manager frames it, a box sizes itself to its text. */
const char *const fitUntil = "koruFitOnScreenUntil";

/* Fits a window as it is shown: before it is mapped, so it never appears
 * where it would be cut; and again as its frame and size settle. */
class DialogFitter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (!o->isWidgetType())
            return false;
        auto *w = static_cast<QWidget *>(o);
        switch (e->type()) {
        case QEvent::Show:
            if (opensOverTheProgram(w)) {
                w->setProperty(fitUntil, QDeadlineTimer(3000).deadline());
                KORUHVFitOnScreen(w, w->parentWidget());
            }
            break;
        case QEvent::Move:
        case QEvent::Resize:
            if (w->isWindow() && w->isVisible() && !refitting && w->property(fitUntil).isValid() &&
                !QDeadlineTimer(w->property(fitUntil).toLongLong()).hasExpired()) {
                const QScreen *screen = w->screen();
                if (screen && !screen->availableGeometry().contains(w->frameGeometry())) {
                    refitting = true;
                    KORUHVFitOnScreen(w);
                    refitting = false;
                }
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    bool refitting = false;
};

/* A box whose text is taller than the room shows it in a scroll area: its
 * buttons stay on the screen, the text scrolls. */
void textScrollsIfLong(QWidget *window, const QSize &room)
{
    auto *box = qobject_cast<QMessageBox *>(window);
    auto *grid = box ? qobject_cast<QGridLayout *>(box->layout()) : nullptr;
    auto *label = box ? box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")) : nullptr;
    if (!grid || !label || label->parentWidget() != box)
        return;
    const QRect needs = label->fontMetrics().boundingRect(QRect(0, 0, room.width() / 2, 1 << 20),
                                                          Qt::TextWordWrap, label->text());
    if (needs.height() <= room.height() * 2 / 3)
        return;
    const int at = grid->indexOf(label);
    int row = 0, column = 0, rows = 1, columns = 1;
    grid->getItemPosition(at, &row, &column, &rows, &columns);
    grid->removeWidget(label);
    auto *scroll = new QScrollArea(box);
    scroll->setObjectName(QStringLiteral("boxTextScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMaximumHeight(room.height() / 2);
    label->setWordWrap(true);
    scroll->setWidget(label);
    grid->addWidget(scroll, row, column, rows, columns);
}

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
    textScrollsIfLong(window, room);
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
