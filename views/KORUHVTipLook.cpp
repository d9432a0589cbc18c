#include "KORUHVTipLook.h"

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QPointer>
#include <QToolTip>
#include <QWidget>

namespace {

/* The tip's own sheet, which wins over whatever it inherits from the
 * sheets of the widget it is shown for. */
QString tipSheet()
{
    const QPalette colours = QToolTip::palette();
    return QStringLiteral("QToolTip { background-color: %1; color: %2; border: 1px solid %2; }")
        .arg(colours.color(QPalette::ToolTipBase).name(), colours.color(QPalette::ToolTipText).name());
}

class TipLook : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        /* The tip takes a sheet of its own each time it is shown for a
         * widget (which ends in a style change): ours is set again after it. */
        if (event->type() == QEvent::StyleChange && watched->isWidgetType() &&
            watched->inherits("QTipLabel")) {
            auto *tip = static_cast<QWidget *>(watched);
            const QString sheet = tipSheet();
            if (tip->styleSheet() != sheet)
                tip->setStyleSheet(sheet);
        }
        return false;
    }
};

} // namespace

void KORUHVReadableToolTips()
{
    static QPointer<TipLook> look;
    if (look || !qApp)
        return;
    look = new TipLook(qApp);
    qApp->installEventFilter(look);
}
