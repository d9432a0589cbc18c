#include "QCustomTableWidget.h"

#include "KORUHVCellKeys.h"
#include "KORUHVLostLook.h"
#include "KORUHVWidgetItem.h"
#include "KORUHVWriteGate.h"
#include "QCustomTableWidgetDelegate.h"

#include "model/KORUHVMirrorNode.h"
#include "model/KORUHVNode.h"
#include "model/KORUHVNodeProperty.h"

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QTableWidgetItem>
#include <QTimer>
#include <QToolTip>

#include <climits>
#include <cmath>

namespace {

QCustomTableWidget::EditorNodeResolver editorNodeResolver = nullptr;

bool findLimit(const KORUHVNode *node, const char *name, double *value)
{
    for (const KORUHVNodeProperty *p : node->getProperties()) {
        if (p && p->getPropName() == QLatin1String(name)) {
            *value = p->getPropVal().KORUHVGetValue().toDouble();
            return true;
        }
    }
    return false;
}

} // namespace

QCustomTableWidget::QCustomTableWidget(QWidget *parent)
    : QTableWidget(parent), greenHeaderBrush(QColor(53, 169, 18)), baseHeaderBrush(QColor(128, 128, 128))
{
    followLookNotices();
}

QCustomTableWidget::QCustomTableWidget(int rows, int columns, QWidget *parent)
    : QTableWidget(rows, columns, parent), greenHeaderBrush(QColor(53, 169, 18)),
      baseHeaderBrush(QColor(128, 128, 128))
{
    followLookNotices();
}

void QCustomTableWidget::followLookNotices()
{
    connect(KORUHVLookNotices::instance(), &KORUHVLookNotices::systemLookChanged, this,
            &QCustomTableWidget::showLooksAgain);
    /* Its chosen cells look otherwise with the keys than without. */
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        keysFollowed = connect(app, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
            auto within = [this](QWidget *w) { return w && (w == this || isAncestorOf(w)); };
            if (within(old) != within(now))
                viewport()->update();
        });
}

bool QCustomTableWidget::hasTheKeys() const
{
    const QWidget *keys = QApplication::focusWidget();
    return keys && (keys == this || isAncestorOf(keys));
}

void QCustomTableWidget::showLooksAgain()
{
    refreshRowHeaders();
    viewport()->update();
    /* An open editor shows its node's look too: one of a system shown lost
     * takes no more typing. */
    for (KORUHVWidgetItem *editor :
         viewport()->findChildren<KORUHVWidgetItem *>(QString(), Qt::FindDirectChildrenOnly))
        editor->showLiveLook();
}

QCustomTableWidget::~QCustomTableWidget()
{
    disconnect(keysFollowed);
    /* The base deletes its items: the nodes belong to their tree. */
    takeOutAllItems();
}

void QCustomTableWidget::setEditorNodeResolver(EditorNodeResolver resolver)
{
    editorNodeResolver = resolver;
}

KORUHVNode *QCustomTableWidget::cellNode(QTableWidgetItem *cell)
{
    return cell ? KORUHVNode::nodeOfCell(cell) : nullptr;
}

void QCustomTableWidget::takeOutAllItems()
{
    /* The current cell may have kept its text against values that came
     * meanwhile: taken out, it is current no more (a rebuild leaves no
     * current item, or another cell at that place). */
    showNodeValueOnceLeft(currentItem(), currentIndex());
    for (int r = 0; r < rowCount(); ++r) {
        for (int c = 0; c < columnCount(); ++c) {
            QTableWidgetItem *cell = item(r, c);
            if (cell && cellNode(cell))
                takeItem(r, c);
        }
    }
}

namespace {
/* Data role of a row header: the background its row's power asks for. */
constexpr int kLiveHeaderRole = Qt::UserRole + 41;
} // namespace

void QCustomTableWidget::setVerticalHeaderColorToGreen(int row)
{
    colourVerticalHeader(row, greenHeaderBrush);
}

