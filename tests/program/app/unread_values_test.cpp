/* A value the device refused to read while the tree was built is shown in
 * every place as not live (grey, never bold) with a tool tip that says it
 * could not be read, never as a plain 0 like a real one; the next good
 * value (an event) ends the look. The fields of the same kind whose read
 * succeeded look live throughout. */
#include "KORUHVMirrorNode.h"
#include "KORUHVNode.h"
#include "KORUHVTipLook.h"
#include "KORUHVWidgetItem.h"
#include "ProgramStartup.h"
#include "QBoardInformations.h"
#include "QCustomTableWidget.h"
#include "QSubWindow.h"
#include "QSystemInformations.h"
#include "SystemPanelLayout.h"
#include "modal_answer.h"
#include "qt_gtest_print.h"
#include "shell_fixture.h"

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QHash>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolTip>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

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
    /* Read-only words, shown bold when live, of each kind of number (the
     * rack's "Uptime" is a 32-bit word, its "ACVolt" a 16-bit one). */
    s.props.push_back({"Uptime", {fakehv::SYSPROP_U32, 0, Raw::u32(3600)}});
    s.props.push_back({"Count32", {fakehv::SYSPROP_U32, 0, Raw::u32(7)}});
    s.findProp("Uptime")->getCode = kRefused;
    s.props.push_back({"ACVolt", {fakehv::SYSPROP_U16, 0, Raw::u16(231)}});
    s.props.push_back({"Temp", {fakehv::SYSPROP_U16, 0, Raw::u16(31)}});
    s.findProp("ACVolt")->getCode = kRefused;
    s.props.push_back({"PwLoad", {fakehv::SYSPROP_FLOAT, 0, Raw::f32(0.5f)}});
    s.props.push_back({"ACAmp", {fakehv::SYSPROP_FLOAT, 0, Raw::f32(2.f)}});
    s.findProp("PwLoad")->getCode = kRefused;
    /* The output status word, which feeds the panel's lamps: all set. */
    s.props.push_back({"FrontPanOut", {fakehv::SYSPROP_U16, 0, Raw::u16(0x1F)}});
    s.findProp("FrontPanOut")->getCode = kRefused;
    return s;
}

class UnreadValues : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        ASSERT_EQ(
            connect(QStringLiteral("10.0.0.1"), QStringLiteral("Crate"), crateWithRefusedReads(), systemType),
            0);
        sys = window->getSysInterfaceVector()[0];
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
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
    /* The values as the window takes each event value (the rack's stream
     * is its own connection's, not one the test can open beside it). */
    void take(const std::vector<EventRecord> &events)
    {
        for (const EventRecord &e : events)
            window->handleUpdateValueAndWidget(sys, e.board, e.channel, QString::fromLatin1(e.name), e.value,
                                               false, false, sys->getSerial());
        QCoreApplication::processEvents();
    }

    QSystemInterface *sys = nullptr;
    int systemType = KORUHV_SYSTYPE_HX4400;
};

/* The same refused reads on a crate and on the rack, whose panels differ. */
class UnreadValuesOf : public UnreadValues, public ::testing::WithParamInterface<int> {
protected:
    /* In the program's own look: its style sheet restyles every field. */
    void SetUp() override
    {
        systemType = GetParam();
        qApp->setStyleSheet(KORUHVReadStyleSheet(QStringLiteral(":/Resources/stylesheet-3.qss")));
        UnreadValues::SetUp();
    }
    void TearDown() override
    {
        UnreadValues::TearDown();
        qApp->setStyleSheet(QString());
    }
};

/* One place on screen: whether it looks live, its tool tip and what a
 * screen reader is told of it (its accessible name and description). */
struct Place {
    const char *what;
    std::function<bool()> looksLive;
    std::function<QString()> tip;
    std::function<QString()> spoken;
    std::function<QString()> shown; /* the value's text: none for one never read */
    std::function<QString()> look;  /* a field's weight and sheet: none for a cell */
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
            [table, cell] {
                /* What the cell draws and what its editor starts from. */
                const QModelIndex at = table->model()->index(table->row(cell), table->column(cell));
                return at.data(Qt::DisplayRole).toString() + at.data(Qt::EditRole).toString();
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
            [item] { return item->getValueFieldWidget()->property("text").toString(); },
            [item] {
                /* A number field's text is drawn by its line inside. */
                const QWidget *w = item->getValueFieldWidget();
                const QWidget *drawn = w->findChild<QLineEdit *>();
                return QStringLiteral("weight %1, text drawn in weight %2, sheet \"%3\"")
                    .arg(w->font().weight())
                    .arg((drawn ? drawn : w)->font().weight())
                    .arg(w->styleSheet());
            }};
}

