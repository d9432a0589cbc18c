/*
 * Lets the user pick which boards and channels of one system are shown, reorder boards by
 * dragging, and choose which parameters the table view shows. The constructor builds the channel
 * tree from systemNode's boards and channels and the parameter buttons through the chooser; a
 * row's shown state lives only in its item until OK. OK checks the choice, writes each board's and
 * channel's enabled state and visual index into the nodes, applies the chooser and then tells the
 * controller. usesNodesOf and dropNodesAndClose let an owner detach the dialog when the system's
 * nodes change.
 */
#include "QConfigureViewDialog.h"
#include "KORUHVBoxOver.h"
#include "KORUHVRowToggleKeys.h"

#include "KORUHVNode.h"
#include "KORUHVParameterChooser.h"
#include "ViewChoiceForms.h"
#include "ViewChoiceWalk.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

using viewchoice::Skip;
using viewchoice::View;

namespace {
// The Custom mode's buttons and columns leave the group boards out; its
// parameter choice reaches every board's parameters.
constexpr Skip kChoiceSkip{false, true};
// Applying the choice passes both Skip fields false, while building and ordering the buttons use
// kChoiceSkip.
constexpr Skip kApplySkip{false, false};
} // namespace

// The shown state is the ItemIsEnabled flag, mirrored by the check mark in column 0 and a bold
// name in column 1; setFlags replaces every flag, so dragEnabled must be passed on each call for
// the item to stay draggable.
void KORUHVSetChoiceItemShown(QTreeWidgetItem *item, bool shown, bool dragEnabled)
{
    Qt::ItemFlags flags = Qt::ItemIsSelectable;
    if (dragEnabled)
        flags |= Qt::ItemIsDragEnabled;
    if (shown)
        flags |= Qt::ItemIsEnabled;
    item->setFlags(flags);
    item->setCheckState(0, shown ? Qt::Checked : Qt::Unchecked);
    QFont f = item->font(1);
    f.setWeight(shown ? QFont::Bold : QFont::Normal);
    item->setFont(1, f);
}

bool KORUHVChoiceItemShown(const QTreeWidgetItem *item)
{
    return item->flags().testFlag(Qt::ItemIsEnabled);
}

KORUHVNode *QConfigureViewDialog::nodeOfItem(const QTreeWidgetItem *item)
{
    return viewchoice::nodeOf(item);
}

QVector<KORUHVNode *> QConfigureViewDialog::systems() const
{
    return systemNode ? QVector<KORUHVNode *>{systemNode} : QVector<KORUHVNode *>{};
}

QConfigureViewDialog::QConfigureViewDialog(KORUHVNode *system, int index, QWidget *parent,
                                           KORUHVCustomizations *controller)
    : QDialog(parent), controller(controller), systemNode(system), systemIndex(index)
{
    const viewchoice::ChoiceFrame frame =
        viewchoice::buildChoiceFrame(this, "QConfigureViewDialog", QSize(670, 618), false);
    tabWidget = frame.tabs;
    buttonBox = frame.buttons;
    QWidget *channelsTab = frame.channelsTab;
    auto *label = new QLabel(QStringLiteral("Check/uncheck channels you want to show/hide:"), channelsTab);
    label->setMargin(10);
    frame.channelsLayout->addWidget(label);
    treeSource = new QTreeWidget(channelsTab);
    treeSource->setObjectName(QStringLiteral("treeSource"));
    treeSource->setEditTriggers(QAbstractItemView::SelectedClicked);
    treeSource->setDragEnabled(true);
    // Dragging moves boards within the tree; at OK each board's row position becomes its visual
    // index.
    treeSource->setDragDropMode(QAbstractItemView::InternalMove);
    treeSource->setDefaultDropAction(Qt::MoveAction);
    treeSource->setSelectionMode(QAbstractItemView::SingleSelection);
    treeSource->header()->hide();
    // The check column only as wide as its mark, so names stand beside it.
    treeSource->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    frame.channelsLayout->addWidget(treeSource);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    initializeChannelsChoice();
    initializeParametersChoice();
    tabWidget->setCurrentIndex(0);
    setWindowTitle(QStringLiteral("Configure %0").arg(systemNode ? systemNode->getNodeName() : QString()));
    treeSource->setExpandsOnDoubleClick(false);
    // A click anywhere on a row toggles it; the column is ignored.
    connect(treeSource, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem *item, int) { changeItemVisibility(item); });
    KORUHVToggleRowsByKeys(treeSource);
    // OK is connected only after initializeParametersChoice has made the chooser that
    // clickedOkButton reads.
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QConfigureViewDialog::clickedOkButton);
}

QConfigureViewDialog::~QConfigureViewDialog()
{
    // Deleting a child before QDialog's destructor runs removes it from its parent, so it is not
    // deleted a second time.
    delete preview;
}

