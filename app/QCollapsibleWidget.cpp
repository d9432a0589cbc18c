#include "QCollapsibleWidget.h"

#include "QCustomBox.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHeaderView>

namespace {

/* A screen reader sees the panel as what the operator sees: a pane of its
 * header boxes and their contents (the buttons, switches and values), in
 * their order on screen, not as a tree of rows with no text. */
class PanelAccessible : public QAccessibleWidget {
public:
    explicit PanelAccessible(QCollapsibleWidget *panel) : QAccessibleWidget(panel, QAccessible::Pane) {}

    int childCount() const override { return int(parts().size()); }
    QAccessibleInterface *child(int index) const override
    {
        const QList<QWidget *> all = parts();
        return index >= 0 && index < all.size() ? QAccessible::queryAccessibleInterface(all[index]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child && child->object() ? int(parts().indexOf(qobject_cast<QWidget *>(child->object()))) : -1;
    }

private:
    QList<QWidget *> parts() const
    {
        QList<QWidget *> all;
        const auto *tree = static_cast<const QCollapsibleWidget *>(widget());
        const auto add = [&](QTreeWidgetItem *item) {
            if (QWidget *w = tree->itemWidget(item, 0))
                all.append(w);
        };
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem *top = tree->topLevelItem(i);
            add(top);
            for (int c = 0; c < top->childCount(); ++c)
                add(top->child(c));
        }
        return all;
    }
};

QAccessibleInterface *panelAccessible(const QString &key, QObject *object)
{
    if (key == QLatin1String("QCollapsibleWidget"))
        if (auto *panel = qobject_cast<QCollapsibleWidget *>(object))
            return new PanelAccessible(panel);
    return nullptr;
}

} // namespace

QCollapsibleWidget::QCollapsibleWidget(QWidget *parent) : QTreeWidget(parent)
{
    static const bool accessible = (QAccessible::installFactory(panelAccessible), true);
    Q_UNUSED(accessible);
    setObjectName(QStringLiteral("QCollapsibleWidget"));
    setColumnCount(1);
    header()->hide();
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setIndentation(0);
    setExpandsOnDoubleClick(false);
    setContentsMargins(0, 0, 0, 0);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
}

QCollapsibleWidget::~QCollapsibleWidget()
{
    /* Item widgets are owned by the viewport; delete them before the items. */
    const QList<QWidget *> widgets = findChildren<QWidget *>();
    for (int i = widgets.size() - 1; i >= 0; --i)
        if (widgets[i]->parentWidget() == viewport())
            delete widgets[i];
}

void QCollapsibleWidget::addChildWidget(QWidget *content, QWidget *header)
{
    auto *item = new QTreeWidgetItem(this);
    item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
    setItemWidget(item, 0, header);
    if (auto *box = qobject_cast<QCustomBox *>(header))
        connect(box, &QCustomBox::clickedExpandButton, this,
                [this, item](int) { item->setExpanded(!item->isExpanded()); });
    if (content) {
        auto *child = new QTreeWidgetItem;
        /* The items' one-pixel border (style sheet) comes off the room of
         * the widget inside: the row asks for that much more. */
        child->setSizeHint(0, QSize(0, content->sizeHint().height() + 2));
        item->insertChild(0, child);
        setItemWidget(child, 0, content);
    }
    item->setExpanded(true);
}

void QCollapsibleWidget::setAllChildrenExpanded(bool expanded)
{
    for (int i = 0; i < topLevelItemCount(); ++i)
        topLevelItem(i)->setExpanded(expanded);
}

void QCollapsibleWidget::expandItem(int index)
{
    if (QTreeWidgetItem *item = topLevelItem(index))
        item->setExpanded(!item->isExpanded());
}
