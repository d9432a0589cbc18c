/* A board unticked in the custom view's dialog and ticked again: the rows
 * that take its place show their own nodes' values at once, and the board
 * comes back with its channels. A crate behind a W38XX group of three
 * boards, and two crates. Fake wrapper, real widgets. */
#include "KORUHVNode.h"
#include "MainWindowUi.h"
#include "QConfigureViewDialog.h"
#include "QCustomTableWidget.h"
#include "QCustomViewDialog.h"
#include "QSubWindow.h"
#include "custom_view_test_support.h"
#include "modal_answer.h"
#include "qt_gtest_print.h"
#include "shell_fixture.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPaintEvent>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

#include <memory>

using koru_test::clickButton;
using koru_test::ModalAnswerer;

namespace {

/* One board of `channels` channels whose VMon, V0Set and I0Set read
 * `base` plus the channel number (tenths for I0Set): each board's texts
 * differ from every other's. */
fakehv::Board &addBoardWithValues(fakehv::System &s, unsigned short slot, unsigned short channels,
                                  const char *model, uint32_t serial, float base)
{
    fakehv::Board &b = s.addBoard(slot, channels, model, serial);
    b.params.push_back({"BdStatus", {3, 0, fakehv::Raw::u32(0)}});
    for (size_t c = 0; c < b.channels.size(); ++c) {
        auto &ch = b.channels[c];
        ch.params.push_back({"VMon", {0, 0, fakehv::Raw::f32(base + float(c))}});
        ch.params.push_back({"V0Set", {0, 2, fakehv::Raw::f32(base + 100.f + float(c))}});
        ch.params.push_back({"I0Set", {0, 2, fakehv::Raw::f32(base / 10.f + float(c) / 10.f)}});
        ch.params.push_back({"Status", {2, 0, fakehv::Raw::u32(0)}});
    }
    return b;
}

fakehv::System vmeBoard(uint32_t serial, float base)
{
    fakehv::System s;
    addBoardWithValues(s, 0, 2, "V1", serial, base);
    return s;
}

fakehv::System crateWithValues(float base)
{
    fakehv::System s;
    s.props.push_back({"ModelName", {fakehv::SYSPROP_TEXT, 0, fakehv::Raw::text("HX4400")}});
    s.crate.resize(4);
    addBoardWithValues(s, 0, 16, "HB3002", 7, base);
    addBoardWithValues(s, 1, 16, "HB3002", 8, base + 500.f);
    return s;
}

/* The region a widget painted since it was put on it. */
class PaintRecorder : public QObject {
public:
    explicit PaintRecorder(QWidget *w) : widget(w) { w->installEventFilter(this); }
    ~PaintRecorder() override
    {
        if (widget)
            widget->removeEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            region += static_cast<QPaintEvent *>(event)->region();
        return false;
    }
    QRegion region;

private:
    QPointer<QWidget> widget;
};

/* What is connected, in order: W38XX boards behind one bridge, crates;
 * the board unticked: its position in the first system's boards. */
struct Connected {
    const char *name;
    int w38xxBoards;
    int crates;
    int board;
};

const Connected kConnected[] = {
    {"GroupBoard01ThenCrate", 3, 1, 1},
    {"GroupLastBoardThenCrate", 3, 1, 2},
    {"TwoCratesBoard00", 0, 2, 0},
    {"TwoCratesLastBoard", 0, 2, 1},
};

class CustomViewUntick : public ShellTest, public ::testing::WithParamInterface<Connected> {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        /* Shorter than the table: hiding rows leaves its size as it is. */
        window->resize(1600, 900);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        const Connected &setup = GetParam();
        for (int i = 0; i < setup.w38xxBoards; ++i) {
            fakehv::queueInit(vmeBoard(4609 + uint32_t(i), 1000.f * float(i + 1)));
            ASSERT_EQ(window->connectSystem(KORUHV_SYSTYPE_W38XX, 4,
                                            QStringLiteral("0_1_%1").arg((i + 1) * 10000),
                                            QStringLiteral("VmeBridge"), QStringLiteral("W"), QString()),
                      0);
        }
        for (int i = 0; i < setup.crates; ++i)
            ASSERT_EQ(connect(QStringLiteral("10.0.0.%1").arg(9 + i), QStringLiteral("Crate%1").arg(i),
                              crateWithValues(5000.f * float(i + 1))),
                      0);
        for (QSystemInterface *s : window->getSysInterfaceVector())
            for (KORUHVNode *board : s->getSystemNode()->getChildren())
                if (board && board->getNodeType() == NODE_BOARD)
                    for (KORUHVNode *ch : board->getChildren()) {
                        ch->setNodeEnabled(true);
                        for (KORUHVNode *p : ch->getParameters()) {
                            p->setNodeEnabled(true);
                            p->setEnabledInCustomView(true);
                        }
                    }
        /* The view made as an operator makes it: every system ticked. */
        QCustomViewDialog *dialog = openDialog();
        ASSERT_TRUE(dialog);
        QTreeWidget *tree = dialog->sourceTree();
        for (int s = 0; s < tree->topLevelItemCount(); ++s)
            if (!tree->topLevelItem(s)->isHidden())
                click(tree, tree->topLevelItem(s));
        pressOk(dialog);
        ASSERT_TRUE(customView());
    }
    QSystemInterface *customView() const
    {
        return window->getSysInterfaceVector().value(window->hasCustomView());
    }
    std::unique_ptr<PaintRecorder> painted;
    QCustomTableWidget *table() const { return customView()->getSystemSubwinWidget()->getTableWidget(); }
    QCustomViewDialog *openDialog()
    {
        window->getUi()->menuCustomView->trigger();
        return qobject_cast<QCustomViewDialog *>(window->customizationsController()->lastDialog());
    }
    /* OK, the custom view's viewport watched for what it paints. */
    void pressOk(QCustomViewDialog *dialog)
    {
        if (customView())
            painted = std::make_unique<PaintRecorder>(table()->viewport());
        ModalAnswerer answers(clickButton());
        QTest::mouseClick(dialog->buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    }
    /* The board to untick, in the dialog's tree. */
    static QTreeWidgetItem *boardItemOf(QCustomViewDialog *dialog)
    {
        QTreeWidget *tree = dialog->sourceTree();
        QTreeWidgetItem *system = tree->topLevelItemCount() > 0 ? tree->topLevelItem(0) : nullptr;
        return system ? system->child(GetParam().board) : nullptr;
    }
    static void click(QTreeWidget *tree, QTreeWidgetItem *item)
    {
        tree->scrollToItem(item);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
    }
    static QSet<KORUHVNode *> channelsOf(KORUHVNode *board)
    {
        const QVector<KORUHVNode *> ch = board->getChildren();
        return QSet<KORUHVNode *>(ch.begin(), ch.end());
    }
    static QSet<KORUHVNode *> selectedListOf(QCustomViewDialog *dialog)
    {
        QSet<KORUHVNode *> out;
        for (int r = 0; r < dialog->selectedList()->topLevelItemCount(); ++r)
            out.insert(QConfigureViewDialog::nodeOfItem(dialog->selectedList()->topLevelItem(r)));
        return out;
    }
    QSet<KORUHVNode *> shownRows() const
    {
        QVector<KORUHVNode *> channels;
        for (KORUHVNode *sys : customView()->getSystemNode()->getChildren())
            for (KORUHVNode *board : sys->getChildren())
                if (board && board->getNodeType() == NODE_BOARD)
                    channels += board->getChildren();
        return shownRowsOf(table(), channels);
    }
    bool everyCellInSightPainted(QCustomTableWidget *t) const
    {
        const QRect inSight = t->viewport()->rect();
        for (int r = 0; r < t->rowCount(); ++r)
            for (int c = 0; c < t->columnCount(); ++c) {
                const QRect cell = t->visualRect(t->model()->index(r, c)) & inSight;
                if (!t->isRowHidden(r) && !t->isColumnHidden(c) && !cell.isEmpty() &&
                    !painted->region.contains(cell))
                    return false;
            }
        return true;
    }
    /* Every cell reads its own node's text, and every cell in sight is
     * drawn anew after the view changed (a row that moved up into another's
     * place is not left as it was drawn for that one). */
    void expectScreenShowsEveryCellsOwnValue(const char *when)
    {
        QCustomTableWidget *t = table();
        /* The repaint ticks due; on a loaded machine they may come late, so
         * wait (bounded) for every cell in sight to be drawn anew. */
        QTest::qWait(3 * KORUHV_TABLE_REPAINT_MS);
        (void)QTest::qWaitFor([&] { return painted && everyCellInSightPainted(t); }, 10000);
        int cells = 0;
        for (int r = 0; r < t->rowCount(); ++r)
            for (int c = 0; c < t->columnCount(); ++c) {
                QTableWidgetItem *cell = t->item(r, c);
                KORUHVNode *node = cell ? KORUHVNode::nodeOfCell(cell) : nullptr;
                if (!node || t->isRowHidden(r) || t->isColumnHidden(c))
                    continue;
                ++cells;
                EXPECT_EQ(cell->text(), node->cellText()) << when << " row " << r << " column " << c;
            }
        EXPECT_GT(cells, 0) << when;
        ASSERT_TRUE(t->isVisible()) << when;
        ASSERT_TRUE(painted) << when;
        const QRect inSight = t->viewport()->rect();
        int repainted = 0;
        for (int r = 0; r < t->rowCount(); ++r)
            for (int c = 0; c < t->columnCount(); ++c) {
                const QRect cell = t->visualRect(t->model()->index(r, c)) & inSight;
                if (t->isRowHidden(r) || t->isColumnHidden(c) || cell.isEmpty())
                    continue;
                EXPECT_TRUE(painted->region.contains(cell))
                    << when << ": row " << r << " column " << c << " still shows what was drawn there before";
                ++repainted;
            }
        EXPECT_GT(repainted, 0) << when;
        painted.reset();
    }
};

} // namespace