void QCustomTableWidget::setVerticalHeaderColorToBase(int row)
{
    colourVerticalHeader(row, baseHeaderBrush);
}

void QCustomTableWidget::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    /* The cell that becomes current keeps the text it shows from now on:
     * the one of its node's value at this moment. */
    if (current.isValid())
        KORUHVNode::bringCellTextUpToDate(itemFromIndex(current));
    QTableWidget::currentChanged(current, previous);
    QTableWidgetItem *left = previous.isValid() ? itemFromIndex(previous) : nullptr;
    if (left != currentItem())
        showNodeValueOnceLeft(left, previous);
}

void QCustomTableWidget::showNodeValueOnceLeft(QTableWidgetItem *left, const QModelIndex &)
{
    if (!left)
        return;
    KORUHVNode *node = dynamic_cast<KORUHVNode *>(left);
    if (auto *mirror = dynamic_cast<KORUHVMirrorNode *>(left))
        node = mirror->getReferenceNode();
    if (!node || node->getNodeType() != NODE_CHANNEL_PARAM)
        return;
    /* A cell marked with dropped input shows the node's value as the mark
     * is made; a different text now is a value that came while the cell was
     * current, and showing it ends the mark. */
    const QString text = node->cellText();
    if (left->text() != text)
        left->setText(text);
}

KORUHVWidgetItem *QCustomTableWidget::openEditorOn(const QTableWidgetItem *cell) const
{
    if (!cell || cell->tableWidget() != this)
        return nullptr;
    auto *editor = qobject_cast<KORUHVWidgetItem *>(indexWidget(indexFromItem(cell)));
    return editor && !editor->isCancelled() ? editor : nullptr;
}

bool QCustomTableWidget::isCellBeingEdited(const QTableWidgetItem *cell) const
{
    return openEditorOn(cell) != nullptr;
}

void QCustomTableWidget::showNewValueInEditor(QTableWidgetItem *cell)
{
    if (KORUHVWidgetItem *editor = openEditorOn(cell))
        editor->followNodeValue();
}

void QCustomTableWidget::colourRowHeader(int row, bool powerOn)
{
    if (powerOn)
        setVerticalHeaderColorToGreen(row);
    else
        setVerticalHeaderColorToBase(row);
}

void QCustomTableWidget::colourVerticalHeader(int row, const QBrush &background)
{
    if (row < 0 || row >= rowCount())
        return;
    QTableWidgetItem *header = verticalHeaderItem(row);
    if (!header) {
        /* No header item yet: make one with the label the table shows. */
        header = new QTableWidgetItem(QString::number(row + 1));
        setVerticalHeaderItem(row, header);
    }
    /* The colour the row's power asks for is kept, shown while it is live. */
    header->setData(kLiveHeaderRole, background);
    if (rowLooksLive(row)) {
        header->setBackground(background);
        header->setForeground(QBrush(Qt::white, Qt::SolidPattern));
    } else {
        header->setBackground(QColor(200, 200, 200));
        header->setForeground(QColor(120, 120, 120));
    }
}

bool QCustomTableWidget::systemLooksLive(const KORUHVNode *node) const
{
    return !node || (!staleSystems.contains(node->getSysHandle()) &&
                     KORUHVShownValueLook(node) != KORUHVValueLook::Lost);
}

bool QCustomTableWidget::rowLooksLive(int row) const
{
    if (!isEnabled())
        return false;
    for (int c = 0; c < columnCount(); ++c)
        if (KORUHVNode *node = cellNode(item(row, c)))
            return systemLooksLive(node);
    return true;
}

bool QCustomTableWidget::cellLooksLive(QTableWidgetItem *cell) const
{
    if (!cellWritable(cell))
        return false;
    KORUHVNode *node = cell ? cellNode(cell) : nullptr;
    if (!node || staleNodes.contains(node))
        return !node;
    const KORUHVValueLook look = KORUHVShownValueLook(node);
    return look != KORUHVValueLook::Unread && look != KORUHVValueLook::Lost;
}

