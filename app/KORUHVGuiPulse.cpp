#include "KORUHVGuiPulse.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QProgressDialog>
#include <QThread>
#include <QWindow>

namespace {

qint64 pulseMs = 25;
bool inBeat = false;

KORUHVGuiPulse *innermost = nullptr;
QPointer<QProgressDialog> dialog;
QElapsedTimer sinceLast;

/* The dialog stands for a wait that processes events only now and then
 * (the first call may take a device's whole time-out): it is drawn whole
 * before that, not left an empty frame titled after the program. The
 * window system is given a bounded while to show it; the operator's input
 * waits meanwhile, as the dialog blocks it anyway. */
void drawWhole(QProgressDialog *modal)
{
    if (!modal->isVisible())
        return;
    QElapsedTimer shown;
    shown.start();
    const auto exposed = [modal] { return modal->windowHandle() && modal->windowHandle()->isExposed(); };
    while (!exposed() && shown.elapsed() < 2000) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(5);
    }
    modal->repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

KORUHVGuiPulse::KORUHVGuiPulse(QProgressDialog *modal) : outer(innermost), active(modal != nullptr)
{
    innermost = this;
    if (active) {
        dialog = modal;
        drawWhole(modal);
        sinceLast.start();
    }
}

KORUHVGuiPulse::~KORUHVGuiPulse()
{
    innermost = outer;
    if (active && !outer)
        dialog = nullptr;
}

void KORUHVGuiPulse::beat()
{
    /* Only the GUI thread lets its own events in; a build running on a
     * library call's thread goes on (the GUI thread waits on it in its own
     * event loop). */
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        return;
    if (inBeat || !innermost || !innermost->active || !dialog || !dialog->isVisible())
        return;
    if (sinceLast.isValid() && sinceLast.elapsed() < pulseMs)
        return;
    inBeat = true;
    QCoreApplication::processEvents();
    inBeat = false;
    sinceLast.start();
}

void KORUHVGuiPulse::setIntervalForTest(int ms)
{
    pulseMs = ms;
}
