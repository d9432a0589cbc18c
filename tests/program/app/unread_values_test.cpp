/* A value the device refused to read while the tree was built is shown in
 * every place as not live (grey, never bold) with a tool tip that says it
 * could not be read, never as a plain 0 like a real one; the next good
 * value (an event) ends the look. The fields of the same kind whose read
 * succeeded look live throughout. */
#include "KORUHVMirrorNode.h"
#include "KORUHVNode.h"
#include "KORUHVWidgetItem.h"
#include "QBoardInformations.h"
#include "QCustomTableWidget.h"
#include "QSubWindow.h"
#include "qt_gtest_print.h"
#include "shell_fixture.h"

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QTest>

#include <functional>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using fakehv::Raw;

constexpr int kRefused = 5; /* any error code of the device's read */

/* The shell's crate, with one refused read of each kind: channel 0's VMon,
 * the board's HVMax, the system's Timeout. */
fakehv::System crateWithRefusedReads()
{
    fakehv::System s = ShellTest::crate(16, 2);
    fakehv::Board &b = s.crate[0];
    b.params.push_back({"VLim", {0, 2, Raw::f32(1000.f)}});
    /* A board command (as a register board's "Kill"): written only; the
     * library never reads it. */
    b.params.push_back({"Kill", {0, 1, Raw::f32(0.f)}});
    b.find("Kill")->getCode = kRefused;
    b.find("HVMax")->getCode = kRefused;
    b.channels[0].find("VMon")->getCode = kRefused;
    s.props.push_back({"Timeout", {fakehv::SYSPROP_U16, 2, Raw::u16(60)}});
    s.props.push_back({"Retries", {fakehv::SYSPROP_U16, 2, Raw::u16(3)}});
    s.findProp("Timeout")->getCode = kRefused;
    return s;
}

class UnreadValues : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        ASSERT_EQ(connect(QStringLiteral("10.0.0.1"), QStringLiteral("Crate"), crateWithRefusedReads()), 0);
        sys = window->getSysInterfaceVector()[0];
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    void TearDown() override
    {
        ShellTest::TearDown();
        for (int p : peers)
            ::close(p);
    }

    /* The custom view of both channels' parameters and the board's. */
    QSystemInterface *customView()
    {
        for (KORUHVNode *b : sys->getSystemNode()->getChildren()) {
            for (KORUHVNode *p : b->getParameters())
                p->setEnabledInCustomView(true);
            for (KORUHVNode *ch : b->getChildren())
                for (KORUHVNode *p : ch->getParameters())
                    p->setEnabledInCustomView(true);
        }
        window->customViewCreationDialogCallback();
        return window->getSysInterfaceVector().value(window->hasCustomView());
    }
    KORUHVNode *channelParam(int ch, const char *name) const
    {
        KORUHVNode *board = sys->getSystemNode()->getChildren().value(0);
        KORUHVNode *channel = board ? board->channelNumbered(ch) : nullptr;
        if (channel)
            for (KORUHVNode *p : channel->getParameters())
                if (p->hasNodeName(QLatin1String(name)))
                    return p;
        return nullptr;
    }
    KORUHVWidgetItem *boardField(QSystemInterface *page, const char *name) const
    {
        const QString objectName =
            QStringLiteral("%0:0:%1").arg(sys->getSystemHandle()).arg(QLatin1String(name));
        return page->getBoardInfoWidget()->getInternalWidget()->findChild<KORUHVWidgetItem *>(objectName);
    }
    KORUHVWidgetItem *systemField(const char *name) const
    {
        return sys->getSystemInfoWidget()->findChild<KORUHVWidgetItem *>(QLatin1String(name));
    }
    void deliver(const std::vector<EventRecord> &events, const std::function<bool()> &arrived)
    {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        peers.push_back(sv[1]);
        fakehv::queueEvents(sv[0], events);
        ASSERT_TRUE(sys->startEventReader(sv[0]));
        ASSERT_TRUE(waitUntil(arrived, 60000));
        QCoreApplication::processEvents();
    }

    QSystemInterface *sys = nullptr;
    std::vector<int> peers;
};

/* One place on screen: whether it looks live, its tool tip and what a
 * screen reader is told of it (its accessible name and description). */
