/*
 * Lets the operator choose which channels and parameters the custom view shows, and in what order.
 * Clicking an item in the channel tree marks it and its subtree as chosen or not, and adds or
 * removes matching rows in the draggable list; each row stands for one channel node. The parameter
 * page places one chooser button per parameter in a grid, with a hidden preview table behind it.
 * OK first checks that at least one channel and one parameter are chosen. It then writes to the
 * nodes, in order, the tree's choice, the list's order as visual indexes and the chooser's
 * parameter visibility, closes the dialog and calls back the controller.
 */
#include "QCustomViewDialog.h"
#include "KORUHVBoxOver.h"
#include "KORUHVRowToggleKeys.h"

#include "KORUHVCustomizationRules.h"
#include "KORUHVNode.h"
#include "KORUHVParameterChooser.h"
#include "QConfigureViewDialog.h"
#include "ViewChoiceForms.h"
#include "ViewChoiceWalk.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

using namespace KORUHVCustomizationRules;

using viewchoice::keepNode;
using viewchoice::nodeOf;
using viewchoice::Skip;
using viewchoice::View;

namespace {
// Group systems and group boards have no buttons or columns of their own;
// the parameter choice still reaches the parameters of group boards.
constexpr Skip kChoiceSkip{true, true};
// Applying the parameter choice uses a Skip that differs from kChoiceSkip only in its second
// field, so it does not skip what the buttons were built without.
constexpr Skip kApplySkip{true, false};

// Marks the item and every descendant, at any depth, with the same choice.
void setShownDeep(QTreeWidgetItem *item, bool shown)
{
    KORUHVSetChoiceItemShown(item, shown);
    for (int i = 0; i < item->childCount(); ++i)
        setShownDeep(item->child(i), shown);
}
} // namespace

// The list and the chooser must exist before fillTreeAndListWithChannels and clickedOkButton use
// them, which fixes the order of the steps below. Cancel calls close() rather than reject().
QCustomViewDialog::QCustomViewDialog(KORUHVCustomizations *controller, QVector<KORUHVNode *> systems,
                                     QWidget *parent)
    : QDialog(parent), systems(systems), controller(controller)
{
    const viewchoice::ChoiceFrame frame =
        viewchoice::buildChoiceFrame(this, "QCustomViewDialog", QSize(720, 546), true);
    setWindowTitle(QStringLiteral("Custom View Configuration"));
    tabWidget = frame.tabs;
    buttonBox = frame.buttons;
    QWidget *channelsTab = frame.channelsTab;
    treeWidget = new QTreeWidget(channelsTab);
    treeWidget->setObjectName(QStringLiteral("treeWidget"));
    treeWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    treeWidget->setSelectionMode(QAbstractItemView::ExtendedSelection);
    treeWidget->setAnimated(false);
    treeWidget->header()->hide();
    // The check column only as wide as its mark, so names stand beside it.
    treeWidget->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    treeWidget->setExpandsOnDoubleClick(false);
    treeWidget->setIconSize(QSize(24, 24));
    treeWidget->setColumnCount(2);
    frame.channelsLayout->addWidget(treeWidget);
    listWidget = new QTreeWidget(channelsTab);
    listWidget->setObjectName(QStringLiteral("listWidget"));
    listWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    listWidget->setDragEnabled(true);
    listWidget->setDragDropMode(QAbstractItemView::InternalMove);
    listWidget->setDefaultDropAction(Qt::MoveAction);
    listWidget->setUniformRowHeights(true);
    listWidget->setAllColumnsShowFocus(true);
    listWidget->setExpandsOnDoubleClick(false);
    listWidget->setRootIsDecorated(false);
    listWidget->setColumnCount(4);
    listWidget->setHeaderLabels(
        {QStringLiteral("Power Supply"), QStringLiteral("Board"), QStringLiteral("Channel"), QString()});
    listWidget->header()->setStretchLastSection(true);
    // Column 3 holds a row's saved visual index as display data; it is hidden and used only as
    // data.
    listWidget->setColumnHidden(3, true);
    listWidget->setStyleSheet(QStringLiteral("QTreeWidget::item{height: 24px;}"));
    frame.channelsLayout->addWidget(listWidget);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::close);
    // With no systems there is nothing to choose, so OK stays disabled.
    if (systems.isEmpty())
        buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    fillTreeAndListWithChannels();
    initializeParametersChoice();
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QCustomViewDialog::clickedOkButton);
    connect(treeWidget, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem *item, int) { changeItemVisibility(item); });
    KORUHVToggleRowsByKeys(treeWidget);
    tabWidget->setCurrentIndex(0);
}