bool QCustomTableWidget::cellWritable(QTableWidgetItem *cell) const
{
    if (!isEnabled())
        return false;
    return systemLooksLive(cell ? cellNode(cell) : nullptr);
}

void QCustomTableWidget::setNodeLive(KORUHVNode *node, bool live)
{
    const bool changed = live ? staleNodes.remove(node) : !staleNodes.contains(node);
    if (!live)
        staleNodes.insert(node);
    if (changed)
        viewport()->update();
}

void QCustomTableWidget::setSystemLive(int sysHandle, bool live)
{
    const bool changed = live ? staleSystems.remove(sysHandle) : !staleSystems.contains(sysHandle);
    if (!live)
        staleSystems.insert(sysHandle);
    if (!changed)
        return;
    refreshRowHeaders();
    viewport()->update();
}

void QCustomTableWidget::refreshRowHeaders()
{
    for (int row = 0; row < rowCount(); ++row) {
        QTableWidgetItem *header = verticalHeaderItem(row);
        if (!header)
            continue;
        const QVariant wanted = header->data(kLiveHeaderRole);
        colourVerticalHeader(row, wanted.isValid() ? wanted.value<QBrush>() : baseHeaderBrush);
    }
}

void QCustomTableWidget::changeEvent(QEvent *event)
{
    QTableWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        refreshRowHeaders();
}

void QCustomTableWidget::alternateRowColors()
{
    clearSelection();
    const QColor light(238, 238, 238), dark(213, 213, 213), alarm(238, 0, 0);
    QColor rowColour = light;
    QColor textColour = Qt::black;
    int visible = 0;
    QHeaderView *vh = verticalHeader();
    for (int visual = 0; visual < rowCount(); ++visual) {
        const int row = vh->logicalIndex(visual);
        if (row < 0 || isRowHidden(row))
            continue;
        const QColor parity = (visible++ % 2 == 0) ? light : dark;
        rowColour = parity;
        textColour = Qt::black;
        for (int c = 0; c < columnCount(); ++c) {
            QTableWidgetItem *cell = item(row, c);
            if (!cell)
                continue;
            if (cell->text() == QLatin1String("...")) {
                cell->setBackground(rowColour);
                cell->setForeground(textColour);
                continue;
            }
            KORUHVNode *node = cellNode(cell);
            if (node && node->getIsAlarmed()) {
                rowColour = alarm;
                textColour = Qt::white;
            } else {
                rowColour = parity;
                textColour = Qt::black;
            }
            cell->setBackground(rowColour);
            if (!node || node->getNodeName() != QLatin1String("Pw")) {
                cell->setForeground(textColour);
            } else if (node->getNodeValue().KORUHVGetValue().toBool()) {
                setVerticalHeaderColorToGreen(row);
            } else {
                setVerticalHeaderColorToBase(row);
            }
        }
    }
}

void QCustomTableWidget::selectOnlyCurrent()
{
    clearSelection();
    if (QTableWidgetItem *cur = currentItem())
        cur->setSelected(true);
}

void QCustomTableWidget::checkColumnSelection()
{
    QList<QTableWidgetItem *> selected = selectedItems();
    if (selected.size() > 1) {
        const int firstCol = column(selected.first());
        const int lastCol = column(selected.last());
        QTableWidgetItem *header = horizontalHeaderItem(lastCol);
        if (header && header->text() == QLatin1String("Name")) {
            selectOnlyCurrent();
        } else if (firstCol != lastCol) {
            clearSelection();
        }
    }
    if (QTableWidgetItem *cur = currentItem()) {
        cur->setSelected(true);
        if (!cur->isSelected()) {
            for (QTableWidgetItem *s : selectedItems()) {
                if (s->flags() & Qt::ItemIsEditable) {
                    selectionModel()->setCurrentIndex(indexFromItem(s), QItemSelectionModel::NoUpdate);
                    break;
                }
            }
        }
    }
}

