/*
 * Shows a node tree (systems, then boards, then channels, each with parameters) as a table with
 * one row per channel and one column per parameter name. A plain copy of the tree goes to
 * koruviews::planTable, and the plan's columns, rows and cells are laid onto the table. The cells
 * are the parameter nodes themselves, or their mirrors in a custom window, so every teardown first
 * closes open editors and takes the nodes out of the table before it is cleared or deleted. The
 * Full, Minimal and Custom modes only hide and move header sections over that one build, and
 * adjustTable then caps the table at what it shows. KORUHVCreateSubWindow and
 * KORUHVUpdateSubWindowLive create and refresh a window from a system node and paint the rows of
 * alarmed channels.
 */
#include "QSubWindow.h"

#include "KORUHVBoxOver.h"
#include "KORUHVCellInSight.h"
#include "KORUHVChannelAlarm.h"

#include "AppGlobals.h"
#include "KORUHVMirrorNode.h"
#include "KORUHVNode.h"
#include "KORUHVUtils.h"
#include "KORUHVWidgetItem.h"
#include "QCustomTableWidget.h"
#include "QCustomTableWidgetDelegate.h"
#include "QSubWindowLayout.h"
#include "QTripHandlingDialog.h"
#include "TablePlan.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <numeric>

namespace {

/* The combo reads the mode shown, whoever applied it; a change made here is
 * no operator's choice and applies nothing. */
void showModeInCombo(QComboBox *combo, int mode)
{
    // The combo's index is the mode itself (0 Full, 1 Minimal, 2 Custom, the order of its items),
    // so an index already showing the mode needs no change and no blocker.
    if (!combo || combo->currentIndex() == mode)
        return;
    // Without the blocker, currentTextChanged would reach setViewTableMode, which would run the
    // mode setter that called this again.
    const QSignalBlocker blocker(combo);
    combo->setCurrentIndex(mode);
}

// Header icons: the trip icon marks columns that open the trip dialog; the offset icons show
// whether the table's Offset_I or Offset_V property is set.
const char *const tripIconPath = ":/Resources/buttons/config-icon.png";
const char *const offsetOffIconPath = ":/Resources/buttons/offset-icon-off.png";
const char *const offsetOnIconPath = ":/Resources/buttons/offset-icon-on.png";

// The item list always gets the dark selection look; the white box and border are added only when
// the combo leaves the table's corner.
QString viewModeComboLook(bool inCorner)
{
    QString look = QStringLiteral("QAbstractItemView { background-color:lightgrey; "
                                  "selection-background-color:#383838; selection-color: #bfff27; }");
    if (!inCorner)
        look += QStringLiteral(" QComboBox { background: white; color: black; border: 2px solid #808080; "
                               "padding: 6px 0px 6px 6px; }");
    return look;
}

// Any non-null node not of type NODE_GROUP counts as a board, so group entries under a system add
// no channels to the rows.
bool isBoard(const KORUHVNode *n)
{
    return n && n->getNodeType() != NODE_GROUP;
}

} // namespace