QCustomViewDialog::~QCustomViewDialog()
{
    delete preview;
}

void QCustomViewDialog::fillTreeAndListWithChannels()
{
    viewchoice::styleChoiceTree(treeWidget);
    // Each chosen channel's row is paired with its saved visual index, so the list can be sorted
    // once every system has been walked.
    QVector<std::pair<int, QTreeWidgetItem *>> rows;
    for (KORUHVNode *system : systems) {
        auto *systemItem = new QTreeWidgetItem();
        systemItem->setIcon(0, QIcon(QStringLiteral(":/Resources/Elementi/sistema.png")));
        systemItem->setText(1, system->getNodeName());
        keepNode(systemItem, system);
        KORUHVSetChoiceItemShown(systemItem, system->isEnabledInCustomView());
        treeWidget->addTopLevelItem(systemItem);
        bool anyChannelShown = false;
        // A group system gets no board items; it is hidden further down, so
        // enableNodesInCustomView skips it.
        if (system->getNodeType() != NODE_GROUP) {
            for (KORUHVNode *board : system->getChildren()) {
                auto *boardItem = new QTreeWidgetItem(systemItem);
                boardItem->setIcon(0, QIcon(QStringLiteral(":/Resources/Elementi/modulo.png")));
                boardItem->setText(1, customViewBoardLabel(board));
                keepNode(boardItem, board);
                KORUHVSetChoiceItemShown(boardItem, board->isEnabledInCustomView());
                // A board with no channels keeps allShown true and is therefore marked as chosen
                // below.
                bool allShown = true;
                bool anyShown = false;
                for (KORUHVNode *channel : board->getChildren()) {
                    auto *channelItem = new QTreeWidgetItem(boardItem);
                    channelItem->setIcon(0, QIcon(QStringLiteral(":/Resources/Elementi/canale.png")));
                    channelItem->setText(1, channel->getNodeName());
                    keepNode(channelItem, channel);
                    const bool shown = channel->isEnabledInCustomView();
                    KORUHVSetChoiceItemShown(channelItem, shown);
                    allShown = allShown && shown;
                    anyShown = anyShown || shown;
                    if (shown) {
                        auto *row = new QTreeWidgetItem();
                        row->setText(0, systemItem->text(1));
                        row->setText(1, boardKeyOfLabel(boardItem->text(1)));
                        row->setText(2, channelItem->text(1));
                        row->setData(3, Qt::DisplayRole, channel->getCustomViewVisualIndex());
                        keepNode(row, channel);
                        row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
                        rows.append({channel->getCustomViewVisualIndex(), row});
                    }
                }
                /* A chosen channel shows its board and system as chosen,
                 * as a click on it does: the files keep the channels'
                 * choice only, and an item not shown greys out its
                 * children, so that OK would drop them. */
                if (allShown || anyShown)
                    KORUHVSetChoiceItemShown(boardItem, true);
                anyChannelShown = anyChannelShown || anyShown;
                // Group boards are hidden, so the OK walk neither reads nor writes them.
                if (board->getNodeType() == NODE_GROUP)
                    boardItem->setHidden(true);
            }
        }
        if (anyChannelShown)
            KORUHVSetChoiceItemShown(systemItem, true);
        systemItem->setExpanded(true);
        if (system->getNodeType() == NODE_GROUP)
            systemItem->setHidden(true);
    }
    // Saved row order; rows without an index (-1) go last, in tree order.
    std::stable_sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) {
        // Casting to unsigned turns -1, and any other negative index, into a very large key. For
        // example, keys 2, -1, 0 sort as 0, 2, -1.
        const unsigned ka = unsigned(a.first), kb = unsigned(b.first);
        return ka < kb;
    });
    for (const auto &r : rows)
        listWidget->addTopLevelItem(r.second);
}