struct Place {
    const char *what;
    std::function<bool()> looksLive;
    std::function<QString()> tip;
    std::function<QString()> spoken;
    std::function<QString()> shown; /* a field's value text: none for one never read */
};

Place tableCell(const char *what, QCustomTableWidget *table, QTableWidgetItem *cell)
{
    return {what,
            [table, cell] { return table->cellLooksLive(cell); },
            [table, cell] {
                return table->model()
                    ->index(table->row(cell), table->column(cell))
                    .data(Qt::ToolTipRole)
                    .toString();
            },
            [table, cell] {
                QAccessibleInterface *view = QAccessible::queryAccessibleInterface(table);
                QAccessibleTableInterface *cells = view ? view->tableInterface() : nullptr;
                QAccessibleInterface *one =
                    cells ? cells->cellAt(table->row(cell), table->column(cell)) : nullptr;
                return one ? one->text(QAccessible::Name) + QLatin1Char('|') +
                                 one->text(QAccessible::Description)
                           : QStringLiteral("(no accessible cell)");
            },
            {}};
}

Place field(const char *what, KORUHVWidgetItem *item)
{
    return {what,
            [item] {
                /* The stale look: the grey text rule of a field not live. */
                return item->isEnabled() &&
                       !item->getValueFieldWidget()->styleSheet().contains(QLatin1String("#8c8c8c"));
            },
            [item] { return item->toolTip(); },
            [item] {
                QWidget *w = item->getValueFieldWidget();
                QAccessibleInterface *one = QAccessible::queryAccessibleInterface(w);
                return one ? one->text(QAccessible::Name) + QLatin1Char('|') +
                                 one->text(QAccessible::Description)
                           : QStringLiteral("(no accessible field)");
            },
            [item] { return item->getValueFieldWidget()->property("text").toString(); }};
}

const QString unreadTip = QStringLiteral("could not be read");

} // namespace

TEST_F(UnreadValues, ARefusedFirstReadLooksNotLiveEverywhereUntilAGoodValue)
{
    QSystemInterface *custom = customView();
    ASSERT_TRUE(custom && custom->getSystemSubwinWidget() && custom->getBoardInfoWidget());
    QCustomTableWidget *table = sys->getSystemSubwinWidget()->getTableWidget();
    QCustomTableWidget *mirrorTable = custom->getSystemSubwinWidget()->getTableWidget();
    ASSERT_TRUE(table && mirrorTable);
    KORUHVNode *badV = channelParam(0, "VMon");
    KORUHVNode *goodV = channelParam(1, "VMon");
    ASSERT_TRUE(badV && goodV && badV->getMirrorNode() && goodV->getMirrorNode());
    ASSERT_EQ(badV->getNodeValue().KORUHVGetQuality(), QUALITY_READ_FAILED) << "the premise: the read failed";
    ASSERT_EQ(goodV->getNodeValue().KORUHVGetQuality(), QUALITY_GOOD);
    ASSERT_EQ(mirrorTable->row(badV->getMirrorNode()) >= 0, true) << "the custom view shows the mirror";
    for (const char *name : {"HVMax", "VLim"})
        ASSERT_TRUE(boardField(sys, name) && boardField(custom, name)) << name;
    ASSERT_TRUE(systemField("Timeout") && systemField("Retries"));

    struct Case {
        Place unread; /* the refused value */
        Place read;   /* the same kind of place, read well */
    };
    const Case cases[] = {
        {tableCell("channel table", table, badV), tableCell("channel table", table, goodV)},
        {tableCell("custom view mirror", mirrorTable, badV->getMirrorNode()),
         tableCell("custom view mirror", mirrorTable, goodV->getMirrorNode())},
        {field("board panel", boardField(sys, "HVMax")), field("board panel", boardField(sys, "VLim"))},
        {field("custom view board panel", boardField(custom, "HVMax")),
         field("custom view board panel", boardField(custom, "VLim"))},
        {field("system panel", systemField("Timeout")), field("system panel", systemField("Retries"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.unread.what);
        EXPECT_FALSE(c.unread.looksLive()) << "a value never read looks like no live one";
        EXPECT_TRUE(c.unread.tip().contains(unreadTip)) << c.unread.tip().toStdString();
        EXPECT_TRUE(c.unread.spoken().contains(unreadTip))
            << "a screen reader is told the warning: " << c.unread.spoken().toStdString();
        if (c.unread.shown) {
            EXPECT_TRUE(c.unread.shown().isEmpty())
                << "no value for one never read: " << c.unread.shown().toStdString();
            EXPECT_FALSE(c.read.shown().isEmpty()) << "a value read is shown";
        }
        EXPECT_TRUE(c.read.looksLive()) << "a value read looks live";
        EXPECT_FALSE(c.read.tip().contains(unreadTip)) << c.read.tip().toStdString();
        EXPECT_FALSE(c.read.spoken().contains(unreadTip)) << c.read.spoken().toStdString();
    }

    // The device's values come: every place looks live again.
    deliver({fakehv::valueEvent(0, 0, 0, "VMon", Raw::f32(0.f)),
             fakehv::valueEvent(0, 0, -1, "HVMax", Raw::f32(3000.f)),
             fakehv::valueEvent(0, -1, -1, "Timeout", Raw::u16(60))},
            [&] {
                return badV->getNodeValue().KORUHVGetQuality() == QUALITY_GOOD &&
                       boardField(sys, "HVMax")->getReferenceNode()->getNodeValue().KORUHVGetQuality() ==
                           QUALITY_GOOD &&
                       systemField("Timeout")->getReferenceNode()->getNodeValue().KORUHVGetQuality() ==
                           QUALITY_GOOD;
            });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.unread.what);
        EXPECT_TRUE(c.unread.looksLive()) << "a good value ends the look";
        if (c.unread.shown)
            EXPECT_FALSE(c.unread.shown().isEmpty()) << "and is shown";
        EXPECT_FALSE(c.unread.tip().contains(unreadTip)) << c.unread.tip().toStdString();
        EXPECT_FALSE(c.unread.spoken().contains(unreadTip)) << c.unread.spoken().toStdString();
    }
    EXPECT_TRUE(fakehv::callsOf("KORUHV_SetChParam").empty() &&
                fakehv::callsOf("KORUHV_SetBdParam").empty() && fakehv::callsOf("KORUHV_SetSysProp").empty())
        << "the look writes nothing";
}