void QCustomTableWidget::mouseReleaseEvent(QMouseEvent *event)
{
    checkColumnSelection();
    const QList<QTableWidgetItem *> selected = selectedItems();
    if (selected.size() > 1 && column(selected.first()) != column(selected.last()))
        selectOnlyCurrent();
    QTableWidget::mouseReleaseEvent(event);
}

void QCustomTableWidget::keyPressEvent(QKeyEvent *event)
{
    using koruviews::CellKey;
    const CellKey what = koruviews::cellKeyFor(koruviews::KeyPlace::Table, event);
    if (what == CellKey::Refused) {
        /* Not an edit, a move or a search: the window's, or nobody's. */
        event->ignore();
        return;
    }
    const int key = event->key();
    if (key == Qt::Key_Left || key == Qt::Key_Right) {
        if (selectedItems().size() > 1)
            selectOnlyCurrent();
    } else {
        checkColumnSelection();
        const QList<QTableWidgetItem *> selected = selectedItems();
        if (selected.size() > 1 && currentItem() && column(selected.first()) != currentColumn())
            selectOnlyCurrent();
    }
    if (what == CellKey::Type) {
        typeIntoChosenCell(event);
        return;
    }
    QTableWidget::keyPressEvent(event);
}

void QCustomTableWidget::keyboardSearch(const QString &) {}

QTableWidgetItem *QCustomTableWidget::chosenCell() const
{
    /* The current cell is the one the operator chose last: a key selects
     * it again (checkColumnSelection) whatever cleared the selection. */
    QTableWidgetItem *cur = currentItem();
    return cur && (cur->flags() & Qt::ItemIsEditable) && cellWritable(cur) ? cur : nullptr;
}

void QCustomTableWidget::typeIntoChosenCell(QKeyEvent *event)
{
    /* A key the cell's editor does not take (a letter on a switch) comes
     * back up to this table: it ends here, not sent round again. */
    if (forwardingKey) {
        event->ignore();
        return;
    }
    event->accept();
    QTableWidgetItem *cur = chosenCell();
    /* No editor there yet (Escape closed it, or a click on the selected cell
     * waits for a double click): one opens now, as on a change of the
     * current cell, and takes the key. */
    if (cur && !openEditorOn(cur) && state() != QAbstractItemView::EditingState)
        edit(currentIndex(), QAbstractItemView::CurrentChanged, nullptr);
    if (KORUHVWidgetItem *editor = openEditorOn(cur)) {
        /* The editor takes the key also when it lost the focus to a menu or
         * a box: as if it had kept it. */
        if (QWidget *field = editor->getValueFieldWidget(); field && field->isEnabled()) {
            field->setFocus(Qt::OtherFocusReason);
            QKeyEvent again(event->type(), event->key(), event->modifiers(), event->text(),
                            event->isAutoRepeat(), event->count());
            const QPointer<QCustomTableWidget> self(this);
            forwardingKey = true;
            QCoreApplication::sendEvent(field, &again);
            if (self)
                forwardingKey = false;
            return;
        }
    }
    showTypingNotice(whereTypingGoes());
}

