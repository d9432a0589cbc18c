// The system panel over the simulators through the real wrapper: the crate
// (kill, clear alarm, a refused command, flag writes), the rack supply
// (global on/off, 48 V, HV recovery and reset bits) and the L2290 module
// (kill switches every channel off, clear alarm clears the module or says
// that it did not).
#include "system_sim_fixture.h"

#include "modules/l2290_backend.h"
#include "modules/l2290_sim.h"
#include "modules/text_engine.h"

#include "KORUHVNode.h"
#include "KORUHVPanelUpdaters.h"
#include "KORUHVUtils.h"
#include "KORUHVWidgetItem.h"
#include "QSystemInformations.h"
#include "QSystemInterface.h"
#include "panel_support.h"
#include "qt_gtest_print.h"
#include "wait_progress.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>

using namespace paneltest;
using syspanel::Cmd;

namespace {

void click(QWidget *w)
{
    QTest::mouseClick(w, Qt::LeftButton);
}

KORUHVNode *paramOf(KORUHVNode *root, const QString &name)
{
    for (KORUHVNode *p : root->getParameters())
        if (p->getNodeName() == name)
            return p;
    return nullptr;
}

// The property read again from the device, as an event would give it.
void reread(int handle, KORUHVNode *p)
{
    p->setNodeValue(
        KORUHVUtils::KORUHVGetSystemPropertyChanged(handle, p->getNodeName(), p->getParWrapperType()));
}

using StatusLamps = std::array<syspanel::Lamp, 5>; // Channel ON, OVV, UNV, OVC, Trip

StatusLamps lampsOf(QSystemInformations *panel)
{
    StatusLamps shown{};
    const QLabel *lamps[5] = {panel->chOnLed, panel->ovvLed, panel->unvLed, panel->ovcLed, panel->tripLed};
    for (int i = 0; i < 5; ++i)
        for (syspanel::Lamp l : {syspanel::Lamp::On, syspanel::Lamp::Off, syspanel::Lamp::Err})
            if (showsLamp(lamps[i], l))
                shown[size_t(i)] = l;
    return shown;
}

// The panel of a system opened over a simulator, shown.
class PanelOverSim : public systest::SimSystemTest {
protected:
    void openPanel(int systemType, const char *address, unsigned short slots, const char *user = "admin",
                   const char *password = "admin")
    {
        ASSERT_NO_FATAL_FAILURE(open(systemType, address, user, password));
        const QString a = QString::fromLatin1(address);
        host = std::make_unique<PanelHost>(systemType, 0, a, buildTree(handle, systemType, 0, a, slots));
        host->panel->show();
    }
    void TearDown() override
    {
        host.reset();
        SimSystemTest::TearDown();
    }
    QSystemInformations *panel() { return host->panel; }

    std::unique_ptr<PanelHost> host;
};

// ------------------------------------------------------------------ crate

class PanelOverCrate : public PanelOverSim {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startCrate("127.0.0.2"));
        ASSERT_NO_FATAL_FAILURE(openPanel(2, "127.0.0.2", 4));
        crate->clearRequests();
    }
};

TEST_F(PanelOverCrate, KillAndClearAlarmReachTheCrateOnlyAfterYes)
{
    {
        ModalAnswerer answers;
        answers.thenButton(QMessageBox::No);
        answers.thenButton(QMessageBox::No);
        click(panel()->commandButton(Cmd::Kill));
        click(panel()->commandButton(Cmd::ClearAlarm));
        EXPECT_EQ(answers.seen().size(), 2u);
    }
    EXPECT_TRUE(crate->requestsFor("KILL_1").empty());
    EXPECT_TRUE(crate->requestsFor("CLRALARM_1").empty());
    {
        ModalAnswerer answers;
        answers.thenButton(QMessageBox::Yes);
        answers.thenButton(QMessageBox::Yes);
        click(panel()->commandButton(Cmd::Kill));
        click(panel()->commandButton(Cmd::ClearAlarm));
        EXPECT_EQ(answers.seen().size(), 2u) << "no failure box";
    }
    EXPECT_FALSE(crate->requestsFor("KILL_1").empty());
    EXPECT_FALSE(crate->requestsFor("CLRALARM_1").empty());
    EXPECT_TRUE(crate->protocolErrors().empty());
}