void QConfigureViewDialog::initializeChannelsChoice()
{
    viewchoice::styleChoiceTree(treeSource);
    treeSource->setIconSize(QSize(32, 32));
    treeSource->setColumnCount(3);
    treeSource->setHeaderLabels({QStringLiteral("1"), QStringLiteral("2"), QString()});
    treeSource->setColumnHidden(2, true);
    if (!systemNode)
        return;
    for (KORUHVNode *board : systemNode->getChildren()) {
        auto *boardItem = new QTreeWidgetItem();
        boardItem->setIcon(0, QIcon(QStringLiteral(":/Resources/Elementi/modulo.png")));
        boardItem->setText(1, board->getNodeName());
        // Zero-padded so that text order matches number order for indexes 0 to 99: 2 becomes "02"
        // and sorts before "10".
        boardItem->setText(2, QString::asprintf("%02d", board->getVisualIndex()));
        viewchoice::keepNode(boardItem, board);
        KORUHVSetChoiceItemShown(boardItem, board->isNodeEnabled(), true);
        for (KORUHVNode *channel : board->getChildren()) {
            auto *channelItem = new QTreeWidgetItem(boardItem);
            channelItem->setIcon(0, QIcon(QStringLiteral(":/Resources/Elementi/canale.png")));
            channelItem->setText(1, channel->getNodeName());
            viewchoice::keepNode(channelItem, channel);
            KORUHVSetChoiceItemShown(channelItem, channel->isNodeEnabled());
        }
        treeSource->addTopLevelItem(boardItem);
        // Group boards stay in the tree but hidden, so OK skips them and their nodes keep their
        // enabled state and visual index.
        if (board->getNodeType() == NODE_GROUP)
            boardItem->setHidden(true);
    }
    // Rows start in the order of the saved board indexes.
    treeSource->sortItems(2, Qt::AscendingOrder);
}

void QConfigureViewDialog::initializeParametersChoice()
{
    QWidget *tab = tabWidget->widget(1);
    QVBoxLayout *layout = viewchoice::parameterPageHead(tab);
    preview = new QTableWidget(this);
    chooser = new KORUHVParameterChooser(preview, QStringLiteral("configParamButton"), this);
    QHBoxLayout *rowLayout = nullptr;
    int k = 0;
    // Buttons go three to a row: a k of 0, 3 or 6 opens a new row after closing the previous one
    // with a stretch, so seven buttons give rows of 3, 3 and 1.
    viewchoice::addChooserButtons(systems(), kChoiceSkip, *chooser, View::Table, [&](QPushButton *button) {
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        if (k % 3 == 0) {
            if (rowLayout)
                rowLayout->addStretch();
            auto *row = new QWidget(tab);
            row->setMaximumHeight(50);
            rowLayout = new QHBoxLayout(row);
            rowLayout->setSpacing(0);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(row);
        }
        button->setParent(tab);
        rowLayout->addWidget(button);
        ++k;
    });
    // The last row gets its stretch here, since no later button closes it.
    if (rowLayout)
        rowLayout->addStretch();
    moveColumnsWithIndexes();
    viewchoice::parameterPageFoot(layout, tab, preview, 30);
}

void QConfigureViewDialog::moveColumnsWithIndexes()
{
    viewchoice::moveChooserColumns(systems(), kChoiceSkip, *chooser, View::Table);
}

void QConfigureViewDialog::changeItemVisibility(QTreeWidgetItem *currentItem)
{
    if (!currentItem)
        return;
    // A click flips the clicked item's state; only top-level rows, the boards, stay draggable.
    const bool show = !KORUHVChoiceItemShown(currentItem);
    const bool isBoard = currentItem->parent() == nullptr;
    KORUHVSetChoiceItemShown(currentItem, show, isBoard);
    for (int i = 0; i < currentItem->childCount(); ++i)
        KORUHVSetChoiceItemShown(currentItem->child(i), show);
    // Showing a channel also shows its board; hiding the last shown channel leaves the board
    // shown.
    if (show && currentItem->parent())
        KORUHVSetChoiceItemShown(currentItem->parent(), true, true);
    currentItem->setSelected(false);
}

void QConfigureViewDialog::changeVisibilityInPreview()
{
    chooser->toggleFromButton();
}

void QConfigureViewDialog::clickedOkButton()
{
    const bool channel = viewchoice::anyChannelChosen(treeSource, 1);
    const bool parameter = chooser->anyShown();
    const QString problem = viewchoice::choiceProblem(channel, parameter);
    // A non-empty problem keeps the dialog open and leaves every node untouched.
    if (!problem.isEmpty()) {
        KORUHVMessageOver(this, QMessageBox::Critical, problem);
        return;
    }
    // Nodes are written before the controller is told, so it sees the new state.
    setBoardIndexesAndChannelsVisibility();
    setParametersVisibility();
    if (controller)
        controller->configureViewAccepted(systemNode);
    close();
}

void QConfigureViewDialog::setBoardIndexesAndChannelsVisibility()
{
    // Channel indexes run on across boards: a first board with two channels gives them 0 and 1,
    // and the next board's channels start at 2.
    int counter = 0;
    for (int i = 0; i < treeSource->topLevelItemCount(); ++i) {
        QTreeWidgetItem *boardItem = treeSource->topLevelItem(i);
        if (boardItem->isHidden())
            continue;
        KORUHVNode *board = nodeOfItem(boardItem);
        if (!board)
            continue;
        board->setNodeEnabled(KORUHVChoiceItemShown(boardItem));
        // The board index is its row, hidden group rows included, so with a group at row 0 the
        // other two boards get 1 and 2.
        board->setVisualIndex(i);
        for (int c = 0; c < boardItem->childCount(); ++c) {
            KORUHVNode *channel = nodeOfItem(boardItem->child(c));
            if (!channel)
                continue;
            channel->setVisualIndex(counter++);
            channel->setNodeEnabled(KORUHVChoiceItemShown(boardItem->child(c)));
        }
    }
}

void QConfigureViewDialog::setParametersVisibility()
{
    viewchoice::applyChooser(systems(), kApplySkip, *chooser, View::Table);
}

bool QConfigureViewDialog::usesNodesOf(int sysHandle, int) const
{
    // A board change renumbers nothing here, but its items point at it.
    return systemNode && systemNode->getSysHandle() == sysHandle;
}

void QConfigureViewDialog::dropNodesAndClose()
{
    // A null systemNode empties systems() and makes usesNodesOf false from here on; clearing the
    // tree drops the items' node pointers.
    systemNode = nullptr;
    treeSource->clear();
    close();
}