QString QCustomTableWidget::whereTypingGoes() const
{
    QTableWidgetItem *cur = chosenCell();
    KORUHVNode *node = cellNode(cur);
    if (!cur || !node) {
        /* A cell is chosen, but its system is shown lost: nothing is
         * written there, and the operator is told why. */
        QTableWidgetItem *current = currentItem();
        const KORUHVNode *shown = current ? cellNode(current) : nullptr;
        if (shown && (current->flags() & Qt::ItemIsEditable) && isEnabled() && !systemLooksLive(shown))
            return QStringLiteral("Typing goes nowhere: %1 is shown lost (its cells take no value until it "
                                  "answers again)")
                .arg(shown->getSysName());
        return QStringLiteral("Typing goes nowhere: no cell is chosen (click the cell to write)");
    }
    const QString name = node->getNodeName();
    int cells = 1;
    if (name != QLatin1String("Name")) {
        cells = 0;
        for (QTableWidgetItem *s : selectedItems())
            if (KORUHVNode *n = cellNode(s); n && n != node && n->getNodeName() == name && cellWritable(s))
                ++cells;
        ++cells;
    }
    bool offset = false;
    if (name == QLatin1String("I0Set") || name == QLatin1String("ISet"))
        offset = property("Offset_I").toBool();
    else if (name == QLatin1String("V0Set") || name == QLatin1String("VSet"))
        offset = property("Offset_V").toBool();
    const QString how = offset ? QStringLiteral(", as an offset") : QStringLiteral(", as the value");
    if (cells == 1)
        return QStringLiteral("Typing goes to the selected %1 cell%2").arg(name, how);
    return QStringLiteral("Typing goes to the %1 selected %2 cells%3").arg(cells).arg(name, how);
}

void QCustomTableWidget::showTypingNotice(const QString &text)
{
    lastTypingNotice = text;
    /* Shown whatever the pointer does (it is on the header's menu, away
     * from the cell), for a few seconds, at the cell: a tip drawn in the
     * table itself, so that it stays when the table moves to another
     * window (a window mode change) or a window takes the focus, which
     * would close a tool tip at once. */
    auto *tip = findChild<QLabel *>(QStringLiteral("typingNoticeTip"), Qt::FindDirectChildrenOnly);
    if (!tip) {
        tip = new QLabel(this);
        tip->setObjectName(QStringLiteral("typingNoticeTip"));
        tip->setAttribute(Qt::WA_TransparentForMouseEvents);
        tip->setWordWrap(true);
        tip->setTextFormat(Qt::PlainText);
        const QPalette tipColours = QToolTip::palette();
        tip->setStyleSheet(
            QStringLiteral("QLabel { background: %1; color: %2; border: 1px solid %2; padding: 2px; }")
                .arg(tipColours.color(QPalette::ToolTipBase).name(),
                     tipColours.color(QPalette::ToolTipText).name()));
        auto *timer = new QTimer(tip);
        timer->setObjectName(QStringLiteral("typingNoticeTimer"));
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, tip, &QWidget::hide);
    }
    tip->setText(text);
    placeTypingNotice();
    tip->show();
    tip->raise();
    tip->findChild<QTimer *>(QStringLiteral("typingNoticeTimer"))->start(5000);
    /* Again once the table has its new place and size. */
    QTimer::singleShot(0, this, [table = QPointer<QCustomTableWidget>(this)] {
        if (table)
            table->placeTypingNotice();
    });
}

void QCustomTableWidget::hideTypingNotice(const QString &text)
{
    auto *tip = findChild<QLabel *>(QStringLiteral("typingNoticeTip"), Qt::FindDirectChildrenOnly);
    if (tip && tip->isVisible() && tip->text().contains(text))
        tip->hide();
    if (lastTypingNotice.contains(text))
        lastTypingNotice.clear();
}

void QCustomTableWidget::placeTypingNotice()
{
    auto *tip = findChild<QLabel *>(QStringLiteral("typingNoticeTip"), Qt::FindDirectChildrenOnly);
    if (!tip)
        return;
    /* Over the cells' part (under no scroll bar), at the cell where it can;
     * over the whole table where the cells' part is too narrow (a small
     * tile). */
    const QRect cells = viewport()->geometry();
    const QRect room = cells.width() >= 150 ? cells : rect();
    tip->ensurePolished();
    tip->setFixedWidth(qMax(1, qMin(room.width(), tip->fontMetrics().horizontalAdvance(tip->text()) + 12)));
    tip->setFixedHeight(tip->heightForWidth(tip->width()) > 0 ? tip->heightForWidth(tip->width())
                                                              : tip->sizeHint().height());
    QRect at = currentIndex().isValid() ? visualRect(currentIndex()) : QRect(QPoint(0, 0), QSize(1, 1));
    at.moveTopLeft(viewport()->mapTo(this, at.topLeft()));
    QPoint p = at.bottomLeft() + QPoint(0, 1);
    if (p.y() + tip->height() > room.bottom())
        p.setY(at.top() - tip->height());
    p.setX(qBound(room.left(), p.x(), qMax(room.left(), room.right() + 1 - tip->width())));
    p.setY(qBound(room.top(), p.y(), qMax(room.top(), room.bottom() + 1 - tip->height())));
    tip->move(p);
    tip->raise();
}

