// The table window over a system tree from the fake wrapper: columns, row
// labels and view modes; editing cells with keys and the mouse (one write per
// confirmation, nothing from arrowing, Escape or refreshes); multi-cell
// writes; alarm rows; a board pulled while an editor is open.
#include "AppGlobals.h"
#include "FakeWrapper.h"
#include "KORUHVChannelAlarm.h"
#include "KORUHVMirrorNode.h"
#include "KORUHVWidgetItem.h"
#include "QCustomTableWidget.h"
#include "QCustomTableWidgetDelegate.h"
#include "QSubWindow.h"
#include "QSubWindowLayout.h"
#include "qt_gtest_print.h"
#include "resident_memory.h"
#include "views_fake_support.h"
#include "views_support.h"

#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPixmapCache>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using fakehv::Raw;

// Gives a channel nine parameters; vset and max set VSet's value and upper limit so rows can
// differ, and withTripInt decides whether TripInt is among them.
void fillChannel(fakehv::Channel &ch, float vset, float max, bool withTripInt)
{
    ch.name = "ch";
    // The order here is not the column order: the header test expects Name, ISet, VSet and VMon
    // first, and a single Name column despite this channel's own Name parameter.
    ch.params = {
        {"Name", vt::fakeParam(5, Raw::text("dup"))}, // a second "Name" beside the model's own
        {"Trip", vt::fakeParam(0, Raw::f32(1), vt::limits(0, 100, 1))},
        {"RUp", vt::fakeParam(0, Raw::f32(5), vt::limits(0, 100, 1))},
        {"VSet", vt::fakeParam(0, Raw::f32(vset), vt::limits(0, max, 1))},
        {"ISet", vt::fakeParam(0, Raw::f32(10), vt::limits(0, 300, 1))},
        {"Status", vt::readOnly(vt::fakeParam(2, Raw::u32(0)))},
        {"Pw", vt::fakeParam(1, Raw::u32(0), {{"Onstate", Raw::text("On")}, {"Offstate", Raw::text("Off")}})},
        {"VMon", vt::readOnly(vt::fakeParam(0, Raw::f32(0), vt::limits(0, 3100, 1)))}};
    // Left out for the second board's channels, whose rows then show the filler text "..." in the
    // TripInt column.
    if (withTripInt)
        ch.params.push_back({"TripInt", vt::fakeParam(4, Raw::u32(0))});
}

/* Routes the model's board-removal notice as the main window does: the cell
 * editors the window opened hear it and close without writing. */
struct RemovalRouting {
    int removals = 0;
    // Serves as the connection's context: destroying this struct drops the lambda connection, so
    // the window cannot call into a freed this.
    QObject context;
    // A QPointer reads as null once its editor is deleted, so editors already gone are skipped at
    // a later removal.
    std::vector<QPointer<KORUHVWidgetItem>> editors;
    explicit RemovalRouting(QSubWindow *window)
    {
        QObject::connect(window, &QSubWindow::cellEditorOpened, &context,
                         [this](KORUHVWidgetItem *editor) { editors.emplace_back(editor); });
        // Whatever board is removed, every recorded editor still alive is closed; the arguments
        // are ignored and only the count is kept.
        KORUHVConfig::KORUHVConfigSetBoardRemovalHandler([this](int, unsigned short, KORUHVNode *) {
            ++removals;
            for (const QPointer<KORUHVWidgetItem> &editor : editors)
                if (editor)
                    KORUHVCloseCellEditor(editor);
        });
    }
    // Clears the global handler so a later removal cannot call the lambda that captured this
    // destroyed object.
    ~RemovalRouting() { KORUHVConfig::KORUHVConfigSetBoardRemovalHandler(nullptr); }
};

class TableWindow : public vt::TableWindowTest {
protected:
    void SetUp() override
    {
        fakehv::reset();
        fakehv::System sys;
        // Board 0 gets four channels with VSet 100, 101, 1500 and 103, each with an upper limit of
        // 3000 except row 3's 1505; the multi-cell test relies on rows 2 and 3.
        fakehv::Board &b0 = sys.addBoard(0, 4);
        for (size_t i = 0; i < b0.channels.size(); ++i)
            fillChannel(b0.channels[i], i == 2 ? 1500.0f : 100.0f + float(i), i == 3 ? 1505.0f : 3000.0f,
                        true);
        sys.addBoard(2, 2);
        // The second board's two channels become rows 4 and 5, each at VSet 200 and without
        // TripInt.
        for (auto &ch : sys.crate[2].channels)
            fillChannel(ch, 200.0f, 3000.0f, false);
        sys.crate.resize(3);
        showWindow(fakehv::addSystem(sys), {1400, 600});
        // Calls made while building and showing the window are dropped, so writes() counts only
        // what a test itself causes.
        fakehv::clearCalls();
    }