const QString unreadTip = QStringLiteral("could not be read");

} // namespace

TEST_P(UnreadValuesOf, ARefusedFirstReadLooksNotLiveEverywhereUntilAGoodValue)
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
    for (const char *name : {"Uptime", "Count32", "ACVolt", "Temp", "PwLoad", "ACAmp"})
        ASSERT_TRUE(systemField(name)) << name;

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
        {field("system panel, read-only 32-bit word", systemField("Uptime")),
         field("system panel, read-only 32-bit word", systemField("Count32"))},
        {field("system panel, read-only 16-bit word", systemField("ACVolt")),
         field("system panel, read-only 16-bit word", systemField("Temp"))},
        {field("system panel, read-only number", systemField("PwLoad")),
         field("system panel, read-only number", systemField("ACAmp"))},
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
    take({fakehv::valueEvent(0, 0, 0, "VMon", Raw::f32(0.f)),
          fakehv::valueEvent(0, 0, -1, "HVMax", Raw::f32(3000.f)),
          fakehv::valueEvent(0, -1, -1, "Timeout", Raw::u16(60)),
          fakehv::valueEvent(0, -1, -1, "Uptime", Raw::u32(3600)),
          fakehv::valueEvent(0, -1, -1, "ACVolt", Raw::u16(231)),
          fakehv::valueEvent(0, -1, -1, "PwLoad", Raw::f32(0.5f))});
    for (const char *name : {"Timeout", "Uptime", "ACVolt", "PwLoad"})
        ASSERT_EQ(systemField(name)->getReferenceNode()->getNodeValue().KORUHVGetQuality(), QUALITY_GOOD)
            << name;
    ASSERT_EQ(badV->getNodeValue().KORUHVGetQuality(), QUALITY_GOOD);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.unread.what);
        EXPECT_TRUE(c.unread.looksLive()) << "a good value ends the look";
        if (c.unread.look) {
            EXPECT_EQ(c.unread.look(), c.read.look()) << "the live look of its kind of field";
        }
        if (c.unread.shown) {
            EXPECT_FALSE(c.unread.shown().isEmpty()) << "and is shown";
        }
        EXPECT_FALSE(c.unread.tip().contains(unreadTip)) << c.unread.tip().toStdString();
        EXPECT_FALSE(c.unread.spoken().contains(unreadTip)) << c.unread.spoken().toStdString();
    }
    EXPECT_TRUE(fakehv::callsOf("KORUHV_SetChParam").empty() &&
                fakehv::callsOf("KORUHV_SetBdParam").empty() && fakehv::callsOf("KORUHV_SetSysProp").empty())
        << "the look writes nothing";
}

INSTANTIATE_TEST_SUITE_P(Systems, UnreadValuesOf,
                         ::testing::Values(KORUHV_SYSTYPE_HX4400, KORUHV_SYSTYPE_P8080),
                         [](const ::testing::TestParamInfo<int> &i) {
                             return i.param == KORUHV_SYSTYPE_P8080 ? std::string("rack")
                                                                    : std::string("crate");
                         });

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

namespace {
/* The tip shown now: whether it is drawn on an opaque ground with its text
 * standing out from it (a transparent tip window shows as a black box where
 * no compositor fills it in). */
bool tipReadable(QString *what)
{
    QWidget *tip = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->inherits("QTipLabel") && w->isVisible())
            tip = w;
    if (!tip) {
        *what = QStringLiteral("no tip shown");
        return false;
    }
    const QImage shot = tip->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            ++counts[shot.pixel(x, y)];
    QRgb ground = 0;
    for (auto i = counts.cbegin(); i != counts.cend(); ++i)
        if (i.value() > counts.value(ground))
            ground = i.key();
    int standOut = 0;
    for (auto i = counts.cbegin(); i != counts.cend(); ++i)
        if (qAlpha(i.key()) == 255 && std::abs(qGray(i.key()) - qGray(ground)) > 100)
            standOut += i.value();
    *what = QStringLiteral("ground %1, alpha %2; %3 pixels stand out")
                .arg(QColor::fromRgba(ground).name())
                .arg(qAlpha(ground))
                .arg(standOut);
    return qAlpha(ground) == 255 && standOut > 20;
}
} // namespace

