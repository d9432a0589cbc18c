/*
 * Filters every event of the application: a label polished on automatic format, unless it is a
 * tool tip's own window, becomes plain text; a tool tip that might read as markup is looked up as
 * Qt would look it up, shown escaped, and the event is consumed.
 */
#include "KORUHVPlainTexts.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QPointer>
#include <QTextDocument>
#include <QToolTip>

namespace {

QPointer<KORUHVPlainTexts> installed;

/* The tool tip a widget or an item view would show at the event's point. */
QString toolTipAt(QWidget *w, const QHelpEvent *help)
{
    // Item views get help events on their viewport, so the view is the viewport's parent; a header
    // is a view too, and its tip is the hovered section's header data.
    if (auto *view = qobject_cast<QAbstractItemView *>(w->parentWidget()); view && view->viewport() == w) {
        if (auto *header = qobject_cast<QHeaderView *>(view)) {
            const int section = header->logicalIndexAt(help->pos());
            if (section < 0 || !header->model())
                return QString();
            return header->model()->headerData(section, header->orientation(), Qt::ToolTipRole).toString();
        }
        const QModelIndex index = view->indexAt(help->pos());
        return index.isValid() ? index.data(Qt::ToolTipRole).toString() : QString();
    }
    return w->toolTip();
}

} // namespace

void KORUHVPlainTexts::install()
{
    // One filter per application; without an application there is nothing to filter.
    if (installed || !qApp)
        return;
    installed = new KORUHVPlainTexts(qApp);
    qApp->installEventFilter(installed);
}

bool KORUHVPlainTexts::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Polish) {
        // A tool tip's own label takes the format its text is shown with.
        if (auto *label = qobject_cast<QLabel *>(watched);
            label && label->textFormat() == Qt::AutoText && !(label->windowType() == Qt::ToolTip))
            label->setTextFormat(Qt::PlainText);
        return false;
    }
    if (event->type() == QEvent::ToolTip && watched->isWidgetType()) {
        auto *w = static_cast<QWidget *>(watched);
        auto *help = static_cast<QHelpEvent *>(event);
        const QString tip = toolTipAt(w, help);
        // An empty or plain-looking tip goes on to Qt's own handling.
        if (tip.isEmpty() || !Qt::mightBeRichText(tip))
            return false;
        // Converted to escaped rich text, the tip shows its characters literally.
        QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal), w, QRect(),
                           w->toolTipDuration());
        return true;
    }
    return false;
}