    // Clicks the centre of the cell's visual rectangle in viewport coordinates; mods gives Shift
    // or Control clicks.
    void clickCell(int row, const QString &name, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTableWidgetItem *it = table->item(row, column(name));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, mods, table->visualItemRect(it).center());
    }
    static size_t writes() { return fakehv::callsOf("KORUHV_SetChParam").size(); }
};

/* Value fields made and freed under a style sheet (an editor per typed
 * value; a crate's pages at every connection) leave nothing behind: the
 * sheet kept what it worked out for the line inside a number field or a
 * combo box, and its list, under their addresses for good. */
TEST_F(TableWindow, FieldsMadeAndFreedLeaveNothingInTheStyle)
{
    struct Kind {
        const char *param;
        nodeDataType type;
        QVariant value;
    };
    const Kind kinds[] = {{"VSet", DATA_FLOAT, 100.0f}, {"Pw", DATA_ONOFF, true}};
    const QString sheet = qApp->styleSheet();
    // A sheet that names both field classes, so each new field is styled by it.
    qApp->setStyleSheet(QStringLiteral("QAbstractSpinBox, QComboBox { color: #bfff27; }"));
    /* As the program keeps it (painting under a sheet names pixmaps anew). */
    const int pixmaps = QPixmapCache::cacheLimit();
    // With no pixmap cache, pixmaps painted under the sheet are not kept and cannot pass for
    // growth in the heap count; the old limit is restored at the end.
    QPixmapCache::setCacheLimit(0);
    for (const Kind &k : kinds) {
        const auto makeAndFree = [&](int n) {
            for (int i = 0; i < n; ++i) {
                auto *field = new KORUHVWidgetItem(table->viewport(), node(0, k.param));
                field->createInternalWidget(k.type, ACCESS_READ_WRITE, "", k.value, 1, false);
                field->show();
                // Lets the shown field handle its pending events, such as its paint, before it is
                // deleted.
                QApplication::processEvents();
                delete field;
            }
        };
        // Twenty rounds first fill whatever fills only once, so the measured rounds see only the
        // growth per field.
        makeAndFree(20); /* what fills once */
        const double before = koru_test::heapHeldBytes();
        constexpr int reps = 300;
        makeAndFree(reps);
        /* Before: about 200 bytes per field. */
        EXPECT_LT((koru_test::heapHeldBytes() - before) / reps, 40.0) << k.param;
    }
    qApp->setStyleSheet(sheet);
    QPixmapCache::setCacheLimit(pixmaps);
}

TEST_F(TableWindow, LeadingColumnsRowsAndLabels)
{
    QStringList headers;
    for (int c = 0; c < table->columnCount(); ++c)
        headers << table->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers,
              QStringList({"Name", "ISet", "VSet", "VMon", "Pw", "Status", "RUp", "Trip", "TripInt"}));
    // Four channels of board 0 and two of the second board.
    ASSERT_EQ(table->rowCount(), 6);
    EXPECT_EQ(table->verticalHeaderItem(0)->text(), "00.000");
    EXPECT_EQ(table->verticalHeaderItem(5)->text(), "02.001");
    // Row 4 is the second board's first channel, built without TripInt.
    EXPECT_EQ(table->item(4, column("TripInt"))->text(), "...") << "a channel without the parameter";
    // The cell is the tree's own parameter node, the same pointer, not a copy.
    EXPECT_EQ(table->item(0, column("VSet")), vt::param(vt::channel(tree.get(), 0, 0), "VSet"));
    // The read-only VMon cell is enabled but neither editable nor selectable.
    EXPECT_TRUE(table->item(0, column("VMon"))->flags() == Qt::ItemIsEnabled);
    EXPECT_TRUE(window->getViewModeCombo() != nullptr);
    EXPECT_EQ(window->getViewMode(), 2);
}