/* Unticked, a board's rows go and the rows after it move up
 * showing their own values; ticked again (by its label), the board's
 * channels are listed as chosen, shown in the table and ticked in the
 * dialog when it opens again. */
TEST_P(CustomViewUntick, ABoardUntickedAndTickedAgain)
{
    QCustomViewDialog *dialog = openDialog();
    ASSERT_TRUE(dialog);
    QTreeWidgetItem *boardItem = boardItemOf(dialog);
    ASSERT_TRUE(boardItem);
    KORUHVNode *board = QConfigureViewDialog::nodeOfItem(boardItem);
    ASSERT_TRUE(board);
    const QSet<KORUHVNode *> boardRows = channelsOf(board);
    const QSet<KORUHVNode *> all = shownRows();
    ASSERT_TRUE(all.contains(boardRows));
    click(dialog->sourceTree(), boardItem);
    ASSERT_EQ(boardItem->checkState(0), Qt::Unchecked);
    pressOk(dialog);
    EXPECT_EQ(shownRows(), all - boardRows) << "unticked";
    expectScreenShowsEveryCellsOwnValue("unticked");

    dialog = openDialog();
    ASSERT_TRUE(dialog);
    boardItem = boardItemOf(dialog);
    ASSERT_EQ(QConfigureViewDialog::nodeOfItem(boardItem), board);
    EXPECT_EQ(boardItem->checkState(0), Qt::Unchecked);
    click(dialog->sourceTree(), boardItem);
    EXPECT_EQ(boardItem->checkState(0), Qt::Checked);
    EXPECT_EQ(selectedListOf(dialog), all) << "the selected list, ticked again";
    pressOk(dialog);
    EXPECT_EQ(shownRows(), all) << "ticked again";
    expectScreenShowsEveryCellsOwnValue("ticked again");

    dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(selectedListOf(dialog), all) << "the selected list, opened again";
    dialog->close();
}

INSTANTIATE_TEST_SUITE_P(Views, CustomViewUntick, ::testing::ValuesIn(kConnected),
                         [](const ::testing::TestParamInfo<Connected> &info) {
                             return std::string(info.param.name);
                         });
