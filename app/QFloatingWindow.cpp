/*
 * Ignores every close request until closeWithProgram sets ending. Until then it emits focused with
 * its index each time it becomes the active window.
 */
#include "QFloatingWindow.h"

#include <QCloseEvent>

QFloatingWindow::QFloatingWindow(QWidget *parent, int index, QString title)
    : QMainWindow(parent), widgetIndex(index)
{
    setWindowFlag(Qt::Window);
    setWindowTitle(title);
    setObjectName(title);
}

void QFloatingWindow::closeWithProgram()
{
    ending = true;
    close();
}

void QFloatingWindow::closeEvent(QCloseEvent *event)
{
    if (ending)
        event->accept();
    else
        event->ignore();
}

void QFloatingWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !ending)
        emit focused(widgetIndex);
}