TEST(RowLabels, PerWindowAndSystemType)
{
    struct Case {
        bool custom;
        int type;
        unsigned short slot;
        const char *board, *channel, *label;
    };
    const Case cases[] = {
        {false, 16, 50, "Board50", "Chan007", "2.00.007"},
        {false, 16, 27, "Board27", "Chan003", "1.02.003"},
        {false, 2, 5, "Board05", "Chan012", "05.012"},
        {true, 2, 5, "Board05", "Chan003", "(crate1)05.003"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(koruviews::rowLabel(c.custom, c.type, "crate1", c.slot, c.board, c.channel), c.label);
    // The lower-case spelling vset counts as a minimal-view column, while TripInt does not.
    EXPECT_TRUE(koruviews::isMinimalViewColumn("vset"));
    EXPECT_FALSE(koruviews::isMinimalViewColumn("TripInt"));
}

TEST_F(TableWindow, ViewModesAndDisabledChannels)
{
    window->getViewModeCombo()->setCurrentText("Minimal");
    EXPECT_EQ(window->getViewMode(), 1);
    EXPECT_TRUE(table->isColumnHidden(column("TripInt")));
    EXPECT_FALSE(table->isColumnHidden(column("VSet")));
    window->getViewModeCombo()->setCurrentText("Full");
    EXPECT_FALSE(table->isColumnHidden(column("TripInt")));

    // Row 1, channel 1 of board 0, is disabled: Custom hides its row and Full shows it again.
    vt::channel(tree.get(), 0, 1)->setNodeEnabled(false);
    window->getViewModeCombo()->setCurrentText("Custom");
    EXPECT_TRUE(table->isRowHidden(1));
    window->getViewModeCombo()->setCurrentText("Full");
    EXPECT_FALSE(table->isRowHidden(1));

    // Every channel disabled: the notice replaces the table.
    for (int s : {0, 2})
        for (KORUHVNode *ch : tree->getChildren()[s]->getChildren())
            ch->setNodeEnabled(false);
    KORUHVUpdateSubWindowLive(window.get(), false, tree.get(), {});
    ASSERT_NE(window->getNoChannelsLabel(), nullptr);
    EXPECT_EQ(window->getNoChannelsLabel()->text(), "No channels present");
    EXPECT_TRUE(table->isHidden());
    // The View Mode box stays within reach: a view that hides everything
    // can be left for Full, which shows the table again.
    QComboBox *mode = window->getViewModeCombo();
    EXPECT_TRUE(mode->isVisibleTo(window.get()));
    // While the table is hidden the combo box is moved out of it, so it stays visible in the
    // window.
    EXPECT_FALSE(table->isAncestorOf(mode));
    mode->setCurrentText("Custom");
    mode->setCurrentText("Full");
    EXPECT_FALSE(table->isHidden());
    EXPECT_EQ(window->getNoChannelsLabel(), nullptr);
    EXPECT_TRUE(table->isAncestorOf(mode)) << "back in the table's corner";
    EXPECT_TRUE(mode->isVisibleTo(window.get()));

    // Custom again, the choices unchanged: the notice, not an empty box.
    mode->setCurrentText("Custom");
    ASSERT_NE(window->getNoChannelsLabel(), nullptr);
    EXPECT_TRUE(table->isHidden());
    EXPECT_TRUE(mode->isVisibleTo(window.get()));
}

TEST_F(TableWindow, TypedValueWritesOnceAndShowsTheNodesText)
{
    // A click on the VSet cell opens its editor, which then takes the typed digits.
    clickCell(0, "VSet");
    ASSERT_TRUE(vt::waitFor([&] { return openEditor() != nullptr; }));
    vt::type("1234.5", table);
    vt::key(Qt::Key_Return, table);
    ASSERT_TRUE(vt::waitFor([&] { return openEditor() == nullptr; }));
    auto sets = fakehv::callsOf("KORUHV_SetChParam");
    // Return confirms exactly once: one SetChParam call carrying the typed value.
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_FLOAT_EQ(sets[0].value.asF32(), 1234.5f);
    KORUHVNode *n = node(0, "VSet");
    EXPECT_EQ(n->text(), n->cellText());
    EXPECT_TRUE(n->text().startsWith("1234.5")) << n->text().toStdString();
}

TEST_F(TableWindow, ArrowingEscapeAndRefreshWriteNothing)
{
    // Four VSet values marked with a failed read quality, the cells the arrow keys pass over.
    for (int r = 0; r < 4; ++r)
        node(r, "VSet")->setNodeValue(vt::good(1.0f, QUALITY_READ_FAILED));
    clickCell(0, "VSet");
    ASSERT_TRUE(vt::waitFor([&] { return openEditor() != nullptr; }));
    for (int i = 0; i < 3; ++i)
        vt::key(Qt::Key_Down, table);
    vt::key(Qt::Key_Up, table);
    // Gives any queued commit a chance to run before the count.
    QTest::qWait(20);
    EXPECT_EQ(writes(), 0u) << "arrowing over stale cells";

    KORUHVNode *n = node(table->currentRow(), "VSet");
    ASSERT_TRUE(vt::waitFor([&] { return openEditor() != nullptr; }));
    vt::type("77", table);
    // Puts a value into the open field as a live refresh would; Escape must drop both it and the
    // typed 77.
    openEditor()->setDataInValueField(5.0f); // a live refresh while typing
    vt::key(Qt::Key_Escape, table);
    ASSERT_TRUE(vt::waitFor([&] { return openEditor() == nullptr; }));
    QTest::qWait(20);
    EXPECT_EQ(writes(), 0u);
    EXPECT_EQ(n->text(), n->cellText()) << "the cell shows the node again after Escape";
}

TEST_F(TableWindow, MultiCellAbsoluteAndOffset)
{
    // Five VSet cells selected; row 2 already holds 1500.
    table->setCurrentItem(table->item(0, column("VSet")));
    for (int r = 0; r < 5; ++r)
        table->item(r, column("VSet"))->setSelected(true);
    auto *editor = new KORUHVWidgetItem(table->viewport(), node(0, "VSet"));
    editor->setOffsetTable(table);
    QObject::connect(editor, &KORUHVWidgetItem::endEditing, table,
                     &QCustomTableWidget::setValueForAllSelected);
    editor->createInternalWidget(DATA_FLOAT, ACCESS_READ_WRITE, "V", 100.0f, 1, true);
    auto *spin = qobject_cast<QDoubleSpinBox *>(editor->getValueFieldWidget());
    spin->setValue(1500);
    editor->setValueAndEmitSignalForNode();
    auto sets = fakehv::callsOf("KORUHV_SetChParam");
    std::vector<int> written;
    for (const auto &c : sets)
        written.push_back(c.slot * 10 + (c.list.empty() ? -1 : c.list[0]));
    EXPECT_EQ(written, (std::vector<int>{0, 1, 3, 20})) << "row 2 already at 1500 is skipped";

    // Offset 10: each its own value plus 10, except row 3 (Maxval 1505).
    fakehv::clearCalls();
    // Turns on offset mode for the V pair before the same editor confirms again.
    table->setProperty("Offset_V", true);
    for (int r = 0; r < 5; ++r)
        table->item(r, column("VSet"))->setSelected(true);
    // Row 4 is set to 200 so its result, 210, differs from the 1510 of the others.
    node(4, "VSet")->setNodeValue(vt::good(200.0f));
    spin->setValue(10);
    editor->setValueAndEmitSignalForNode();
    sets = fakehv::callsOf("KORUHV_SetChParam");
    // Four writes in row order: rows 0 to 2 reach 1510, which means each now holds 1500, and row 4
    // reaches 210.
    ASSERT_EQ(sets.size(), 4u);
    EXPECT_FLOAT_EQ(sets[0].value.asF32(), 1510.0f); // the edited cell
    EXPECT_FLOAT_EQ(sets[1].value.asF32(), 1510.0f);
    EXPECT_FLOAT_EQ(sets[2].value.asF32(), 1510.0f);
    EXPECT_EQ(sets[3].slot, 2);
    EXPECT_FLOAT_EQ(sets[3].value.asF32(), 210.0f);
    delete editor;
}

TEST_F(TableWindow, SelectionStaysInOneColumn)
{
    clickCell(0, "VSet");
    // Shift extends the selection down the same column to two cells.
    clickCell(1, "VSet", Qt::ShiftModifier);
    EXPECT_EQ(table->selectedItems().size(), 2);
    // A Control click in another column drops the earlier selection, leaving only the clicked
    // cell.
    clickCell(1, "ISet", Qt::ControlModifier);
    EXPECT_EQ(table->selectedItems().size(), 1);
    clickCell(0, "ISet");
    clickCell(2, "ISet", Qt::ShiftModifier);
    EXPECT_EQ(table->selectedItems().size(), 3);
    window->setFocus();
    QTest::keyClick(table, Qt::Key_Left);
    // Moving sideways with the Left key leaves a single cell selected.
    EXPECT_EQ(table->selectedItems().size(), 1);
}

TEST_F(TableWindow, AlarmRowsPaintRedFromTheModelsFlags)
{
    KORUHVNode *status = node(4, "Status");
    QVector<KORUHVNode *> rowNodes;
    // Collects the nodes of row 4's cells; cells without a node are skipped.
    for (int c = 0; c < table->columnCount(); ++c)
        if (KORUHVNode *n = QCustomTableWidget::cellNode(table->item(4, c)))
            rowNodes.append(n);
    window->setRowColorForStatusAlarm(false, status);
    EXPECT_FALSE(status->getIsAlarmed()) << "the table only paints";
    // Marks the Status node and its row's nodes as alarmed; the paint that follows turns the row
    // red.
    KORUHVSetChannelAlarm(status, rowNodes, true);
    window->setRowColorForStatusAlarm(false, status);
    EXPECT_TRUE(status->getIsAlarmed());
    EXPECT_EQ(table->item(4, column("VSet"))->background().color(), QColor(238, 0, 0));
    EXPECT_EQ(table->item(4, column("TripInt"))->background().color(), QColor(238, 0, 0));
    EXPECT_TRUE(node(4, "VSet")->getIsAlarmed());
    // The striping runs after the alarm paint here, and the filler must keep the alarm colour.
    table->alternateRowColors();
    EXPECT_EQ(table->item(4, column("TripInt"))->background().color(), QColor(238, 0, 0))
        << "a filler right of a red cell";
    // With true the row goes back to the light grey (238, 238, 238).
    window->setRowColorForStatusAlarm(true, status);
    EXPECT_EQ(table->item(4, column("VSet"))->background().color(), QColor(238, 238, 238));
}

TEST_F(TableWindow, HeaderGestures)
{
    QSignalSpy trip(table, &QCustomTableWidget::createDialogForTripHandling);
    // The window opens the trip editor modally: answer it within a bound.
    QString title;
    // Every 20 ms the timer looks for a modal dialog, records its title and rejects it, so the
    // modal loop returns.
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto *modal = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
            title = modal->windowTitle();
            modal->reject();
        }
    });
    answer.start();
    // The header is renamed to a mixed-case spelling; column() finds it by the new text.
    table->horizontalHeaderItem(column("TripInt"))->setText("tRIPiNT");
    table->emitCreateDialogForTripHandling(column("tRIPiNT"));
    table->emitCreateDialogForTripHandling(column("Trip"));
    // Of the two gestures exactly one emits, with argument 0, and the dialog seen is the internal
    // trip one.
    ASSERT_EQ(trip.count(), 1);
    EXPECT_EQ(trip.at(0).at(0).toInt(), 0);
    EXPECT_EQ(title, "Internal Trip Configuration");
}