// The table's first QAbstractButton child is taken as its corner button. A non-custom window puts
// the view-mode combo there, while a custom window disables the corner.
QSubWindow::QSubWindow(QWidget *parent, QWidget *parentWidget, int idx, bool custom)
    : QWidget(parent), widgetIdx(idx), parentWidget_(parentWidget), isCustom(custom)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout = new QVBoxLayout(this);
    table = new QCustomTableWidget(isCustom, this);
    if (auto *delegate = qobject_cast<QCustomTableWidgetDelegate *>(table->itemDelegate()))
        connect(delegate, &QCustomTableWidgetDelegate::cellEditorOpened, this, &QSubWindow::cellEditorOpened);
    QAbstractButton *corner = table->findChild<QAbstractButton *>();
    if (!isCustom) {
        viewModeCombo = new QComboBox();
        viewModeCombo->setObjectName(QStringLiteral("cornerWidget"));
        viewModeCombo->setContentsMargins(6, 6, 6, 6);
        viewModeCombo->addItems(
            {QStringLiteral("Full"), QStringLiteral("Minimal"), QStringLiteral("Custom")});
        // Custom is selected before the connect below, so this start-up choice does not run
        // setViewTableMode.
        viewModeCombo->setCurrentIndex(2);
        viewModeCombo->setStyleSheet(viewModeComboLook(true));
        connect(viewModeCombo, &QComboBox::currentTextChanged, this, &QSubWindow::setViewTableMode);
        if (corner) {
            auto *cornerLayout = new QHBoxLayout();
            cornerLayout->setContentsMargins(0, 0, 0, 0);
            cornerLayout->addWidget(viewModeCombo);
            corner->setLayout(cornerLayout);
            corner->setObjectName(QStringLiteral("cornerWidget"));
            corner->setToolTip(QStringLiteral("View Mode"));
        } else {
            // With no corner button the combo is only parented to the window, and
            // placeViewModeCombo returns early for it.
            viewModeCombo->setParent(this);
        }
        // The row header is made at least as wide as the combo, so the corner above it can hold
        // the whole box.
        table->verticalHeader()->setMinimumWidth(viewModeCombo->sizeHint().width());
    } else if (corner) {
        corner->setEnabled(false);
    }
    layout->addWidget(table, 1);
    // The table's maximum size is capped by adjustTable, and this spacer takes the height left
    // below it, which keeps the table at the top.
    layout->addSpacerItem(new QSpacerItem(30, 30, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->setAlignment(Qt::AlignLeft);
}

QSubWindow::~QSubWindow()
{
    // Editors are closed while their nodes still exist. The cells are taken out so that deleting
    // the table does not delete tree nodes, and only then is the grouping root deleted.
    closeOpenEditors();
    /* The nodes belong to their trees: out of the table before it goes. */
    table->takeOutAllItems();
    delete ownedRoot;
}

void QSubWindow::adoptGroupingRoot(KORUHVNode *root)
{
    // The root becomes both the owned node and the tree shown. Passing the root already held
    // deletes nothing; any other earlier root is deleted.
    KORUHVNode *old = ownedRoot;
    ownedRoot = root;
    systemTree = root;
    /* A grouping node owns no children: the system node under it stays. */
    if (old != root)
        delete old;
}

void QSubWindow::mouseReleaseEvent(QMouseEvent *event)
{
    Q_EMIT focused();
    QWidget::mouseReleaseEvent(event);
}

void QSubWindow::closeOpenEditors()
{
    // Open cell editors are the KORUHVWidgetItem direct children of the viewport. Cancelled ones
    // are left alone, and the others are detached from their nodes and then closed with the revert
    // hint rather than a commit.
    const auto items = table->viewport()->findChildren<KORUHVWidgetItem *>(Qt::FindDirectChildrenOnly);
    for (KORUHVWidgetItem *item : items) {
        if (item->isCancelled())
            continue;
        item->detachNode();
        Q_EMIT table->itemDelegate()->closeEditor(item, QAbstractItemDelegate::RevertModelCache);
    }
}

QVector<KORUHVNode *> QSubWindow::channelsInOrder() const
{
    // The walk follows the order in which collectPlanSource appends channels: systems, then
    // non-group boards, then non-null channels. Entry r is meant to match table row r.
    QVector<KORUHVNode *> channels;
    if (!systemTree)
        return channels;
    for (KORUHVNode *sys : systemTree->getChildren()) {
        if (!sys)
            continue;
        for (KORUHVNode *board : sys->getChildren()) {
            if (!isBoard(board))
                continue;
            for (KORUHVNode *ch : board->getChildren())
                if (ch)
                    channels.append(ch);
        }
    }
    return channels;
}

int QSubWindow::findColumn(const QString &name) const
{
    // Names are looked up lowercased, so the match ignores case; an unknown name gives -1.
    return columnByName.value(name.toLower(), -1);
}

int QSubWindow::appendColumn(const QString &name, bool hidden)
{
    const int col = table->columnCount();
    table->setColumnCount(col + 1);
    table->setHorizontalHeaderItem(col, new QTableWidgetItem(name));
    table->setColumnHidden(col, hidden);
    // A later column whose name lowercases to the same key replaces the earlier one in the lookup.
    columnByName.insert(name.toLower(), col);
    return col;
}

void QSubWindow::clearTableWidgetHeaders()
{
    closeOpenEditors();
    /* setRowCount(0) would delete the node cells. */
    table->takeOutAllItems();
    table->setRowCount(0);
    table->setColumnCount(0);
    columnByName.clear();
}

void QSubWindow::clearTableWidgetItems()
{
    closeOpenEditors();
    table->takeOutAllItems();
}

/* A plain copy of the tree for the plan, and the nodes behind it in the
 * plan's order: boards as counted by the plan, channels in row order. */
struct QSubWindow::PlanSource {
    koruviews::TablePlanInput input;
    QVector<KORUHVNode *> boards;
    QVector<KORUHVNode *> channels;
    // Holds the non-null parameters of channels[i], in the order they were given to the plan.
    QVector<QVector<KORUHVNode *>> parameters; /* per channel */
};

// systemTree must be non-null, since it is dereferenced at once; createTableWidgetHeaders checks
// this before calling.
void QSubWindow::collectPlanSource(PlanSource &src) const
{
    src.input.customView = isCustom;
    src.input.rootSystemType = systemTree->getSystemType();
    for (KORUHVNode *sys : systemTree->getChildren()) {
        if (!sys)
            continue;
        koruviews::PlanSystem planSys;
        // The node name stands in for a system whose system name is empty.
        planSys.name = sys->getSysName().isEmpty() ? sys->getNodeName() : sys->getSysName();
        const QVector<KORUHVNode *> boards = sys->getChildren();
        for (int b = 0; b < boards.size(); ++b) {
            KORUHVNode *board = boards[b];
            if (!board)
                continue;
            koruviews::PlanBoard planBoard;
            // The position counts null children too, because they are skipped only after b is
            // taken. For children [A, null, group, B], the positions are 0, 2 and 3, while
            // src.boards holds three entries.
            planBoard.position = b;
            planBoard.isGroup = !isBoard(board);
            planBoard.slot = board->getBdSlotNr();
            planBoard.name = board->getNodeName();
            // A group board goes into the plan and into src.boards, but it lists no channels.
            for (KORUHVNode *ch : planBoard.isGroup ? QVector<KORUHVNode *>() : board->getChildren()) {
                if (!ch)
                    continue;
                koruviews::PlanChannel planCh;
                planCh.name = ch->getNodeName();
                planCh.enabled = ch->isNodeEnabled();
                planCh.enabledInCustom = ch->isEnabledInCustomView();
                QVector<KORUHVNode *> params;
                for (KORUHVNode *p : ch->getParameters()) {
                    if (!p)
                        continue;
                    planCh.parameters.append(
                        {p->getNodeName(), p->isNodeEnabled(), p->isEnabledInCustomView()});
                    params.append(p);
                }
                planBoard.channels.append(planCh);
                src.channels.append(ch);
                src.parameters.append(params);
            }
            planSys.boards.append(planBoard);
            src.boards.append(board);
        }
        src.input.systems.append(planSys);
    }
}

void QSubWindow::createTableWidgetHeaders()
{
    if (!systemTree)
        return;
    // Clearing and disconnecting both menu signals, then resetting the flags, lets each rebuild
    // connect each signal at most once, and only when some column of the new plan asks for that
    // menu.
    clearTableWidgetHeaders();
    disconnect(table, &QCustomTableWidget::createDialogForTripHandling, this,
               &QSubWindow::handleCreateDialogForTripHandling);
    disconnect(table, &QCustomTableWidget::selectOffsetSettingModality, this,
               &QSubWindow::handleSelectOffsetSettingModality);
    tripConnected = false;
    offsetConnected = false;

    PlanSource src;
    collectPlanSource(src);
    const koruviews::TablePlan plan = koruviews::planTable(src.input);

    for (const koruviews::PlanColumn &c : plan.columns) {
        const int col = appendColumn(c.name, c.hidden);
        // One connection serves every offset column, because the handler receives the clicked
        // column and parameter type.
        if (c.offsetMenu) {
            createOffsetSettingIcon(table->horizontalHeaderItem(col));
            if (!offsetConnected) {
                connect(table, &QCustomTableWidget::selectOffsetSettingModality, this,
                        &QSubWindow::handleSelectOffsetSettingModality);
                offsetConnected = true;
            }
        }
        if (c.tripMenu) {
            createTripHandlingIcon(table->horizontalHeaderItem(col));
            if (!tripConnected) {
                connect(table, &QCustomTableWidget::createDialogForTripHandling, this,
                        &QSubWindow::handleCreateDialogForTripHandling);
                tripConnected = true;
            }
        }
    }
    for (const koruviews::PlanBoardIndex &b : plan.boardIndexes)
        src.boards[b.board]->setVisualIndex(b.visualIndex);

    // Rows are taken to be one per channel in src.channels order, since row r indexes src.channels
    // directly.
    table->setRowCount(plan.rows.size());
    for (int r = 0; r < plan.rows.size(); ++r) {
        const koruviews::PlanRow &row = plan.rows[r];
        // In a non-custom window a channel's visual index is simply its row.
        if (!isCustom)
            src.channels[r]->setVisualIndex(r);
        table->setVerticalHeaderItem(r, new QTableWidgetItem(row.label));
        table->setVerticalHeaderColorToBase(r);
        table->setRowHidden(r, row.hidden);
    }
    for (const koruviews::PlanCell &cell : plan.cells)
        createTableItemValue(cell.row, cell.column, src.parameters[cell.row][cell.parameter]);
    // A plan with no content swaps the table for the "No channels present" notice.
    showTableOrNotice(plan.hasContent);
}

void QSubWindow::showTableOrNotice(bool hasContent)
{
    // When there is content, the table is shown, any notice is deleted and the combo goes back
    // into the corner.
    if (hasContent) {
        table->show();
        if (noChannelsLabel) {
            layout->removeWidget(noChannelsLabel);
            delete noChannelsLabel;
            noChannelsLabel = nullptr;
        }
        placeViewModeCombo(true);
        return;
    }
    // The notice is created only once and is kept while the table stays empty.
    if (!noChannelsLabel) {
        noChannelsLabel = new QLabel(QStringLiteral("No channels present"), this);
        noChannelsLabel->setObjectName(QStringLiteral("noChannels"));
        noChannelsLabel->setContentsMargins(10, 10, 10, 10);
        noChannelsLabel->setStyleSheet(QStringLiteral("background: white;"));
        noChannelsLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        layout->insertWidget(0, noChannelsLabel, 1);
    }
    table->hide();
    placeViewModeCombo(false);
}

void QSubWindow::placeViewModeCombo(bool inCorner)
{
    /* The View Mode box sits in the table's corner; while the notice stands
     * for a hidden table it sits above the notice, so that a view that hides
     * everything can always be left. */
    QAbstractButton *corner = table->findChild<QAbstractButton *>();
    // This needs the combo, a corner button and the corner layout set up in the constructor;
    // custom windows have no combo, so nothing moves.
    if (!viewModeCombo || !corner || !corner->layout())
        return;
    const bool there = viewModeCombo->parentWidget() == corner;
    // Nothing happens when the combo already sits where it is asked to be, so repeated calls do
    // not restyle it or move it in the layout.
    if (inCorner == there)
        return;
    /* Out of the corner the box lies on the see-through tab: it draws its
     * own ground, or its text is lost on the dark window behind. */
    viewModeCombo->setStyleSheet(viewModeComboLook(inCorner));
    if (inCorner) {
        layout->removeWidget(viewModeCombo);
        viewModeCombo->setParent(corner);
        corner->layout()->addWidget(viewModeCombo);
    } else {
        corner->layout()->removeWidget(viewModeCombo);
        viewModeCombo->setParent(this);
        // The notice was inserted at position 0 earlier, so putting the combo at 0 places it above
        // the notice.
        layout->insertWidget(0, viewModeCombo, 0, Qt::AlignLeft);
    }
    // The combo is shown explicitly after being reparented.
    viewModeCombo->show();
}

void QSubWindow::createTableItemValue(int row, int column, KORUHVNode *parameter)
{
    if (!parameter)
        return;
    // A parameter node is a table item itself. A custom window shows its mirror instead, and a
    // parameter without a mirror leaves its cell empty, to be filled later by fillEmptyTableItems.
    QTableWidgetItem *cell = parameter;
    if (isCustom) {
        cell = parameter->getMirrorNode();
        if (!cell)
            return;
    }
    cell->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Access rights pick the flags: read-only cells are enabled and bold but cannot be selected or
    // edited, writable ones can be selected and edited, and any other right gives no flags.
    switch (parameter->getAccessRights()) {
    case ACCESS_READ_ONLY: {
        cell->setFlags(Qt::ItemIsEnabled);
        QFont bold = cell->font();
        bold.setWeight(QFont::Bold);
        cell->setFont(bold);
        break;
    }
    case ACCESS_WRITE_ONLY:
    case ACCESS_READ_WRITE:
        cell->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
        break;
    default:
        cell->setFlags(Qt::NoItemFlags);
        break;
    }
    /* setItem would delete a cell already there: a channel listing one
     * name twice keeps its first parameter in the table. */
    QTableWidgetItem *present = table->item(row, column);
    if (present && present != cell)
        return;
    // In a non-custom window the parameter's visual index is its column.
    if (!isCustom)
        parameter->setVisualIndex(column);
    table->setItem(row, column, cell);
}

// Any gap, such as a channel lacking a parameter or a custom parameter without a mirror, gets a
// disabled "..." item, so every row has a cell in each column.
void QSubWindow::fillEmptyTableItems()
{
    for (int r = 0; r < table->rowCount(); ++r) {
        for (int c = 0; c < table->columnCount(); ++c) {
            if (table->item(r, c))
                continue;
            auto *filler = new QTableWidgetItem(QStringLiteral("..."));
            filler->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            filler->setFlags(Qt::NoItemFlags);
            table->setItem(r, c, filler);
        }
    }
}

void QSubWindow::buildTableWidget()
{
    createTableWidgetHeaders();
    fillEmptyTableItems();
    adjustTable();
}

// The rebuild lays out the plan's own hidden rows and columns, then reapplies Full or Minimal.
// Custom is left to the caller, as KORUHVUpdateSubWindowLive does.
void QSubWindow::rebuildTableWidget()
{
    clearTableWidgetItems();
    buildTableWidget();
    if (viewMode == 1)
        setMinimalViewTableMode();
    else if (viewMode == 0)
        setFullViewTableMode();
}

void QSubWindow::setViewTableMode(QString choice)
{
    /* Full and Minimal chosen from the notice show every channel again. */
    if (choice.contains(QLatin1String("full"), Qt::CaseInsensitive)) {
        if (viewMode != 0)
            setFullViewTableMode();
        showTableOrNotice(table->rowCount() > 0 && table->columnCount() > 0);
    } else if (choice.contains(QLatin1String("minimal"), Qt::CaseInsensitive)) {
        if (viewMode != 1)
            setMinimalViewTableMode();
        showTableOrNotice(table->rowCount() > 0 && table->columnCount() > 0);
    } else if (choice.contains(QLatin1String("custom"), Qt::CaseInsensitive)) {
        // Custom decides for itself whether the notice is shown.
        if (viewMode != 2)
            setCustomViewTableMode();
    }
}

void QSubWindow::setFullViewTableMode()
{
    // The row header's signals are held while rows are unhidden and moved. adjustTable then
    // repaints the viewport, because the view is not told of these changes.
    const QSignalBlocker blocker(table->verticalHeader());
    viewMode = 0;
    showModeInCombo(viewModeCombo, viewMode);
    for (int r = 0; r < table->rowCount(); ++r)
        table->setRowHidden(r, false);
    for (int c = 0; c < table->columnCount(); ++c)
        table->setColumnHidden(c, false);
    // Full shows every row and column in logical order, undoing any placement made by Custom.
    reorderColumns();
    reorderRows();
    adjustTable();
}

void QSubWindow::setMinimalViewTableMode()
{
    const QSignalBlocker blocker(table->verticalHeader());
    viewMode = 1;
    showModeInCombo(viewModeCombo, viewMode);
    for (int r = 0; r < table->rowCount(); ++r)
        table->setRowHidden(r, false);
    bool any = false;
    for (int c = 0; c < table->columnCount(); ++c) {
        QTableWidgetItem *h = table->horizontalHeaderItem(c);
        // A column is kept when isMinimalViewColumn accepts its header text.
        const bool keep = h && koruviews::isMinimalViewColumn(h->text());
        any = any || keep;
        table->setColumnHidden(c, !keep);
    }
    // When no header qualifies, the first columns are shown, up to three: with five columns and
    // none kept, columns 0, 1 and 2 show.
    if (!any)
        for (int c = 0; c < table->columnCount() && c < 3; ++c)
            table->setColumnHidden(c, false);
    reorderColumns();
    reorderRows();
    adjustTable();
}

void QSubWindow::setCustomViewTableMode()
{
    const QSignalBlocker blocker(table->verticalHeader());
    viewMode = 2;
    showModeInCombo(viewModeCombo, viewMode);
    // The mode and the combo change even with no tree, but nothing is hidden or moved.
    if (!systemTree)
        return;
    QHeaderView *vh = table->verticalHeader();
    QHeaderView *hh = table->horizontalHeader();
    const QVector<KORUHVNode *> channels = channelsInOrder();
    // Only rows that have a channel at the same index are placed, which guards against the row
    // count and the channel walk disagreeing.
    const int rows = std::min(int(channels.size()), table->rowCount());
    /* The shown rows in the order of their indexes (the dialog's list), then
     * the hidden ones. A hidden channel may keep an index it had before it
     * was deselected, and indexes may repeat (a saved file): rows are placed
     * one position after the other, never swapped by index. Ties and rows
     * without an index keep tree order. */
    auto shown = [&](int r) {
        return isCustom ? channels[r]->isEnabledInCustomView() : channels[r]->isNodeEnabled();
    };
    auto key = [&](int r) {
        const int index = isCustom ? channels[r]->getCustomViewVisualIndex() : channels[r]->getVisualIndex();
        return index >= 0 ? index : INT_MAX;
    };
    QVector<int> order(rows);
    std::iota(order.begin(), order.end(), 0);
    // Shown rows sort before hidden ones, and shown rows sort by key. All hidden rows compare
    // equal, so the stable sort keeps them in tree order. For shown rows 0, 1 and 2 with indexes
    // 2, -1 and 0, the order is 2, 0, 1.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const bool sa = shown(a), sb = shown(b);
        if (sa != sb)
            return sa;
        return sa && key(a) < key(b);
    });
    // Each step moves the row meant for that position up from its current place, which is never
    // above it because earlier positions are already fixed. The move shifts only rows not yet
    // placed, so after step k the first k+1 positions are final.
    for (int position = 0; position < rows; ++position) {
        const int current = vh->visualIndex(order[position]);
        if (current != position)
            vh->moveSection(current, position);
    }
    /* A column shows the choice of the first parameter of its name in tree
     * order, as the view dialogs show it ticked, whatever a system joined
     * later (connected again by a load, say) holds for its own channels. */
    QHash<int, bool> columnHidden;
    // The hash keeps only the first parameter seen for each column. Columns named by none of the
    // placed rows' parameters keep whatever hidden state they had.
    for (int row = 0; row < rows; ++row)
        for (const KORUHVNode *p : channels[row]->getParameters()) {
            const int col = p ? findColumn(p->getNodeName()) : -1;
            if (col >= 0 && !columnHidden.contains(col))
                columnHidden.insert(col, isCustom ? !p->isEnabledInCustomView() : !p->isNodeEnabled());
        }
    for (int row = 0; row < rows; ++row) {
        KORUHVNode *ch = channels[row];
        table->setRowHidden(row, !shown(row));
        for (KORUHVNode *p : ch->getParameters()) {
            if (!p)
                continue;
            const int col = findColumn(p->getNodeName());
            if (col < 0)
                continue;
            // The column was found for this parameter, so the hash holds it. A shown column is
            // moved to its stored visual index when that index lies inside the header and differs
            // from where it stands.
            const bool hidden = columnHidden.value(col);
            table->setColumnHidden(col, hidden);
            const int colTarget = isCustom ? p->getCustomViewVisualIndex() : p->getVisualIndex();
            if (!hidden && colTarget >= 0 && colTarget < hh->count() && colTarget != hh->visualIndex(col))
                hh->moveSection(hh->visualIndex(col), colTarget);
        }
    }
    /* A choice that hides every row or column (a configuration saved on
     * other boards, say) shows the notice, never an empty box. */
    bool anyRow = false, anyColumn = false;
    // The checks look at the result, hidden flags included, whatever the stored choice asked for.
    for (int r = 0; r < table->rowCount() && !anyRow; ++r)
        anyRow = !table->isRowHidden(r);
    for (int c = 0; c < table->columnCount() && !anyColumn; ++c)
        anyColumn = !table->isColumnHidden(c);
    showTableOrNotice(anyRow && anyColumn);
    adjustTable();
}

