// A value typed into a table cell of a text unit, ended by Return, shows at
// once as the number the unit got, not as typed: the L2290 sends set values
// with one decimal while it reports two, so 1.23 reaches it as 1.2. Against
// the real wrapper and the unit simulator on loopback.
#include "modules/l2290_backend.h"
#include "modules/l2290_sim.h"
#include "modules/text_engine.h"

#include "KORUHVWrapper.h"
#include "views_support.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

class WrittenBackOverUnit : public vt::TableWindowTest {
protected:
    void SetUp() override
    {
        koruhv::TextTiming t;
        t.rowPauseMs = 0;
        t.tcpSettleMs = 0;
        koruhv::Text_SetTimingForTests(t);
        korusim::L2290Module m = korusim::L2290Module::make(0);
        m.limits.vdec = 2;
        sim = std::make_unique<korusim::L2290Sim>(std::vector<korusim::L2290Module>{m});
        ASSERT_TRUE(sim->startTcp("127.0.0.2", 0)) << sim->error();
        koruhv::L2290_SetTcpPortForTests(sim->port());
        char address[] = "127.0.0.2";
        int handle = -1;
        ASSERT_EQ(KORUHV_InitSystem(6, 0, address, "", "", &handle), 0);
        showWindow(handle, {1400, 400}, 6, "unit1");
    }
    void TearDown() override
    {
        window.reset();
        tree.reset();
        if (h >= 0)
            KORUHV_DeinitSystem(h);
        if (sim)
            sim->stop();
        koruhv::L2290_SetTcpPortForTests(0);
        koruhv::Text_SetTimingForTests(koruhv::TextTiming{});
        vt::TableWindowTest::TearDown();
    }

    std::unique_ptr<korusim::L2290Sim> sim;
};

TEST_F(WrittenBackOverUnit, TheCellShowsTheUnitsValueRightAfterReturn)
{
    const int vset = column("VSet");
    ASSERT_GE(vset, 0);
    QTableWidgetItem *cell = table->item(0, vset);
    KORUHVNode *node = QCustomTableWidget::cellNode(cell);
    ASSERT_TRUE(node);
    const struct Step {
        const char *typed, *wire, *shows;
    } steps[] = {
        {"1.23", "001.2", "1.20 V"},
        {"1.23", "001.2", "1.20 V"}, // the node already held the unit's 1.2
        {"1.27", "001.3", "1.30 V"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.typed);
        table->setCurrentCell(0, vset);
        table->editItem(cell);
        ASSERT_TRUE(vt::waitFor([&] { return openEditor() != nullptr; }));
        sim->clearLog();
        vt::type(QString::fromLatin1(s.typed), table);
        vt::key(Qt::Key_Return, table);
        ASSERT_TRUE(vt::waitFor([&] { return openEditor() == nullptr; }));
        const auto sets = sim->lines("CMD:SET");
        ASSERT_EQ(sets.size(), 1u);
        EXPECT_EQ(sets[0].substr(sets[0].find("VAL:") + 4), s.wire);
        /* Still the current cell, no poll between: what it shows now. */
        EXPECT_EQ(table->currentRow(), 0);
        EXPECT_EQ(table->currentColumn(), vset);
        EXPECT_EQ(cell->data(Qt::DisplayRole).toString().simplified(), QString::fromLatin1(s.shows));
        EXPECT_EQ(node->getNodeValue().KORUHVGetQuality(), QUALITY_GOOD);
    }
}

} // namespace
