// Cell texts that a table sets later than its nodes' values: a hidden table
// formats nothing per value and shows every node's latest value when shown
// again (already at its first paint); a shown one sets a changed cell's
// text once per repaint tick, and only for cells in sight. Whatever reads a cell meanwhile (its text, the
// model, a search) reads the node's latest value.
#include "FakeWrapper.h"
#include "KORUHVMirrorNode.h"
#include "QCustomTableWidget.h"
#include "qt_gtest_print.h"
#include "views_fake_support.h"
#include "views_support.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using fakehv::Raw;

/* The stored text of a cell, as its last setText left it. */
QString storedText(const QTableWidgetItem *cell)
{
    // Calls the base class's data() by qualified name, so any override in the cell's own class is
    // bypassed and the result is the text setText last stored, not what text() returns.
    return cell->QTableWidgetItem::data(Qt::DisplayRole).toString();
}

/* What a viewport's first paint found in one cell. */
struct FirstPaint : QObject {
    QTableWidgetItem *cell = nullptr;
    // Latches on the first Paint so later repaints cannot overwrite what it saw; the test waits on
    // this flag.
    bool painted = false;
    // Starts true, so an expectation of false holds only once a paint has recorded it.
    bool lagged = true;
    QString stored;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint && !painted) {
            painted = true;
            lagged = KORUHVNode::cellTextLags(cell);
            stored = storedText(cell);
        }
        // Returning false lets the paint go on to the viewport; the filter only watches.
        return false;
    }
};

class LaggingCells : public vt::TableWindowTest {
protected:
    void SetUp() override
    {
        fakehv::reset();
        fakehv::System sys;
        for (auto &ch : sys.addBoard(0, 3).channels) {
            ch.name = "ch";
            ch.params = {{"VSet", vt::fakeParam(0, Raw::f32(10), vt::limits(0, 3000, 1))},
                         {"VMon", vt::readOnly(vt::fakeParam(0, Raw::f32(0), vt::limits(0, 3100, 1)))}};
        }
        showWindow(fakehv::addSystem(sys), {900, 400});
        cell = table->item(1, column("VMon"));
        vmon = QCustomTableWidget::cellNode(cell);
        ASSERT_NE(vmon, nullptr);
    }
    // Sets fifty values that end at last: flood(2500) sets 2451 up to 2500, so a text starting
    // with 2500 can only come from the final value.
    void flood(float last)
    {
        for (int i = 0; i < 50; ++i)
            vmon->setNodeValue(vt::good(last - 49.0f + float(i)));
    }
    // The item's text(), the model's display data and an exact findItems search must each give the
    // node's latest text, even while the stored text lags.
    void expectReadersSeeLatest()
    {
        const QString latest = vmon->cellText();
        EXPECT_EQ(cell->text(), latest);
        EXPECT_EQ(table->model()->index(1, column("VMon")).data().toString(), latest);
        const QList<QTableWidgetItem *> found = table->findItems(latest, Qt::MatchExactly);
        EXPECT_TRUE(found.contains(cell)) << latest.toStdString();
    }
    QTableWidgetItem *cell = nullptr;
    KORUHVNode *vmon = nullptr;
};

TEST_F(LaggingCells, HiddenTableShowsTheLatestValuesFromItsFirstPaint)
{
    window->hide();
    ASSERT_FALSE(table->isVisible());
    const QString before = storedText(cell);
    // itemChanged fires when a stored text changes, so a count of zero means no text was set for
    // any of the values.
    QSignalSpy changed(table, &QTableWidget::itemChanged);
    flood(2500.0f);
    EXPECT_TRUE(KORUHVNode::cellTextLags(cell)) << "no text set while hidden";
    EXPECT_EQ(storedText(cell), before);
    EXPECT_EQ(changed.count(), 0);
    expectReadersSeeLatest();

    FirstPaint paint;
    paint.cell = cell;
    table->viewport()->installEventFilter(&paint);
    window->show();
    // Checked before any event loop turn, so the catch-up must happen within show() itself, not at
    // a later tick.
    EXPECT_FALSE(KORUHVNode::cellTextLags(cell)) << "brought up to date when shown";
    ASSERT_TRUE(vt::waitFor([&] { return paint.painted; }));
    table->viewport()->removeEventFilter(&paint);
    EXPECT_FALSE(paint.lagged);
    EXPECT_EQ(paint.stored, vmon->cellText());
    EXPECT_TRUE(paint.stored.startsWith("2500")) << paint.stored.toStdString();
    expectReadersSeeLatest();
}

TEST_F(LaggingCells, ShownTableSetsAChangedCellsTextOncePerRepaint)
{
    ASSERT_TRUE(table->isVisible());
    // Lets the catch-up from the first show finish, so the spy below counts only texts that the
    // flood causes.
    ASSERT_TRUE(vt::waitFor([&] { return !KORUHVNode::cellTextLags(cell); }));
    QSignalSpy changed(table, &QTableWidget::itemChanged);
    flood(1200.0f);
    // No event loop turn has run since the flood, so no repaint tick has set the text yet.
    EXPECT_TRUE(KORUHVNode::cellTextLags(cell));
    EXPECT_EQ(changed.count(), 0);
    expectReadersSeeLatest();
    ASSERT_TRUE(vt::waitFor([&] { return !KORUHVNode::cellTextLags(cell); }));
    EXPECT_EQ(changed.count(), 1) << "one text for fifty values";
    EXPECT_EQ(storedText(cell), vmon->cellText());
    EXPECT_TRUE(storedText(cell).startsWith("1200")) << storedText(cell).toStdString();
}

TEST_F(LaggingCells, CellOutOfSightIsReadAsItsNodesLatestValue)
{
    QTableWidgetItem *far = table->item(2, column("VMon"));
    KORUHVNode *farNode = QCustomTableWidget::cellNode(far);
    table->setRowHidden(2, true);
    // Row 2's node goes through 300 to 319 while its row is hidden.
    for (int i = 0; i < 20; ++i)
        farNode->setNodeValue(vt::good(float(300 + i)));
    flood(800.0f);
    // Row 1 catching up proves a repaint tick has run, and row 2 still lags after it.
    ASSERT_TRUE(vt::waitFor([&] { return !KORUHVNode::cellTextLags(cell); }));
    EXPECT_TRUE(KORUHVNode::cellTextLags(far)) << "not formatted out of sight";
    EXPECT_EQ(far->text(), farNode->cellText());
    EXPECT_TRUE(far->text().startsWith("319")) << far->text().toStdString();

    table->setRowHidden(2, false);
    farNode->setNodeValue(vt::good(320.0f));
    ASSERT_TRUE(vt::waitFor([&] { return !KORUHVNode::cellTextLags(far); }));
    EXPECT_TRUE(storedText(far).startsWith("320")) << storedText(far).toStdString();
}

TEST_F(LaggingCells, MirrorInNoTableReadsItsNodesLatestValue)
{
    KORUHVMirrorNode *mirror = vmon->getMirrorNode();
    ASSERT_NE(mirror, nullptr);
    ASSERT_EQ(mirror->tableWidget(), nullptr);
    flood(700.0f);
    EXPECT_TRUE(KORUHVNode::cellTextLags(mirror));
    EXPECT_EQ(mirror->text(), vmon->cellText());
    // With no table around this mirror, the test stores its text by this explicit call and then
    // checks the result.
    KORUHVNode::bringCellTextUpToDate(mirror);
    EXPECT_FALSE(KORUHVNode::cellTextLags(mirror));
    EXPECT_EQ(storedText(mirror), vmon->cellText());
}

} // namespace