bool QSubWindow::isCustomMode() const
{
    // A custom window always counts as custom; otherwise the combo decides.
    return isCustom || (viewModeCombo && viewModeCombo->currentIndex() == 2);
}

// Each column is moved back to its logical index, so visual order again equals column order.
// reorderRows does the same for rows.
void QSubWindow::reorderColumns()
{
    QHeaderView *hh = table->horizontalHeader();
    for (int c = 0; c < table->columnCount(); ++c)
        if (hh->visualIndex(c) != c)
            hh->moveSection(hh->visualIndex(c), c);
}

void QSubWindow::reorderRows()
{
    QHeaderView *vh = table->verticalHeader();
    for (int r = 0; r < table->rowCount(); ++r)
        if (vh->visualIndex(r) != r)
            vh->moveSection(vh->visualIndex(r), r);
}

/* No pending events are processed here: a queued live insertion or
 * disconnection handled inside would rebuild or delete what is walked. */
void QSubWindow::adjustTable()
{
    // The width is the row header plus every shown column, plus 20; the height is built the same
    // way from the column header and shown rows. These become the table's maximum size, so it
    // never stretches past its contents.
    int width = table->verticalHeader()->width() + 20;
    for (int c = 0; c < table->columnCount(); ++c)
        if (!table->isColumnHidden(c))
            width += table->columnWidth(c);
    int height = table->horizontalHeader()->height() + 20;
    for (int r = 0; r < table->rowCount(); ++r)
        if (!table->isRowHidden(r))
            height += table->rowHeight(r);
    table->setMaximumWidth(width);
    table->setMaximumHeight(height);
    table->alternateRowColors();
    /* Rows are moved and hidden with the row header's signals held, so the
     * view is not told: every cell in sight is drawn anew, or a row that
     * took another's place would show what was drawn for that one until
     * its next change. */
    table->viewport()->update();
}