TEST_F(PanelOverCrate, RefusedCommandShowsTheBox)
{
    // The crate's kill has two halves; the second one's status counts.
    korusim::CrateFault fault;
    fault.keyword = "KILL_2";
    fault.count = -1;
    crate->addFault(fault);
    ModalAnswerer answers;
    answers.thenButton(QMessageBox::Yes);
    answers.thenButton(QMessageBox::Ok);
    click(panel()->commandButton(Cmd::Kill));
    ASSERT_EQ(answers.seen().size(), 2u);
    EXPECT_EQ(answers.seen()[1].title, QStringLiteral("LUMO2020"));
    EXPECT_TRUE(answers.seen()[1].text.contains(QLatin1String("\"Kill\"")));
}

void checkBoxesAndOk(QWidget *dialog, std::initializer_list<int> boxes)
{
    for (int i : boxes) {
        auto *b = dialog->findChild<QCheckBox *>(QStringLiteral("checkBox%1").arg(i));
        QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(5, b->height() / 2));
    }
    dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
}

TEST_F(PanelOverCrate, FlagWritesArriveAsSent)
{
    ModalAnswerer answers;
    answers.then([](QWidget *w) { checkBoxesAndOk(w, {0, 2}); });
    answers.then([](QWidget *w) { checkBoxesAndOk(w, {3}); });
    click(panel()->commandButton(Cmd::GenSignCfg));
    click(panel()->commandButton(Cmd::ResetFlagCfg));
    ASSERT_EQ(answers.seen().size(), 2u);
    EXPECT_EQ(crate->sysProp("GenSignCfg"), std::string(1, char(0x05)));
    EXPECT_EQ(crate->sysProp("ResFlagCfg"), std::string(1, char(0x08)));
    ASSERT_EQ(crate->requestsFor("SETGENCFG").size(), 1u);
    KORUHVNode *gen = paramOf(host->iface->getSystemNode(), QStringLiteral("GenSignCfg"));
    EXPECT_EQ(gen->getNodeValue().KORUHVGetValue().toInt(), 5);
    EXPECT_EQ(gen->getNodeValue().KORUHVGetQuality(), QUALITY_GOOD);
    EXPECT_TRUE(crate->protocolErrors().empty());
}

TEST_F(PanelOverCrate, RefusedFlagWriteRestoresTheNode)
{
    korusim::CrateFault fault;
    fault.keyword = "SETGENCFG";
    fault.count = -1;
    crate->addFault(fault);
    KORUHVNode *gen = paramOf(host->iface->getSystemNode(), QStringLiteral("GenSignCfg"));
    const int before = gen->getNodeValue().KORUHVGetValue().toInt();
    ModalAnswerer answers;
    answers.then([](QWidget *w) { checkBoxesAndOk(w, {0, 5}); });
    click(panel()->commandButton(Cmd::GenSignCfg));
    ASSERT_EQ(answers.seen().size(), 1u);
    ASSERT_EQ(crate->requestsFor("SETGENCFG").size(), 1u);
    EXPECT_EQ(gen->getNodeValue().KORUHVGetValue().toInt(), before);
    EXPECT_EQ(gen->getNodeValue().KORUHVGetQuality(), QUALITY_WRITE_FAILED);
    EXPECT_EQ(crate->sysProp("GenSignCfg"), std::string(1, char(0)));
}

