/*
 * Sets the picture and "lampState" property of the dialogs' lamp labels, including a faint unread
 * variant built over the off picture.
 */
#include "SysDialogLamps.h"

#include "KORUHVLostLook.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>

namespace sysdlg {

void setDialogLamp(QLabel *lamp, bool on)
{
    if (!lamp)
        return;
    QPixmap pic(on ? QStringLiteral(":/Resources/buttons/led_on_mid.png")
                   : QStringLiteral(":/Resources/buttons/led_off_mid.png"));
    // A missing resource leaves a null pixmap, which is set unscaled.
    if (!pic.isNull())
        pic = pic.scaled(12, 12, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    lamp->setPixmap(pic);
    lamp->setProperty("lampState", on ? QStringLiteral("on") : QStringLiteral("off"));
}

void setUnreadDialogLamp(QLabel *lamp)
{
    if (!lamp)
        return;
    setDialogLamp(lamp, false);
    /* Faint: a dark "off" lamp drawn disabled would look like one read as
     * off. */
    QPixmap faint(lamp->pixmap().size());
    faint.fill(Qt::transparent);
    {
        QPainter painter(&faint);
        painter.setOpacity(0.3);
        painter.drawPixmap(0, 0, lamp->pixmap());
    }
    lamp->setPixmap(faint);
    lamp->setProperty("lampState", QStringLiteral("unread"));
    KORUHVUnreadLook(lamp, true);
}

QString lampStateOf(const QLabel *lamp)
{
    return lamp ? lamp->property("lampState").toString() : QString();
}

} // namespace sysdlg
