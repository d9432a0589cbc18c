/* The busy cursor for as long as the scope lasts: a write or a command that
 * may wait on a device that stopped answering (up to the link's wait) shows
 * that the window is waiting, and the cursor comes back however the scope
 * ends. Nothing without a GUI application. GUI thread only. */
#ifndef KORUHVBUSYCURSOR_H
#define KORUHVBUSYCURSOR_H

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>

class KORUHVBusyCursor {
public:
    KORUHVBusyCursor() : gui(qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr)
    {
        if (gui)
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
    ~KORUHVBusyCursor()
    {
        if (gui)
            QGuiApplication::restoreOverrideCursor();
    }
    KORUHVBusyCursor(const KORUHVBusyCursor &) = delete;
    KORUHVBusyCursor &operator=(const KORUHVBusyCursor &) = delete;

private:
    const bool gui;
};

#endif