TEST_F(PanelOverCrate, EachStatusLampFollowsItsBitOfTheOutputWord)
{
    using L = syspanel::Lamp;
    KORUHVNode *out = paramOf(host->iface->getSystemNode(), QStringLiteral("FrontPanOut"));
    ASSERT_TRUE(out);
    const struct {
        uint16_t word;
        StatusLamps lamps;
    } cases[] = {
        {0x0000, {L::Off, L::On, L::On, L::On, L::On}},  {0x0008, {L::On, L::On, L::On, L::On, L::On}},
        {0x0004, {L::Off, L::Err, L::On, L::On, L::On}}, {0x0002, {L::Off, L::On, L::Err, L::On, L::On}},
        {0x0001, {L::Off, L::On, L::On, L::Err, L::On}}, {0x0010, {L::Off, L::On, L::On, L::On, L::Err}},
        {0x0200, {L::Off, L::On, L::On, L::On, L::On}},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(crate->setSysProp("FrontPanOut", std::string{char(c.word >> 8), char(c.word & 0xFF)}));
        reread(handle, out);
        panel()->updateTechInfo(out);
        EXPECT_EQ(lampsOf(panel()), c.lamps) << std::hex << c.word;
    }
}

// ------------------------------------------------------------------- rack

korusim::P8080SystemParam rackParam(const char *name, bool writable, uint32_t initial)
{
    korusim::P8080SystemParam p;
    p.desc.name = name;
    p.desc.type = korusim::kSysU16;
    p.desc.writable = writable;
    p.desc.minRaw = 0;
    p.desc.maxRaw = 65535;
    p.desc.initialRaw = initial;
    return p;
}

// A 32-bit system property at the edges of its range: no limits checked by
// the rack (minimum not below maximum), the descriptor's own as given.
korusim::P8080SystemParam wordParam(const char *name, uint16_t type, bool writable, int32_t minRaw,
                                    int32_t maxRaw, uint32_t initial)
{
    korusim::P8080SystemParam p = rackParam(name, writable, initial);
    p.desc.type = type;
    p.desc.isSigned = type == korusim::kSysS32;
    p.desc.minRaw = minRaw;
    p.desc.maxRaw = maxRaw;
    p.desc.decimals = 0;
    p.desc.factor = 1;
    return p;
}

// The small rack with the rack supply's panel parameters.
korusim::P8080Model panelRack()
{
    korusim::P8080Model m = korusim::P8080Model::smallRack();
    m.systemParams.push_back(rackParam("ACDCPwr", true, 0));
    m.systemParams.push_back(rackParam("ACDCStatus", false, 0));
    m.systemParams.push_back(rackParam("RstRecFlag", true, 0));
    m.systemParams.push_back(rackParam("FrontPanOut", false, 0x08));
    m.systemParams.push_back(
        wordParam("Level32", korusim::kSysS32, true, INT32_MIN, INT32_MAX, uint32_t(INT32_MIN)));
    m.systemParams.push_back(wordParam("Count32", korusim::kSysU32, false, 0, -1, 3000000000u));
    m.systemParams.push_back(wordParam("Count32W", korusim::kSysU32, true, 0, -1, 3000000000u));
    // Steps of 5: the rack keeps a written value's step below.
    korusim::P8080SystemParam fives = wordParam("Fives16", korusim::kSysU16, true, 0, 65535, 4);
    fives.desc.factor = 5;
    m.systemParams.push_back(fives);
    return m;
}

class PanelOverRack : public PanelOverSim {
protected:
    void SetUp() override
    {
        korusim::P8080SimOptions opts;
        opts.ramp = false;
        opts.keepAlivePeriod = std::chrono::milliseconds(0);
        ASSERT_NO_FATAL_FAILURE(startRack("127.0.0.3", panelRack(), opts));
        ASSERT_NO_FATAL_FAILURE(openPanel(16, "127.0.0.3", 3));
        rack->clearRequests();
    }
};