TEST_F(TableWindow, OffsetMenuSwitchesThePairOfColumns)
{
    // Kind 1 on the VSet column builds the context menu named offsCtxMenu.
    window->handleSelectOffsetSettingModality(QPoint(10, 10), column("VSet"), 1);
    auto *menu = window->findChild<QMenu *>("offsCtxMenu");
    ASSERT_NE(menu, nullptr);
    QAction *offset = nullptr;
    for (QAction *a : menu->actions())
        if (a->text() == "Offset")
            offset = a;
    ASSERT_NE(offset, nullptr);
    EXPECT_FALSE(offset->isChecked());
    // Triggering Offset turns on the V pair only.
    offset->trigger();
    EXPECT_TRUE(table->property("Offset_V").toBool());
    EXPECT_FALSE(table->property("Offset_I").toBool());
    menu->close();
    window->handleSelectOffsetSettingModality(QPoint(10, 10), column("VSet"), 7); // unknown kind: no menu
    // Flushing deferred deletes removes the first menu if it was scheduled for deletion, so
    // findChild sees only what the kind 7 call made.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window->findChild<QMenu *>("offsCtxMenu"), nullptr);
}

TEST_F(TableWindow, BoardPulledWhileEditingWritesNothing)
{
    // Installed before the click so the editor that the click opens is recorded.
    RemovalRouting mw(window.get());
    clickCell(1, "VSet");
    ASSERT_TRUE(vt::waitFor([&] { return openEditor() != nullptr; }));
    vt::type("42", table);
    // Board 0 now has no channels in the fake system; the live change reports one removal, which
    // closes the open editor.
    fakehv::system(h).crate[0].channelCount = 0;
    fakehv::system(h).crate[0].channels.clear();
    KORUHVConfig::KORUHVConfigChangeBoardsLive(h, tree.get());
    EXPECT_EQ(mw.removals, 1);
    KORUHVUpdateSubWindowLive(window.get(), false, tree.get(), {});
    // Gives a late commit time to arrive before the writes are counted.
    QTest::qWait(30);
    EXPECT_EQ(writes(), 0u);
    // Only the second board's two rows remain.
    EXPECT_EQ(table->rowCount(), 2);
}