/* The tips of the values not read (a board panel's field, a table's cell, a
 * system panel's field) are drawn readable whatever sheet the panel or view
 * they lie in sets, as the program starts them. */
TEST_F(UnreadValues, TheirTipsAreReadableOverEveryPanel)
{
    KORUHVReadableToolTips();
    QCustomTableWidget *table = sys->getSystemSubwinWidget()->getTableWidget();
    KORUHVNode *badV = channelParam(0, "VMon");
    ASSERT_TRUE(table && badV && boardField(sys, "HVMax") && systemField("Timeout"));
    struct Case {
        const char *what;
        std::function<std::pair<QWidget *, QPoint>()> where; /* the widget asked, and where */
    };
    const Case cases[] = {
        {"board panel field",
         [&] {
             QWidget *f = boardField(sys, "HVMax");
             return std::make_pair(f, f->rect().center());
         }},
        {"channel table cell",
         [&] {
             table->scrollToItem(badV);
             return std::make_pair(table->viewport(), table->visualItemRect(badV).center());
         }},
        {"system panel field",
         [&] {
             QWidget *f = systemField("Timeout");
             return std::make_pair(f, f->rect().center());
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QToolTip::hideText();
        QCoreApplication::processEvents();
        const auto [widget, at] = c.where();
        ASSERT_TRUE(widget->isVisible()) << "the premise: shown";
        /* As a pause of the mouse over it asks. */
        QHelpEvent ask(QEvent::ToolTip, at, widget->mapToGlobal(at));
        QCoreApplication::sendEvent(widget, &ask);
        ASSERT_TRUE(waitUntil([] { return QToolTip::isVisible(); }, 10000)) << "a tip is shown";
        QCoreApplication::processEvents();
        QString what;
        EXPECT_TRUE(tipReadable(&what)) << what.toStdString();
    }
    QToolTip::hideText();
}

/* A status word refused at the connection and given when TECH INFO is opened
 * again: the word read then reaches every view of it, the panel's own lamps
 * as well as the dialog, before any event brings it. */
TEST_F(UnreadValues, AWordReadAgainAsTechInfoOpensTurnsThePanelsLampsLive)
{
    QSystemInformations *panel = sys->getSystemInfoWidget();
    ASSERT_TRUE(panel && panel->chOnLed && panel->tripLed);
    QPushButton *techInfo = panel->commandButton(syspanel::Cmd::TechInfo);
    ASSERT_TRUE(techInfo && techInfo->isVisible());
    const auto lampLive = [](QLabel *lamp) {
        return lamp->isEnabled() && lamp->toolTip() != KORUHVNode::unreadValueTip();
    };
    for (QLabel *lamp : {panel->chOnLed, panel->tripLed})
        ASSERT_FALSE(lampLive(lamp)) << "the premise: the word was not read at the connection";

    fakehv::system(sys->getSystemHandle()).findProp("FrontPanOut")->getCode = 0;
    bool dialogShowsIt = false;
    auto reached = koru_test::answerNextModal<QDialog>(
        [&](QDialog *d) { dialogShowsIt = d->inherits("QTechInfoDialog"); }, koru_test::kHangGuardMs,
        koru_test::AfterAnswer::Close);
    techInfo->click();
    ASSERT_TRUE(*reached);
    EXPECT_TRUE(dialogShowsIt);
    for (QLabel *lamp : {panel->chOnLed, panel->tripLed}) {
        EXPECT_TRUE(lampLive(lamp)) << lamp->toolTip().toStdString();
        EXPECT_EQ(lamp->property("lamp").toString(),
                  syspanel::lampPicture(lamp == panel->chOnLed ? syspanel::Lamp::On : syspanel::Lamp::Err))
            << "the device's word";
    }
}