TEST_F(PanelOverRack, GlobalOnOffAnd48V)
{
    EXPECT_TRUE(showsLamp(panel()->chOnLed, syspanel::Lamp::On)) << "FrontPanOut 0x08";
    {
        ModalAnswerer answers;
        answers.thenButton(QMessageBox::Yes);
        answers.thenButton(QMessageBox::Yes);
        answers.thenButton(QMessageBox::Yes);
        click(panel()->commandButton(Cmd::GlobalOn));
        click(panel()->commandButton(Cmd::GlobalOff));
        click(panel()->commandButton(Cmd::Pw48));
        EXPECT_EQ(answers.seen().size(), 3u);
    }
    EXPECT_EQ(rack->requestsFor("GLOBALON").size(), 1u);
    EXPECT_EQ(rack->requestsFor("GLOBALOFF").size(), 1u);
    EXPECT_EQ(rack->systemRaw("ACDCPwr"), 1u);
    EXPECT_TRUE(panel()->commandButton(Cmd::Pw48)->isChecked());
    {
        ModalAnswerer answers;
        answers.thenButton(QMessageBox::No);
        click(panel()->commandButton(Cmd::Pw48));
    }
    EXPECT_EQ(rack->systemRaw("ACDCPwr"), 1u);
    EXPECT_TRUE(panel()->commandButton(Cmd::Pw48)->isChecked());
    EXPECT_TRUE(rack->protocolErrors().empty());
}

TEST_F(PanelOverRack, EachStatusLampFollowsTheRacksOwnBits)
{
    using L = syspanel::Lamp;
    KORUHVNode *out = paramOf(host->iface->getSystemNode(), QStringLiteral("FrontPanOut"));
    ASSERT_TRUE(out);
    // The rack's trip is bit 9; its bit 4 means nothing to the panel.
    const struct {
        uint16_t word;
        StatusLamps lamps;
    } cases[] = {
        {0x0000, {L::Off, L::On, L::On, L::On, L::On}},  {0x0008, {L::On, L::On, L::On, L::On, L::On}},
        {0x0004, {L::Off, L::Err, L::On, L::On, L::On}}, {0x0002, {L::Off, L::On, L::Err, L::On, L::On}},
        {0x0001, {L::Off, L::On, L::On, L::Err, L::On}}, {0x0200, {L::Off, L::On, L::On, L::On, L::Err}},
        {0x0010, {L::Off, L::On, L::On, L::On, L::On}},  {0x0301, {L::Off, L::On, L::On, L::Err, L::Err}},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(rack->setSystemRaw("FrontPanOut", c.word));
        reread(handle, out);
        panel()->updateTechInfo(out);
        EXPECT_EQ(lampsOf(panel()), c.lamps) << std::hex << c.word;
    }
}

// A lamp is the device's state only where a value of it feeds the lamp: the
// small rack gives neither the output word nor the AC/DC status, and its
// lamps stay not live after GLOBAL ON lit its channels; the panel rack's
// are live.
bool showsNotLive(const QLabel *lamp)
{
    return !lamp->isEnabled() && lamp->toolTip() == KORUHVNode::unreadValueTip() &&
           lamp->accessibleDescription() == KORUHVNode::unreadValueTip();
}

class PanelOverSmallRack : public PanelOverSim {
protected:
    void SetUp() override
    {
        korusim::P8080SimOptions opts;
        opts.ramp = false;
        opts.keepAlivePeriod = std::chrono::milliseconds(0);
        ASSERT_NO_FATAL_FAILURE(startRack("127.0.0.187", korusim::P8080Model::smallRack(), opts));
        ASSERT_NO_FATAL_FAILURE(openPanel(16, "127.0.0.187", 3));
    }
};

TEST_F(PanelOverSmallRack, LampsThatNoValueFeedsAreShownNotLive)
{
    {
        ModalAnswerer answers;
        answers.thenButton(QMessageBox::Yes);
        click(panel()->commandButton(Cmd::GlobalOn));
    }
    ASSERT_TRUE(koru_test::waitFor([&] { return rack->requestsFor("GLOBALON").size() == 1u; },
                                   [] { QTest::qWait(10); }));
    for (QLabel *l : {panel()->chOnLed, panel()->ovvLed, panel()->unvLed, panel()->ovcLed, panel()->tripLed,
                      panel()->pw48Led})
        EXPECT_TRUE(showsNotLive(l)) << l->property("lamp").toString();
}

TEST_F(PanelOverRack, LampsFedByTheRacksWordsAreLive)
{
    for (QLabel *l : {panel()->chOnLed, panel()->ovvLed, panel()->unvLed, panel()->ovcLed, panel()->tripLed,
                      panel()->pw48Led}) {
        EXPECT_TRUE(l->isEnabled());
        EXPECT_TRUE(l->toolTip().isEmpty());
    }
}