void QCustomTableWidget::tellWhereTypingGoes()
{
    if (KORUHVWidgetItem *editor = openEditorOn(chosenCell()))
        if (QWidget *field = editor->getValueFieldWidget(); field && field->isEnabled() && isVisible())
            field->setFocus(Qt::TabFocusReason); /* its text selected: typing replaces it */
    showTypingNotice(whereTypingGoes());
}

void QCustomTableWidget::cancelRowSelection()
{
    selectOnlyCurrent();
}

void QCustomTableWidget::noteSelectedValuesShown()
{
    shownAtEdit.clear();
    for (QTableWidgetItem *cell : selectedItems())
        if (const KORUHVNode *node = cellNode(cell))
            shownAtEdit.insert(node, node->getNodeValue().KORUHVGetValue());
}

QCustomTableWidget::SelectedWrite QCustomTableWidget::gatherSelected(QObject *editor) const
{
    SelectedWrite plan;
    plan.editor = editor;
    plan.edited = editorNodeResolver ? editorNodeResolver(editor) : nullptr;
    if (!plan.edited)
        return plan;
    plan.name = plan.edited->getNodeName();
    if (plan.name == QLatin1String("I0Set") || plan.name == QLatin1String("ISet"))
        plan.offsetMode = property("Offset_I").toBool();
    else if (plan.name == QLatin1String("V0Set") || plan.name == QLatin1String("VSet"))
        plan.offsetMode = property("Offset_V").toBool();
    plan.offset = plan.offsetMode && editor ? editor->property("OffsetAll").toFloat() : 0.0f;
    const QList<QTableWidgetItem *> selected = selectedItems();
    plan.selected = static_cast<int>(selected.size());
    QVector<KORUHVNode *> seen;
    for (QTableWidgetItem *cell : selected) {
        KORUHVNode *node = cellNode(cell);
        if (node == plan.edited && !plan.editedAt.isValid())
            plan.editedAt = QPersistentModelIndex(indexFromItem(cell));
        if (!node || node == plan.edited || node->getNodeName() != plan.name || seen.contains(node))
            continue;
        if (!cellWritable(cell))
            continue; /* a system shown lost is not written */
        seen.append(node);
        plan.targets.append({node, QPersistentModelIndex(indexFromItem(cell)), shownAtEdit.value(node)});
    }
    if (!plan.editedAt.isValid() && cellNode(currentItem()) == plan.edited)
        plan.editedAt = QPersistentModelIndex(currentIndex());
    return plan;
}