int QSubWindow::rowOfNode(KORUHVNode *node) const
{
    // A non-custom window holds the node itself. A custom window holds the node or its mirror. -1
    // means neither is in this table.
    if (!isCustom)
        return node->tableWidget() == table ? table->row(node) : -1;
    /* Custom view: the row of the node's mirror in this table. */
    if (node->tableWidget() == table)
        return table->row(node);
    KORUHVMirrorNode *mirror = node->getMirrorNode();
    return (mirror && mirror->tableWidget() == table) ? table->row(mirror) : -1;
}

void QSubWindow::setRowColorForStatusAlarm(bool ok, KORUHVNode *node)
{
    if (!node)
        return;
    /* Paints only: the alarm flags are the model's (KORUHVSetChannelAlarm). */
    const int row = rowOfNode(node);
    // Hidden rows and nodes from other tables are left unpainted.
    if (row < 0 || table->isRowHidden(row))
        return;
    // A row that is fine alternates light and darker grey by its row index; an alarmed row turns
    // red with white text. The text colour of the Pw column is never changed.
    const QColor background =
        ok ? ((row % 2 == 0) ? QColor(238, 238, 238) : QColor(213, 213, 213)) : QColor(238, 0, 0);
    const QColor text = ok ? QColor(Qt::black) : QColor(Qt::white);
    for (int c = 0; c < table->columnCount(); ++c) {
        QTableWidgetItem *cell = table->item(row, c);
        if (!cell)
            continue;
        cell->setBackground(background);
        QTableWidgetItem *h = table->horizontalHeaderItem(c);
        if (!h || h->text() != QLatin1String("Pw"))
            cell->setForeground(text);
    }
}