/* A board command stands in the board panels with no value, not a plain 0
 * in the live look: before a write, after one, and after leaving its field;
 * a command typed again is sent again. */
TEST_F(UnreadValues, ACommandFieldShowsNoValue)
{
    QSystemInterface *custom = customView();
    ASSERT_TRUE(custom && custom->getBoardInfoWidget());
    int sent = 0;
    for (QSystemInterface *page : {sys, custom}) {
        KORUHVWidgetItem *kill = boardField(page, "Kill");
        ASSERT_TRUE(kill && boardField(page, "VLim"));
        SCOPED_TRACE(page == sys ? "board panel" : "custom view board panel");
        auto *spin = qobject_cast<QAbstractSpinBox *>(kill->getValueFieldWidget());
        ASSERT_TRUE(spin);
        EXPECT_EQ(spin->text(), QString()) << "no value before a write";
        EXPECT_TRUE(kill->toolTip().contains(QLatin1String("is a command"))) << kill->toolTip().toStdString();
        EXPECT_FALSE(kill->toolTip().contains(unreadTip)) << "a command is not a failed read";
        QWidget *other = boardField(page, "VLim")->getValueFieldWidget();
        for (int round = 0; round < 2; ++round) {
            spin->setFocus();
            ASSERT_TRUE(waitUntil([&] { return kill->hasFocus(); }));
            QTest::keyClicks(spin, QStringLiteral("1"));
            QTest::keyClick(spin, Qt::Key_Return);
            ASSERT_EQ(fakehv::callsOf("KORUHV_SetBdParam").size(), size_t(++sent)) << "sent, round " << round;
            EXPECT_EQ(spin->text(), QString()) << "no value after a write, round " << round;
            other->setFocus();
            ASSERT_TRUE(waitUntil([&] { return other->hasFocus(); }));
            QCoreApplication::processEvents();
            EXPECT_EQ(spin->text(), QString()) << "no value after leaving the field, round " << round;
        }
        EXPECT_EQ(fakehv::callsOf("KORUHV_SetBdParam").size(), size_t(sent)) << "leaving writes nothing";
    }
}