void QCustomTableWidget::planWriteForAllSelected(const QVariant &value)
{
    /* Kept per commit: another commit of the editor may run during this
     * one's wait (the toolkit's queued close), after a loss cleared the
     * selection; it gathers its own targets and leaves these alone. */
    SelectedWrite plan = gatherSelected(sender());
    plan.action = KORUHVWriteAction::current();
    planned.removeIf([&plan](const SelectedWrite &p) { return p.action == plan.action; });
    planned.append(plan);
    /* The commit's action knows every write it is to make before its first
     * waits: a loss shown meanwhile (which disables the table and clears
     * its selection) says each of them as never sent. */
    KORUHVWriteAction *action = KORUHVWriteAction::current();
    if (!action || !plan.edited || plan.selected <= 1 || plan.name == QLatin1String("Name"))
        return;
    for (const SelectedWrite::Target &t : std::as_const(plan.targets)) {
        const QVariant now = t.node->getNodeValue().KORUHVGetValue();
        if (!plan.offsetMode) {
            if (now != value)
                action->plan(t.node, value);
            continue;
        }
        /* One the offset takes out of its range is left, never written. */
        const float sum = now.toFloat() + plan.offset;
        double lo = -2147483647.0, hi = 2147483647.0;
        findLimit(t.node, "Minval", &lo);
        findLimit(t.node, "Maxval", &hi);
        if (std::isfinite(sum) && sum >= lo && sum <= hi)
            action->plan(t.node, QVariant(sum));
    }
}

void QCustomTableWidget::setValueForAllSelected(QVariant valore)
{
    /* Gathered when this commit began (its editor may have closed during
     * the write's wait since, a loss may have cleared the selection), or
     * now for a commit that said nothing. */
    const KORUHVWriteAction *current = KORUHVWriteAction::current();
    SelectedWrite plan;
    bool found = false;
    for (qsizetype i = 0; i < planned.size() && !found; ++i)
        if (planned[i].action == current && planned[i].editor && planned[i].editor == sender()) {
            plan = planned.takeAt(i);
            found = true;
        }
    if (!found)
        plan = gatherSelected(sender());
    /* A commit that ended without writing left its plan: none outlives it. */
    planned.removeIf([current](const SelectedWrite &p) { return p.action == current || !p.editor; });
    KORUHVWriteResult own;
    auto *editor = qobject_cast<KORUHVWidgetItem *>(sender());
    const bool editorClosed = editor && editor->takeWriteClosedUnder(&own);
    if (!plan.edited)
        return;
    auto *delegate = qobject_cast<QCustomTableWidgetDelegate *>(itemDelegate());
    const QString &name = plan.name;
    /* The editor's own write, when its field closed during the wait: the
     * cell says it, as it says the other targets'. */
    const bool ownUnsaid = editorClosed && !own.written();
    if (ownUnsaid && delegate && plan.editedAt.isValid() &&
        cellNode(itemFromIndex(plan.editedAt)) == plan.edited)
        delegate->markUnwrittenCell(plan.editedAt, QStringLiteral("%1: %2").arg(name, own.text),
                                    own.mayTakeEffect());
    if (plan.selected <= 1 || name == QLatin1String("Name"))
        return;
    lastMultiCellNotice.clear();
    /* The edited cell's commit is the action these writes belong to: a
     * system that left its write unanswered gets none of them. */
    KORUHVWriteAction ownAction;
    KORUHVWriteAction *action = KORUHVWriteAction::current();
    if (!action)
        action = &ownAction;
    int left = 0, gone = 0;
    KORUHVWriteTally unwritten;
    if (ownUnsaid)
        unwritten.add(own);
    const float offset = plan.offset;
    for (const SelectedWrite::Target &t : std::as_const(plan.targets)) {
        /* Each write may let events in while it waits (the table may be
         * rebuilt meanwhile): a target is written only while its cell is
         * still that node's. */
        KORUHVNode *node = t.node;
        const QPersistentModelIndex &at = t.at;
        if (!at.isValid() || cellNode(itemFromIndex(at)) != node) {
            ++gone;
            continue;
        }
        KORUHVWriteResult r;
        if (plan.offsetMode) {
            const float old = node->getNodeValue().KORUHVGetValue().toFloat();
            const float sum = old + offset;
            double lo = -2147483647.0, hi = 2147483647.0;
            findLimit(node, "Minval", &lo);
            findLimit(node, "Maxval", &hi);
            /* A target the offset would take out of its own range keeps its
             * value, marked as a write that did not happen. */
            if (!std::isfinite(sum) || sum < lo || sum > hi) {
                ++left;
                if (delegate)
                    delegate->markUnwrittenCell(
                        at, QStringLiteral("%1 left at %2: with the offset %3 it would leave "
                                           "%4 to %5; nothing written")
                                .arg(name, QString::number(old), QString::number(offset), QString::number(lo),
                                     QString::number(hi)));
                continue;
            }
            r = action->write(node, QVariant(sum), t.shown);
        } else if (node->getNodeValue().KORUHVGetValue() != valore) {
            r = action->write(node, valore, t.shown);
        } else {
            continue; /* already holds it */
        }
        if (r.written())
            continue;
        /* Refused, unanswered (it may still take effect), not tried after a
         * silent system, or kept back: marked with the gate's words. */
        unwritten.add(r);
        if (delegate && at.isValid())
            delegate->markUnwrittenCell(at, QStringLiteral("%1: %2").arg(name, r.text), r.mayTakeEffect());
    }
    const int marked = unwritten.refused + unwritten.unconfirmed();
    if (left == 0 && marked == 0 && gone == 0)
        return;
    const int cells = static_cast<int>(plan.targets.size()) + 1;
    QStringList notice;
    if (left > 0)
        notice << QStringLiteral("Offset %1 on %2: %3 of the %4 selected cells left unchanged, the "
                                 "sum would leave their range (marked)")
                      .arg(QString::number(offset), name)
                      .arg(left)
                      .arg(cells);
    if (marked > 0) {
        notice << QStringLiteral("%1: %2 of the %3 selected cells not taken as asked (marked):")
                      .arg(name)
                      .arg(marked)
                      .arg(cells);
        if (unwritten.refused > 0)
            notice << QStringLiteral("%1 cell(s): refused by the device").arg(unwritten.refused);
        if (unwritten.unconfirmed() > 0)
            notice << unwritten.summary(QStringLiteral("cell(s)"));
    }
    if (gone > 0)
        notice << QStringLiteral("%1: %2 of the %3 selected cells not written: the table changed meanwhile")
                      .arg(name)
                      .arg(gone)
                      .arg(cells);
    lastMultiCellNotice = notice.join(QLatin1Char('\n'));
    const QRect at = visualRect(currentIndex());
    QToolTip::showText(viewport()->mapToGlobal(at.bottomLeft()), lastMultiCellNotice, viewport(), at);
}