void QSubWindow::clearTableWidgetSelection()
{
    table->clearSelection();
}

void QSubWindow::setSelectionModeOnTableWidget(bool multi)
{
    // Multi-selection makes each click toggle a cell; otherwise the table uses extended selection.
    table->setSelectionMode(multi ? QAbstractItemView::MultiSelection : QAbstractItemView::ExtendedSelection);
}

void QSubWindow::createTripHandlingIcon(QTableWidgetItem *header)
{
    if (header)
        header->setIcon(QIcon(QLatin1String(tripIconPath)));
}

void QSubWindow::createOffsetSettingIcon(QTableWidgetItem *header)
{
    if (header)
        header->setIcon(QIcon(QLatin1String(offsetOffIconPath)));
}

void QSubWindow::handleSelectOffsetSettingModality(QPoint pos, int column, int paramType)
{
    // Parameter type 0 toggles the table's Offset_I property and type 1 toggles Offset_V; any
    // other type opens no menu.
    const char *property = paramType == 0 ? "Offset_I" : paramType == 1 ? "Offset_V" : nullptr;
    if (!property)
        return;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("offsCtxMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The menu carries its parameter type and column, which handleContextMenuClicked reads back
    // through sender(). The ticks show the property's present value.
    menu->setProperty("Par", paramType);
    menu->setProperty("Col", column);
    const bool offset = table->property(property).toBool();
    QAction *absolute = menu->addAction(QStringLiteral("Absolute"));
    absolute->setCheckable(true);
    absolute->setChecked(!offset);
    QAction *offsetAction = menu->addAction(QStringLiteral("Offset"));
    offsetAction->setCheckable(true);
    offsetAction->setChecked(offset);
    connect(menu, &QMenu::triggered, this, &QSubWindow::handleContextMenuClicked);
    /* Closed by a choice or by Escape: typing goes where it went before the
     * menu, and the operator is told where (after the choice took effect). */
    QPointer<QCustomTableWidget> t(table);
    // The tell is queued so it runs after the triggered handler has applied the choice. The table
    // is held by QPointer because the window may be gone by the time it runs.
    connect(menu, &QMenu::aboutToHide, this, [t] {
        QMetaObject::invokeMethod(
            t,
            [t] {
                if (t)
                    t->tellWhereTypingGoes();
            },
            Qt::QueuedConnection);
    });
    menu->popup(pos);
}

void QSubWindow::handleContextMenuClicked(QAction *action)
{
    // Only the menus built above carry the Par and Col properties this reads.
    auto *menu = qobject_cast<QMenu *>(sender());
    if (!menu || !action)
        return;
    const int par = menu->property("Par").toInt();
    const int col = menu->property("Col").toInt();
    QTableWidgetItem *header = table->horizontalHeaderItem(col);
    const char *property = par == 0 ? "Offset_I" : par == 1 ? "Offset_V" : nullptr;
    if (!header || !property)
        return;
    // The action is chosen by its text. Absolute clears the property and shows the off icon;
    // Offset sets it and shows the on icon.
    if (action->text().compare(QLatin1String("Absolute"), Qt::CaseInsensitive) == 0) {
        table->setProperty(property, false);
        header->setIcon(QIcon(QLatin1String(offsetOffIconPath)));
    } else if (action->text().compare(QLatin1String("Offset"), Qt::CaseInsensitive) == 0) {
        table->setProperty(property, true);
        header->setIcon(QIcon(QLatin1String(offsetOnIconPath)));
    }
}

void QSubWindow::handleCreateDialogForTripHandling(int flagExt)
{
    // The dialog is given the first system under the root; with no systems no dialog opens.
    if (!systemTree || systemTree->getChildren().isEmpty())
        return;
    QWidget *mainWidget = getMainWindow() ? getMainWindow()->mainWindowWidget() : nullptr;
    auto *dialog = new QTripHandlingDialog(flagExt, systemTree->getChildren().first(), mainWidget);
    Q_EMIT tripDialogOpened(dialog);
    /* A disconnection handled during the modal run may delete this window:
     * then it is touched no more. */
    if (KORUHVExecOver(this, dialog).is(QDialog::Accepted))
        table->clearSelection();
}

QSubWindow *KORUHVCreateSubWindow(QWidget *parent, QWidget *sysInterface, int widgetIndex, bool isCustomView,
                                  KORUHVNode *systemNode, const QString &sysName,
                                  const QVector<KORUHVNode *> &alarmNodes)
{
    // A new window is filled through the same path that refreshes a live one.
    auto *window = new QSubWindow(parent, sysInterface, widgetIndex, isCustomView);
    window->setObjectName(QStringLiteral("subWindow"));
    window->setWindowTitle(sysName);
    KORUHVUpdateSubWindowLive(window, isCustomView, systemNode, alarmNodes);
    return window;
}

int KORUHVUpdateSubWindowLive(QSubWindow *window, bool isCustomView, KORUHVNode *systemNode,
                              const QVector<KORUHVNode *> &alarmNodes)
{
    // Returns -1 for a missing window and 1 after any refresh.
    if (!window)
        return -1;
    if (!isCustomView) {
        // A non-custom window gets a fresh grouping root over the one system node.
        // adoptGroupingRoot deletes the previous root but not the system under it.
        auto *root = new KORUHVNode();
        root->KORUHVPrepareNode(QStringLiteral("fakeRoot"), NODE_GROUP, -1, -1, QString(), QString(),
                                QString());
        root->addChildNode(systemNode);
        if (systemNode) {
            // The root takes the system's type, because collectPlanSource reads the root's type as
            // the table's system type.
            const int type = systemNode->getSystemType();
            systemNode->setSystemType(type);
            root->setSystemType(type);
        }
        window->adoptGroupingRoot(root);
        window->rebuildTableWidget();
        // Rows of channels already in alarm are painted right after the rebuild.
        for (KORUHVNode *n : alarmNodes)
            if (n)
                window->setRowColorForStatusAlarm(false, n);
        /* The rebuild kept Full or Minimal; Custom only where it was chosen
         * (a new window starts in it). */
        if (window->isCustomMode())
            window->setCustomViewTableMode();
        return 1;
    }
    // A custom window shows the given node as its tree, with systems as its children.
    window->setSystemTree(systemNode);
    window->rebuildTableWidget();
    if (systemNode) {
        for (KORUHVNode *sys : systemNode->getChildren()) {
            if (!sys)
                continue;
            for (KORUHVNode *board : sys->getChildren()) {
                if (!board || board->getNodeType() == NODE_GROUP)
                    continue;
                for (KORUHVNode *ch : board->getChildren()) {
                    if (!ch)
                        continue;
                    for (KORUHVNode *p : ch->getParameters()) {
                        if (!p || p->getParWrapperType() != WRAPPER_TYPE_CHSTATUS)
                            continue;
                        // A channel whose status value fails the check for its system type gets
                        // its alarm flags set and its row painted red.
                        const int value = p->getNodeValue().KORUHVGetValue().toInt();
                        if (!KORUHVUtils::KORUHVCheckChStatusValue(p->getSystemType(), value)) {
                            KORUHVSetChannelAlarm(p, ch->getParameters(), true);
                            window->setRowColorForStatusAlarm(false, p);
                        }
                    }
                }
            }
        }
    }
    // A custom window always ends in Custom mode.
    window->setCustomViewTableMode();
    return 1;
}

bool QSubWindow::focusNextPrevChild(bool next)
{
    // Tab first tries to reach the next control in sight, and falls back to Qt's own focus chain
    // only when there is none.
    return koruviews::keysToNextControlInSight(window(), next) || QWidget::focusNextPrevChild(next);
}