TEST_F(PanelOverRack, SignedSystemPropertyIsANumberWithItsSign)
{
    // "Temp": signed 16-bit, 312 tenths of a degree in the rack.
    KORUHVNode *temp = paramOf(host->iface->getSystemNode(), QStringLiteral("Temp"));
    ASSERT_TRUE(temp);
    auto *item = panel()->findChild<KORUHVWidgetItem *>(QStringLiteral("Temp"));
    ASSERT_TRUE(item);
    auto *spin = qobject_cast<QSpinBox *>(item->getValueFieldWidget());
    ASSERT_TRUE(spin) << "a number field, not a register";
    EXPECT_EQ(spin->text(), QStringLiteral("31"));
    ASSERT_TRUE(rack->setSystemRaw("Temp", uint32_t(-250)));
    reread(handle, temp);
    item->setDataInValueField(temp->getNodeValue().KORUHVGetValue());
    EXPECT_EQ(spin->text(), QStringLiteral("-25"));
}

// The library's wait for an event batch, short for one test: a missing
// event fails within seconds.
struct EventIdle {
    explicit EventIdle(int ms) { koruhv::P8080_SetEventIdleForTest(ms); }
    ~EventIdle() { koruhv::P8080_SetEventIdleForTest(0); }
};

// The rack's events for the named system properties, read by the library
// and taken as the program takes them (value by the node's type, shown by
// the panel's updater) until one of that name (holding raw, when given)
// came; false if none did.
bool takeEventsUntil(int handle, QSystemInterface *iface, QSystemInformations *panel, const char *name,
                     std::optional<uint32_t> raw = std::nullopt)
{
    int sock = -1;
    if (KORUHV_GetSysProp(handle, "EventDataSocket", &sock) != 0 || sock < 0)
        return false;
    for (int i = 0; i < 60; ++i) {
        KORUHV_SYSTEMSTATUS_t st{};
        EventRecord *ev = nullptr;
        int n = 0;
        const int rc = KORUHV_GetEventData(sock, &st, &ev, &n);
        if (rc == KORUHV_ERR_NO_EVENT_READER)
            continue;
        if (rc != 0)
            return false;
        bool found = false;
        for (int k = 0; k < n; ++k) {
            if (ev[k].type != 0 || ev[k].board != -1)
                continue;
            const QString item = QString::fromLatin1(ev[k].name);
            if (KORUHVNode *node = iface->applyEventValue(-1, -1, item, ev[k].value, nullptr))
                KORUHVUpdateSystemPanel(panel, node);
            found = found || (item == QLatin1String(name) && (!raw || ev[k].value.UIntValue == *raw));
        }
        KORUHV_FreeEventData(&ev);
        if (found)
            return true;
    }
    return false;
}