TEST(MinimalView, WithoutKnownColumnsShowsTheFirstThree)
{
    fakehv::reset();
    fakehv::System sys;
    fakehv::Channel &ch = sys.addBoard(0, 1).channels[0];
    for (const char *name : {"Alpha", "Beta", "Gamma", "Delta"})
        ch.params.push_back({name, vt::fakeParam(0, Raw::f32(1))});
    const int h = fakehv::addSystem(sys);
    std::unique_ptr<KORUHVNode> tree(vt::buildTree(h, 4)); // a type without the "Name" column
    std::unique_ptr<QSubWindow> w(KORUHVCreateSubWindow(nullptr, nullptr, 0, false, tree.get(), "x", {}));
    QCustomTableWidget *t = w->getTableWidget();
    ASSERT_EQ(t->columnCount(), 4);
    w->setViewTableMode("Minimal");
    std::vector<bool> hidden;
    for (int c = 0; c < 4; ++c)
        hidden.push_back(t->isColumnHidden(c));
    EXPECT_EQ(hidden, (std::vector<bool>{false, false, false, true}));
    w->setViewTableMode("minimal"); // already Minimal: nothing changes
    EXPECT_EQ(w->getViewMode(), 1);
}

TEST(CustomView, MirrorsAndAlarmRowOfTheMirror)
{
    fakehv::reset();
    fakehv::System sys;
    fillChannel(sys.addBoard(0, 2).channels[0], 1.0f, 3000.0f, false);
    fillChannel(sys.crate[0].channels[1], 2.0f, 3000.0f, false);
    const int h = fakehv::addSystem(sys);
    std::unique_ptr<KORUHVNode> tree(vt::buildTree(h, 2));
    // Each channel of the board and every one of its parameters is enabled for the custom view.
    for (KORUHVNode *ch : tree->getChildren()[0]->getChildren()) {
        ch->setEnabledInCustomView(true);
        for (KORUHVNode *p : ch->getParameters())
            p->setEnabledInCustomView(true);
    }
    // A group node holding the tree serves as the custom view's root.
    auto root = std::make_unique<KORUHVNode>();
    root->KORUHVPrepareNode("customView", NODE_GROUP, -1, -1, "", "", "");
    root->addChildNode(tree.get());
    std::unique_ptr<QSubWindow> w(
        KORUHVCreateSubWindow(nullptr, nullptr, 4, true, root.get(), "CustomView", {}));
    QCustomTableWidget *t = w->getTableWidget();
    ASSERT_EQ(t->rowCount(), 2);
    EXPECT_EQ(w->getViewModeCombo(), nullptr);
    EXPECT_EQ(t->verticalHeaderItem(1)->text(), "(crate1)00.001");
    KORUHVNode *status = vt::param(vt::channel(tree.get(), 0, 1), "Status");
    // In the custom view the table holds the Status node's mirror, not the node itself.
    EXPECT_EQ(status->getMirrorNode()->tableWidget(), t);
    w->setRowColorForStatusAlarm(false, status);
    int statusCol = -1;
    for (int c = 0; c < t->columnCount(); ++c)
        if (t->horizontalHeaderItem(c)->text() == "Status")
            statusCol = c;
    // Row 1, the mirror's row, is painted red in its Status cell.
    EXPECT_EQ(t->item(1, statusCol)->background().color(), QColor(238, 0, 0));
    w.reset();
    // Once the window is destroyed, the mirror is detached from the table and still reachable
    // through its node.
    EXPECT_EQ(status->getMirrorNode()->tableWidget(), nullptr) << "taken out, not deleted";
}

} // namespace