void QCustomViewDialog::initializeParametersChoice()
{
    // Page 1 of the tabs is the parameter page; checkAllParametersClicked looks for its buttons
    // there as well.
    QWidget *tab = tabWidget->widget(1);
    QVBoxLayout *layout = viewchoice::parameterPageHead(tab);
    layout->addSpacing(20);
    checkAllButton = new QPushButton(QStringLiteral(" Check all parameters "), tab);
    checkAllButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    connect(checkAllButton, &QPushButton::clicked, this, &QCustomViewDialog::checkAllParametersClicked);
    layout->addWidget(checkAllButton);
    layout->addSpacing(20);
    auto *grid = new QWidget(tab);
    auto *gridLayout = new QGridLayout(grid);
    gridLayout->setSpacing(0);
    layout->addWidget(grid);
    preview = new QTableWidget(this);
    chooser = new KORUHVParameterChooser(preview, QStringLiteral("parButt"), this);
    // k numbers the buttons in the order they are added and places them three to a row: the fifth
    // button (k = 4) goes to row 1, column 1.
    int k = 0;
    viewchoice::addChooserButtons(systems, kChoiceSkip, *chooser, View::CustomView, [&](QPushButton *button) {
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        button->setParent(grid);
        gridLayout->addWidget(button, k / 3, k % 3);
        ++k;
    });
    // Runs only after every button exists, so columns can move by their saved indexes.
    moveColumnsWithIndexes();
    viewchoice::parameterPageFoot(layout, tab, preview, 80);
}

void QCustomViewDialog::moveColumnsWithIndexes()
{
    viewchoice::moveChooserColumns(systems, kChoiceSkip, *chooser, View::CustomView);
}

// Does nothing if a row for the same channel node is already listed, so choosing a board again
// adds no duplicates. New rows go at the end of the list, with no index in column 3.
void QCustomViewDialog::appendRow(QTreeWidgetItem *channelItem)
{
    KORUHVNode *channel = nodeOf(channelItem);
    for (int r = 0; r < listWidget->topLevelItemCount(); ++r) {
        if (nodeOf(listWidget->topLevelItem(r)) == channel)
            return;
    }
    // Expects a channel item, two levels below its system item.
    QTreeWidgetItem *boardItem = channelItem->parent();
    QTreeWidgetItem *systemItem = boardItem->parent();
    auto *row = new QTreeWidgetItem();
    row->setText(0, systemItem->text(1));
    row->setText(1, boardKeyOfLabel(boardItem->text(1)));
    row->setText(2, channelItem->text(1));
    keepNode(row, channel);
    row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
    listWidget->addTopLevelItem(row);
}

// The item's depth decides its kind: no parent means a system, a parent with no parent means a
// board, and anything deeper is a channel.
void QCustomViewDialog::addNodeToSelected(QTreeWidgetItem *item)
{
    if (!item->parent()) {
        for (int b = 0; b < item->childCount(); ++b)
            for (int c = 0; c < item->child(b)->childCount(); ++c)
                appendRow(item->child(b)->child(c));
    } else if (!item->parent()->parent()) {
        for (int c = 0; c < item->childCount(); ++c)
            appendRow(item->child(c));
        // Gives the board's system item back its enabled flag, which a system that is not shown
        // may have cleared.
        item->parent()->setFlags(item->parent()->flags() | Qt::ItemIsEnabled);
    } else {
        appendRow(item);
    }
}

void QCustomViewDialog::removeNodeFromSelected(QTreeWidgetItem *item)
{
    // Rows go by the node they stand for, not by the texts.
    QVector<KORUHVNode *> channels;
    // Collects channel nodes at the same three depths that addNodeToSelected uses.
    if (!item->parent()) {
        for (int b = 0; b < item->childCount(); ++b)
            for (int c = 0; c < item->child(b)->childCount(); ++c)
                channels.append(nodeOf(item->child(b)->child(c)));
    } else if (!item->parent()->parent()) {
        for (int c = 0; c < item->childCount(); ++c)
            channels.append(nodeOf(item->child(c)));
    } else {
        channels.append(nodeOf(item));
        // Unchoosing one channel re-enables the flags of its board and system, so their other
        // channels stay clickable.
        for (QTreeWidgetItem *up = item->parent(); up; up = up->parent())
            up->setFlags(up->flags() | Qt::ItemIsEnabled);
    }
    // Walks backwards, so taking out a row never shifts a row still to be checked.
    for (int r = listWidget->topLevelItemCount() - 1; r >= 0; --r) {
        if (channels.contains(nodeOf(listWidget->topLevelItem(r))))
            delete listWidget->takeTopLevelItem(r);
    }
}