// The 32-bit system properties at the ends of their ranges, shown and
// followed through the rack's events as the program gets them: each field
// shows the rack's value at build, after the subscription's first events
// and after a live change; Return on a field nobody typed into writes back
// only that value; a typed value reaches the rack whole.
TEST_F(PanelOverRack, ThirtyTwoBitSystemPropertiesShowAndWriteTheirWholeRange)
{
    const struct {
        const char *name;
        const char *shown;     // at build, from the rack
        uint32_t liveRaw;      // then changed in the rack
        const char *liveShown; // and shown
        const char *typed;     // typed by the operator ("" read-only)
        uint32_t writtenRaw;   // what the rack then holds
    } cases[] = {
        {"Level32", "-2147483648", 16777217, "16777217", "-2147483648", 0x80000000u},
        {"Count32", "3000000000", 4000000001u, "4000000001", "", 0},
        {"Count32W", "3000000000", 2147483648u, "2147483648", "4294967295", 4294967295u},
    };
    // Subscribed as the program subscribes a system's properties: the
    // rack's first events give the current values.
    char results[3] = {};
    ASSERT_EQ(KORUHV_SubscribeSystemParams(handle, 4400, "Level32:Count32:Count32W", 3, results), 0);
    ASSERT_TRUE(rack->waitEventConnection(koru_test::kHangGuard));
    EventIdle idle(200);
    ASSERT_TRUE(takeEventsUntil(handle, host->iface, panel(), "Count32W"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        KORUHVNode *node = paramOf(host->iface->getSystemNode(), name);
        ASSERT_TRUE(node);
        auto *item = panel()->findChild<KORUHVWidgetItem *>(name);
        ASSERT_TRUE(item);
        auto *field = qobject_cast<QAbstractSpinBox *>(item->getValueFieldWidget());
        ASSERT_TRUE(field) << "a number field";
        EXPECT_EQ(field->text().trimmed(), QString::fromLatin1(c.shown));

        // Return without typing confirms the shown value: the rack's own,
        // whole, never a clamped one.
        rack->clearRequests();
        if (!field->isReadOnly()) {
            const auto before = rack->systemRaw(c.name);
            field->setFocus();
            QTest::keyClick(field, Qt::Key_Return);
            EXPECT_LE(rack->requestsFor("SETBDPARAM").size(), 1u);
            EXPECT_EQ(rack->systemRaw(c.name), before);
            EXPECT_EQ(field->text().trimmed(), QString::fromLatin1(c.shown));
            field->clearFocus(); // the updater leaves a focused field alone
        }

        ASSERT_TRUE(rack->setSystemRaw(c.name, c.liveRaw));
        EXPECT_TRUE(takeEventsUntil(handle, host->iface, panel(), c.name, c.liveRaw));
        EXPECT_EQ(field->text().trimmed(), QString::fromLatin1(c.liveShown));

        if (!*c.typed)
            continue;
        rack->clearRequests();
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, QString::fromLatin1(c.typed));
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(rack->requestsFor("SETBDPARAM").size(), 1u);
        EXPECT_EQ(rack->systemRaw(c.name), c.writtenRaw);
        EXPECT_FALSE(item->isInputRefused()) << item->refusalReason().toStdString();
        field->clearFocus();
    }

    // Past an unsigned 32-bit word: refused in the field, nothing written.
    auto *item = panel()->findChild<KORUHVWidgetItem *>(QStringLiteral("Count32W"));
    auto *field = qobject_cast<QAbstractSpinBox *>(item->getValueFieldWidget());
    rack->clearRequests();
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("4294967296"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(rack->requestsFor("SETBDPARAM").empty());
    EXPECT_TRUE(item->isInputRefused());
    EXPECT_EQ(rack->systemRaw("Count32W"), 4294967295u);
    ASSERT_EQ(KORUHV_UnSubscribeSystemParams(handle, 4400, "Level32:Count32:Count32W", 3, results), 0);
}

// A panel field the operator is on follows the rack's events like any
// other until the operator types in it; typed in, it keeps the text, says
// that the value changed, and its next Return writes nothing.
TEST_F(PanelOverRack, AFocusedFieldFollowsTheRackUntilTypedIn)
{
    char results[1] = {};
    ASSERT_EQ(KORUHV_SubscribeSystemParams(handle, 4400, "Level32", 1, results), 0);
    ASSERT_TRUE(rack->waitEventConnection(koru_test::kHangGuard));
    EventIdle idle(200);
    ASSERT_TRUE(takeEventsUntil(handle, host->iface, panel(), "Level32"));
    auto *item = panel()->findChild<KORUHVWidgetItem *>(QStringLiteral("Level32"));
    ASSERT_TRUE(item);
    auto *field = qobject_cast<QAbstractSpinBox *>(item->getValueFieldWidget());
    ASSERT_TRUE(field);
    panel()->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel()->window(), koru_test::kHangGuardMs));
    field->setFocus();
    ASSERT_TRUE(item->hasFocus());
    ASSERT_TRUE(rack->setSystemRaw("Level32", 1234));
    ASSERT_TRUE(takeEventsUntil(handle, host->iface, panel(), "Level32", 1234));
    EXPECT_EQ(field->text().trimmed(), QStringLiteral("1234")) << "nothing typed: the field follows";
    EXPECT_FALSE(item->isInputRefused());

    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("77"));
    ASSERT_TRUE(rack->setSystemRaw("Level32", 4321));
    ASSERT_TRUE(takeEventsUntil(handle, host->iface, panel(), "Level32", 4321));
    EXPECT_EQ(field->text().trimmed(), QStringLiteral("77")) << "typed: the text stays";
    EXPECT_TRUE(item->isInputRefused());
    EXPECT_TRUE(item->refusalReason().contains(QLatin1String("4321"))) << item->refusalReason().toStdString();
    rack->clearRequests();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(rack->requestsFor("SETBDPARAM").empty());
    EXPECT_EQ(rack->systemRaw("Level32"), 4321u);
    field->clearFocus();
    ASSERT_EQ(KORUHV_UnSubscribeSystemParams(handle, 4400, "Level32", 1, results), 0);
}