void QCustomTableWidget::emitCreateDialogForTripHandling(int sectionIdx)
{
    if (sectionIdx < 0 || sectionIdx >= horizontalHeader()->count())
        return;
    QTableWidgetItem *header = horizontalHeaderItem(sectionIdx);
    if (!header)
        return;
    const QString text = header->text();
    if (text.compare(QLatin1String("TripInt"), Qt::CaseInsensitive) == 0)
        Q_EMIT createDialogForTripHandling(0);
    else if (text.compare(QLatin1String("TripExt"), Qt::CaseInsensitive) == 0)
        Q_EMIT createDialogForTripHandling(1);
}

void QCustomTableWidget::emitSelectOffsetSettingModality(QPoint point)
{
    QHeaderView *hh = horizontalHeader();
    const int section = hh->logicalIndexAt(point.x());
    if (section < 0 || section >= hh->count())
        return;
    QTableWidgetItem *header = horizontalHeaderItem(section);
    if (!header)
        return;
    const QString text = header->text();
    int paramType = -1;
    if (text.compare(QLatin1String("I0Set"), Qt::CaseInsensitive) == 0 ||
        text.compare(QLatin1String("ISet"), Qt::CaseInsensitive) == 0)
        paramType = 0;
    else if (text.compare(QLatin1String("V0Set"), Qt::CaseInsensitive) == 0 ||
             text.compare(QLatin1String("VSet"), Qt::CaseInsensitive) == 0)
        paramType = 1;
    if (paramType < 0)
        return;
    Q_EMIT selectOffsetSettingModality(hh->viewport()->mapToGlobal(point), section, paramType);
}