void QCustomViewDialog::changeItemVisibility(QTreeWidgetItem *currentItem)
{
    if (!currentItem)
        return;
    // Unchoosing clears only the item's subtree, while choosing also marks every ancestor. This
    // keeps a chosen channel's board and system chosen, as the loading code does.
    if (KORUHVChoiceItemShown(currentItem)) {
        setShownDeep(currentItem, false);
        removeNodeFromSelected(currentItem);
    } else {
        setShownDeep(currentItem, true);
        for (QTreeWidgetItem *up = currentItem->parent(); up; up = up->parent())
            KORUHVSetChoiceItemShown(up, true);
        addNodeToSelected(currentItem);
    }
    // The click leaves no selection behind, so the row shows only its chosen mark.
    currentItem->setSelected(false);
}

void QCustomViewDialog::changeVisibilityInPreview()
{
    chooser->toggleFromButton();
}

void QCustomViewDialog::checkAllParametersClicked()
{
    // Marks every chooser button as checked and gives it the dark style before the chooser shows
    // all parameters.
    for (QPushButton *b : tabWidget->widget(1)->findChildren<QPushButton *>(QStringLiteral("parButt"))) {
        b->setProperty("chk", true);
        b->setStyleSheet(KORUHVParameterChooser::darkStyle());
    }
    chooser->showAll();
}

int QCustomViewDialog::checkAtLeastOneChannel()
{
    return viewchoice::anyChannelChosen(treeWidget, 2) ? 1 : 0;
}

int QCustomViewDialog::checkAtLeastOneParameter()
{
    return chooser->anyShown() ? 1 : 0;
}

void QCustomViewDialog::clickedOkButton()
{
    // Both checks return 1 or 0, which converts here to true or false.
    const bool channel = checkAtLeastOneChannel();
    const bool parameter = checkAtLeastOneParameter();
    const QString problem = viewchoice::choiceProblem(channel, parameter);
    if (!problem.isEmpty()) {
        KORUHVMessageOver(this, QMessageBox::Critical, problem);
        return;
    }
    enableNodesInCustomView();
    setVisualIndexToNodes();
    setVisibilityForParameters();
    // Held in a QPointer across close(), so the callback runs only if the controller still exists
    // afterwards. Members are not used after close().
    QPointer<KORUHVCustomizations> c = controller;
    close();
    if (c)
        c->customViewDialogCallback();
}

void QCustomViewDialog::enableNodesInCustomView()
{
    // std::function lets the lambda call itself to reach every depth.
    std::function<void(QTreeWidgetItem *)> walk = [&](QTreeWidgetItem *item) {
        // Hidden items stand for empty slots, which a live insertion may
        // have replaced (and deleted) since the dialog opened.
        if (item->isHidden())
            return;
        // Items without a node are not written, but their children are still walked.
        if (KORUHVNode *n = nodeOf(item))
            n->setEnabledInCustomView(KORUHVChoiceItemShown(item));
        for (int i = 0; i < item->childCount(); ++i)
            walk(item->child(i));
    };
    for (int s = 0; s < treeWidget->topLevelItemCount(); ++s)
        walk(treeWidget->topLevelItem(s));
}

void QCustomViewDialog::setVisualIndexToNodes()
{
    // A channel's index is its position in the list after any drags. Channels no longer listed
    // keep whatever index they had.
    for (int r = 0; r < listWidget->topLevelItemCount(); ++r) {
        if (KORUHVNode *channel = nodeOf(listWidget->topLevelItem(r)))
            channel->setCustomViewVisualIndex(r);
    }
}

void QCustomViewDialog::setVisibilityForParameters()
{
    viewchoice::applyChooser(systems, kApplySkip, *chooser, View::CustomView);
}

// Only the system handle is compared, and null entries are skipped; the second argument is
// ignored.
bool QCustomViewDialog::usesNodesOf(int sysHandle, int) const
{
    for (KORUHVNode *s : systems) {
        if (s && s->getSysHandle() == sysHandle)
            return true;
    }
    return false;
}

// Clearing the systems and both trees drops every reference to the nodes before the dialog closes,
// so later steps of closing cannot reach them.
void QCustomViewDialog::dropNodesAndClose()
{
    systems.clear();
    treeWidget->clear();
    listWidget->clear();
    close();
}