// A value the rack takes to its step below is shown as that step right
// after Return, with no event to bring it.
TEST_F(PanelOverRack, AWrittenPropertyShowsTheStepTheRackTook)
{
    auto *item = panel()->findChild<KORUHVWidgetItem *>(QStringLiteral("Fives16"));
    ASSERT_TRUE(item);
    auto *field = qobject_cast<QAbstractSpinBox *>(item->getValueFieldWidget());
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text().trimmed(), QStringLiteral("20"));
    KORUHVNode *node = paramOf(host->iface->getSystemNode(), QStringLiteral("Fives16"));
    ASSERT_TRUE(node);
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("13"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(rack->systemRaw("Fives16"), 2u);
    EXPECT_EQ(node->getNodeValue().KORUHVGetValue().toInt(), 10);
    EXPECT_EQ(field->text().trimmed(), QStringLiteral("10"));
    EXPECT_FALSE(item->isInputRefused()) << item->refusalReason().toStdString();
    field->clearFocus();
}

// A number the rack describes with a unit shows it: "Temp" in degrees,
// "ACVolt" in volts; a property without one (a count) shows none.
TEST_F(PanelOverRack, SystemPropertiesShowTheUnitsTheRackGivesThem)
{
    const struct {
        const char *name;
        const char *unit;
    } cases[] = {{"Temp", "\u00b0C"}, {"ACVolt", "V"}, {"Alarm", ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto *item = panel()->findChild<KORUHVWidgetItem *>(QString::fromLatin1(c.name));
        ASSERT_TRUE(item);
        ASSERT_TRUE(item->getUnitLabel());
        EXPECT_EQ(item->getUnitLabel()->text().trimmed(), QString::fromUtf8(c.unit));
    }
}

// Return in a read-only property's field writes nothing to the rack, typed
// keys or not.
TEST_F(PanelOverRack, ReturnInAReadOnlyPropertyWritesNothing)
{
    for (const char *name : {"Count32", "Temp", "ACVolt"}) {
        SCOPED_TRACE(name);
        auto *item = panel()->findChild<KORUHVWidgetItem *>(QString::fromLatin1(name));
        ASSERT_TRUE(item);
        QWidget *field = item->getValueFieldWidget();
        ASSERT_TRUE(field);
        const QString shown = item->getValueFieldWidget()->property("text").toString();
        rack->clearRequests();
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClicks(field, QStringLiteral("99"));
        QTest::keyClick(field, Qt::Key_Return);
        field->clearFocus();
        EXPECT_TRUE(rack->requestsFor("SETBDPARAM").empty());
        EXPECT_EQ(field->property("text").toString(), shown);
    }
}

TEST_F(PanelOverRack, RecoveryAndResetBits)
{
    std::vector<uint32_t> seen;
    ModalAnswerer answers;
    answers.then([&](QWidget *w) {
        for (int i : {0, 5}) {
            click(w->findChild<QPushButton *>(QStringLiteral("pushButton_%1").arg(i)));
            seen.push_back(rack->systemRaw("RstRecFlag").value_or(0));
        }
        click(w->findChild<QPushButton *>(QStringLiteral("okButton")));
    });
    answers.then([&](QWidget *w) {
        for (int i : {1, 4}) {
            click(w->findChild<QPushButton *>(QStringLiteral("pushButton_%1").arg(i)));
            seen.push_back(rack->systemRaw("RstRecFlag").value_or(0));
        }
        click(w->findChild<QPushButton *>(QStringLiteral("okButton")));
    });
    click(panel()->commandButton(Cmd::RecoveryFlag));
    click(panel()->commandButton(Cmd::ResetFlagCfg));
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 32, 512, 4096}));
}

