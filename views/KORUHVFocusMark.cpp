#include "KORUHVFocusMark.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFocusFrame>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QTableView>
#include <QWidget>

namespace {

/* A frame that lies over its control and takes no mouse and no keys; a
 * focus frame, so that a screen reader does not list it among the
 * control's parts. It follows the control itself (not QFocusFrame's own
 * tracking, which draws outside the control, where a panel cuts it). */
class FocusFrame : public QFocusFrame {
public:
    explicit FocusFrame(QWidget *control) : QFocusFrame(control)
    {
        setObjectName(QStringLiteral("keyFocusFrame"));
        setAttribute(Qt::WA_NoSystemBackground);
        setGeometry(control->rect());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        /* The program's highlight green outside, black inside: seen on the
         * dark toolbar and on the light panels alike. */
        QPainter p(this);
        const QRect r = rect();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xbf, 0xff, 0x27));
        p.drawRect(r.left(), r.top(), r.width(), 2);
        p.drawRect(r.left(), r.bottom() - 1, r.width(), 2);
        p.drawRect(r.left(), r.top(), 2, r.height());
        p.drawRect(r.right() - 1, r.top(), 2, r.height());
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.adjusted(2, 2, -3, -3));
    }
};

/* A list or table marks its current row or cell, and a table's cells and
 * their editors are the table's to mark; menus mark their item. (Panels
 * laid out in a list's rows are controls like any other.) */
bool drawnByItself(const QWidget *w)
{
    if (qobject_cast<const QAbstractItemView *>(w))
        return true;
    for (const QWidget *p = w; p; p = p->parentWidget()) {
        if (qobject_cast<const QTableView *>(p) || qobject_cast<const QMenu *>(p) ||
            qobject_cast<const QMenuBar *>(p))
            return true;
        if (p->isWindow())
            break;
    }
    return false;
}

class FocusMarker : public QObject {
public:
    explicit FocusMarker(QObject *parent) : QObject(parent)
    {
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { follow(now); });
        follow(QApplication::focusWidget());
    }

    QWidget *marked() const { return frame && frame->isVisible() ? frame->parentWidget() : nullptr; }

    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (frame && o == frame->parentWidget()) {
            if (e->type() == QEvent::Resize)
                frame->setGeometry(frame->parentWidget()->rect());
            else if (e->type() == QEvent::ChildAdded || e->type() == QEvent::ZOrderChange)
                frame->raise();
        }
        return false;
    }

private:
    void follow(QWidget *now)
    {
        if (frame && frame->parentWidget())
            frame->parentWidget()->removeEventFilter(this);
        /* A window that keeps the keys itself (no control of it has them)
         * gets no frame round all of it. */
        if (!now || now->isWindow() || drawnByItself(now)) {
            if (frame)
                frame->hide();
            return;
        }
        /* A spin box's or combo box's inner field takes the keys for it:
         * the whole control is framed. Only those: a row of buttons hands
         * the keys on to one of them (a box's default button), and that
         * button is what is framed. */
        QWidget *control = now;
        if (QWidget *outer = now->parentWidget();
            outer && outer->focusProxy() == now &&
            (qobject_cast<QAbstractSpinBox *>(outer) || qobject_cast<QComboBox *>(outer)))
            control = outer;
        if (!frame)
            frame = new FocusFrame(control);
        else if (frame->parentWidget() != control)
            frame->setParent(control);
        frame->setGeometry(control->rect());
        control->installEventFilter(this);
        frame->show();
        frame->raise();
    }

    QPointer<FocusFrame> frame;
};

QPointer<FocusMarker> marker;

} // namespace

void KORUHVShowKeyFocus()
{
    if (marker || !qApp)
        return;
    marker = new FocusMarker(qApp);
}

QWidget *KORUHVKeyFocusMarked()
{
    return marker ? marker->marked() : nullptr;
}