// ------------------------------------------------------------------ L2290

class PanelOverL2290 : public PanelOverSim {
protected:
    void SetUp() override
    {
        koruhv::TextTiming t;
        t.rowPauseMs = 0;
        t.tcpSettleMs = 0;
        koruhv::Text_SetTimingForTests(t);
        sim = std::make_unique<korusim::L2290Sim>(
            std::vector<korusim::L2290Module>{korusim::L2290Module::make(3)});
        ASSERT_TRUE(sim->startTcp("127.0.0.4", 0)) << sim->error();
        koruhv::L2290_SetTcpPortForTests(sim->port());
        ASSERT_NO_FATAL_FAILURE(openPanel(6, "127.0.0.4_3", 1, "", ""));
    }
    void TearDown() override
    {
        PanelOverSim::TearDown();
        if (sim) {
            EXPECT_TRUE(sim->violations().empty()) << sim->violations().front();
            sim->stop();
        }
        koruhv::Text_SetTimingForTests(koruhv::TextTiming{});
        koruhv::L2290_SetTcpPortForTests(0);
    }

    std::unique_ptr<korusim::L2290Sim> sim;
};

TEST_F(PanelOverL2290, KillSwitchesEveryChannelOffAndClearAlarmClearsTheModule)
{
    sim->withModule(3, [](korusim::L2290Module &m) {
        for (auto &c : m.channels)
            c.on = true;
        m.alarm = 0x3;
    });
    ModalAnswerer answers;
    answers.thenButton(QMessageBox::Yes);
    answers.thenButton(QMessageBox::Yes);
    click(panel()->commandButton(Cmd::Kill));
    click(panel()->commandButton(Cmd::ClearAlarm));
    EXPECT_EQ(answers.seen().size(), 2u) << "no failure box";
    const korusim::L2290Module m = sim->module(3);
    ASSERT_EQ(m.channels.size(), 4u);
    for (const auto &c : m.channels)
        EXPECT_FALSE(c.on);
    EXPECT_EQ(m.alarm, 0u);
}

// A module that does not answer is said to have given no answer, never to
// have refused: the write may still take effect.
TEST_F(PanelOverL2290, ClearAlarmThatTheModuleDoesNotAnswerIsShown)
{
    sim->withModule(3, [](korusim::L2290Module &m) { m.alarm = 0x3; });
    sim->addFault(korusim::Fault::silence("PAR:BDCLR", -1));
    ModalAnswerer answers;
    answers.thenButton(QMessageBox::Yes);
    answers.thenButton(QMessageBox::Ok);
    click(panel()->commandButton(Cmd::ClearAlarm));
    ASSERT_EQ(answers.seen().size(), 2u) << "a box for the alarm that stays";
    EXPECT_EQ(answers.seen()[1].title, QStringLiteral("LUMO2020"));
    /* Unanswered, it may still take effect: never said refused. */
    EXPECT_TRUE(answers.seen()[1].text.contains(QLatin1String("did not answer")))
        << answers.seen()[1].text.toStdString();
    EXPECT_TRUE(answers.seen()[1].text.contains(QLatin1String("may still take effect")))
        << answers.seen()[1].text.toStdString();
    EXPECT_FALSE(answers.seen()[1].text.contains(QLatin1String("refused")))
        << answers.seen()[1].text.toStdString();
    EXPECT_EQ(sim->module(3).alarm, 0x3u);
}

} // namespace
