/* The walk of every family: its open, a read, a write and a command, each
 * made while the device answers late (held until another system's changed
 * value reached its cell, at most 1.5 s, then let go) and while it never
 * answers (held until the link's bound ended the call). Throughout, a timer on the GUI thread keeps firing
 * every 100 ms and a value another system changed meanwhile reaches its cell. The crates, the rack and the
 * text units are simulator processes stopped with SIGSTOP; the register board and unit are the tests' own
 * stand-in of the communication library, held with its delay knob. One row a family. */
/* First: the simulator's headers use words that Qt defines as macros. */
#include "boards/board_hooks.h"
#include "boards/comm_entries.h"
#include "crate/crate_transport.h"
#include "crate/p8080_backend.h"
#include "local_events_hooks.h"
#include "modules/bq71xxe_backend.h"
#include "modules/l2290_backend.h"
#include "modules/text_engine.h"
#include "modules/trixhv_backend.h"
#include "modules/w9300_backend.h"
#include "modules/zorn_backend.h"

#include "KORUHVConfig.h"
#include "KORUHVEventServer.h"
#include "KORUHVNode.h"
#include "KORUHVUtils.h"
#include "MainWindow.h"
#include "QCustomTableWidget.h"
#include "QSubWindow.h"
#include "QSystemInformations.h"
#include "QSystemInterface.h"
#include "ShellGlobals.h"
#include "SystemPanelLayout.h"
#include "app_test_support.h"
#include "sim_process.h"
#include "standin_devices.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <functional>
#include <memory>

namespace {

/* The healthy peer: a BQ71XX unit of the stand-in, its VMon of channel 0. */
constexpr int kPeer = 3;
constexpr uint32_t kPeerVMon0 = 0x1040;
/* The stand-in's devices of the rows. */
constexpr int kRowBoard = 1, kRowUnit = 4;
/* Far above a 100 ms timer's period, far below any wait the walk makes. */
constexpr qint64 kLongestGapMs = 2000;
/* The links' bounds, moved down so that a call never answered ends soon. */
constexpr int kBoundMs = 3000;
/* The longest a device answering late is held. */
constexpr qint64 kLateMs = 1500;

enum class Holder { Process, StandinBoard, StandinUnit };

/* One family: how the window reaches it, what holds it, the channel
 * parameter read and written. */
struct Row {
    const char *name;
    int type;
    int link;
    const char *address; /* the simulator's host is its part before '_' */
    const char *password;
    Holder holder;
    const char *simMode; /* koru-sim's mode (Process) */
    void (*setTextPort)(unsigned short);
    const char *param;
};

const Row kRows[] = {
    {"HX4400", KORUHV_SYSTYPE_HX4400, 0, "127.76.5.11", "admin", Holder::Process, "crate", nullptr, "V0Set"},
    {"HX1100", 0, 0, "127.76.5.12", "admin", Holder::Process, "hx1100", nullptr, "V0Set"},
    {"P8080", KORUHV_SYSTYPE_P8080, 0, "127.76.5.13", "admin", Holder::Process, "p8080", nullptr, "V0Set"},
    {"L2290", KORUHV_SYSTYPE_L2290, 0, "127.76.5.14_0", "", Holder::Process, "l2290",
     koruhv::L2290_SetTcpPortForTests, "VSet"},
    {"W9300", KORUHV_SYSTYPE_W9300, 0, "127.76.5.15", "", Holder::Process, "w9300",
     koruhv::W9300_SetTcpPortForTests, "VSet"},
    {"BQ71XXE", KORUHV_SYSTYPE_BQ71XXE, 0, "127.76.5.16", "", Holder::Process, "bq71xxe",
     koruhv::BQ71XXE_SetTcpPortForTests, "VSet"},
    {"TRIXHV", KORUHV_SYSTYPE_TRIXHV, 0, "127.76.5.17", "", Holder::Process, "trixhv",
     koruhv::TRIXHV_SetTcpPortForTests, "VSET"},
    {"ZORN", KORUHV_SYSTYPE_ZORN, 0, "127.76.5.18", "", Holder::Process, "zorn",
     koruhv::ZORN_SetTcpPortForTests, "VSet"},
    {"W38XX", KORUHV_SYSTYPE_W38XX, 4, "1_2_ee000000", "", Holder::StandinBoard, nullptr, nullptr, "VSet"},
    {"BQ71XX", KORUHV_SYSTYPE_BQ71XX, 3, "0_2", "", Holder::StandinUnit, nullptr, nullptr, "VSet"},
};

enum class Step { Open, Read, Write, Command };
const char *stepName(Step s)
{
    switch (s) {
    case Step::Open:
        return "open";
    case Step::Read:
        return "read";
    case Step::Write:
        return "write";
    case Step::Command:
        return "command";
    }
    return "";
}

void PrintTo(const Row &r, std::ostream *os)
{
    *os << r.name;
}

class DeviceWaitWalk : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(knobs.load()) << dlerror();
        knobs.reset();
        koruhv::BoardTiming b;
        b.pollMs = 100;
        b.keepAliveMs = 250;
        b.silenceMs = 60000;
        b.calibrationMs = 1;
        koruhv::Board_SetTimingForTests(b);
        koruhv::Comm_SetBoundForTests(kBoundMs);
        koruhv::TextTiming t;
        t.rowPauseMs = 0;
        t.tcpSettleMs = 0;
        koruhv::Text_SetTimingForTests(t);
        koruhv::CrateTransport_SetTimeoutsForTest(kBoundMs, kBoundMs);
        koruhv::LocalEvents_SetReadWaitForTests(60000);
        env = std::make_unique<ShellTestEnvironment>();
        startTestEventServer();
        window = new MainWindow;
        window->show();
        ASSERT_NO_FATAL_FAILURE(startDevice());
        ASSERT_NO_FATAL_FAILURE(connectPeer());
    }
    void TearDown() override
    {
        release();
        for (int id : {kRowBoard, kRowUnit, kPeer})
            knobs.delay(id, 0);
        stopEventServer();
        delete window;
        window = nullptr;
        if (sim)
            sim->kill();
        if (GetParam().setTextPort)
            GetParam().setTextPort(0);
        koruhv::CrateTransport_SetPortForTest(0);
        koruhv::P8080_SetPortForTest(0);
        koruhv::P8080_SetPublicKeyForTest(nullptr);
        koruhv::CrateTransport_SetTimeoutsForTest(0, 0);
        koruhv::Text_SetTimingForTests(koruhv::TextTiming{});
        koruhv::Comm_SetBoundForTests(0);
        koruhv::LocalEvents_SetReadWaitForTests(0);
        koruhv::Board_SetTimingForTests(koruhv::BoardTiming{});
        env.reset();
        knobs.unload();
    }

    void startDevice()
    {
        const Row &r = GetParam();
        if (r.holder == Holder::StandinBoard) {
            knobs.addBoard(kRowBoard, 1, 2, 0xee000000);
            return;
        }
        if (r.holder == Holder::StandinUnit) {
            knobs.addUnit(kRowUnit, 0, 2);
            return;
        }
        const QString host = QString::fromLatin1(r.address).section(QLatin1Char('_'), 0, 0);
        const unsigned short port = freeLoopbackPort(host.toLatin1().constData());
        QStringList args{QString::fromLatin1(r.simMode), QStringLiteral("--address"), host,
                         QStringLiteral("--port"), QString::number(port)};
        if (r.setTextPort) {
            r.setTextPort(port);
        } else {
            args << QStringLiteral("--preset") << QStringLiteral("small");
            if (r.type == KORUHV_SYSTYPE_P8080) {
                SimProcess key;
                ASSERT_TRUE(key.start(QStringLiteral(KORU_SIM_PROGRAM),
                                      {QStringLiteral("p8080"), QStringLiteral("--print-key")}));
                ASSERT_TRUE(key.waitForOutput({"END PUBLIC KEY-----"}, koru_test::kHangGuardMs));
                pem = key.said;
                koruhv::P8080_SetPublicKeyForTest(pem.constData());
                koruhv::P8080_SetPortForTest(port);
                args << QStringLiteral("--event-port")
                     << QString::number(freeLoopbackPort(host.toLatin1().constData()));
            } else {
                koruhv::CrateTransport_SetPortForTest(port);
            }
        }
        sim = std::make_unique<SimProcess>();
        ASSERT_TRUE(sim->start(QStringLiteral(KORU_SIM_PROGRAM), args));
        ASSERT_TRUE(sim->waitForOutput({"listening on", "READY"}, koru_test::kHangGuardMs))
            << "the simulator did not start: " << sim->said.toStdString();
    }

    /* The device stops answering, or answers again. */
    void hold()
    {
        held = true;
        switch (GetParam().holder) {
        case Holder::Process:
            sim->stop();
            break;
        case Holder::StandinBoard:
            knobs.delay(kRowBoard, -1);
            break;
        case Holder::StandinUnit:
            knobs.delay(kRowUnit, -1);
            break;
        }
    }
    void release()
    {
        if (!held)
            return;
        held = false;
        switch (GetParam().holder) {
        case Holder::Process:
            sim->resume();
            break;
        case Holder::StandinBoard:
            knobs.delay(kRowBoard, 0);
            break;
        case Holder::StandinUnit:
            knobs.delay(kRowUnit, 0);
            break;
        }
    }

    QSystemInterface *byAddress(const char *address) const
    {
        for (QSystemInterface *s : window->getSysInterfaceVector())
            if (s->getSysInitParam() == QLatin1String(address))
                return s;
        return nullptr;
    }
    QSystemInterface *connect(const Row &r)
    {
        ModalAnswerer answer(clickButton());
        const int rc = window->connectSystem(r.type, r.link, QLatin1String(r.address), QLatin1String(r.name),
                                             QStringLiteral("admin"), QLatin1String(r.password));
        return rc == 0 ? byAddress(r.address) : nullptr;
    }
    void disconnect(const char *address)
    {
        ModalAnswerer answer(clickButton());
        if (QSystemInterface *s = byAddress(address))
            window->disconnectDialogCallback(int(window->getSysInterfaceVector().indexOf(s)));
    }
    static QTableWidgetItem *cell(QSystemInterface *s, KORUHVNode *n)
    {
        QCustomTableWidget *t =
            s->getSystemSubwinWidget() ? s->getSystemSubwinWidget()->getTableWidget() : nullptr;
        for (int r = 0; t && r < t->rowCount(); ++r)
            for (int c = 0; c < t->columnCount(); ++c)
                if (QCustomTableWidget::cellNode(t->item(r, c)) == n)
                    return t->item(r, c);
        return nullptr;
    }
    void connectPeer()
    {
        knobs.addUnit(kPeer, 0, 1);
        knobs.poke(kPeer, kPeerVMon0, 1111);
        ModalAnswerer answer(clickButton());
        ASSERT_EQ(window->connectSystem(KORUHV_SYSTYPE_BQ71XX, 3, QStringLiteral("0_1"),
                                        QStringLiteral("Peer"), QString(), QString()),
                  0);
        QSystemInterface *p = byAddress("0_1");
        ASSERT_TRUE(p);
        peerCell = cell(
            p, KORUHVConfig::KORUHVConfigGetNodeFromItemId(p->getSystemNode(), QStringLiteral("VMon"), 0, 0));
        ASSERT_TRUE(peerCell);
        ASSERT_TRUE(waitUntil([&] { return peerCell->text().contains(QLatin1String("111.1")); }));
    }
    bool peerShows(const char *text) const { return peerCell->text().contains(QLatin1String(text)); }

    /* Makes the step with the device held: late, let go once the peer's
     * changed value reached its cell; never, let go once the step ended.
     * What the step gave back is the step's own business. */
    void walk(Step step, bool late)
    {
        const Row &r = GetParam();
        SCOPED_TRACE(std::string(stepName(step)) + (late ? " late" : " never"));
        if (step == Step::Open)
            disconnect(r.address);
        QSystemInterface *sys = byAddress(r.address);
        if (step != Step::Open && !sys)
            sys = connect(r);
        ASSERT_TRUE(step == Step::Open || sys) << "the family does not connect";
        KORUHVNode *node = sys ? KORUHVConfig::KORUHVConfigGetNodeFromItemId(sys->getSystemNode(),
                                                                             QLatin1String(r.param), 0, 0)
                               : nullptr;
        QPushButton *command = nullptr;
        if (step == Step::Command) {
            for (syspanel::Cmd c : {syspanel::Cmd::Kill, syspanel::Cmd::ClearAlarm, syspanel::Cmd::GlobalOff})
                if (!command && sys->getSystemInfoWidget() && sys->getSystemInfoWidget()->commandButton(c) &&
                    sys->getSystemInfoWidget()->commandButton(c)->isEnabled())
                    command = sys->getSystemInfoWidget()->commandButton(c);
            if (!command)
                return; /* the family's panel has no command (the BQ71XX unit) */
        }
        ASSERT_TRUE(step == Step::Open || node) << r.param << " is not in the tree";
        knobs.poke(kPeer, kPeerVMon0, 1111);
        ASSERT_TRUE(waitUntil([&] { return peerShows("111.1"); }));

        hold();
        QElapsedTimer heldFor;
        heldFor.start();
        bool poked = false, seen = false;
        GuiWatch watch([&] {
            if (!poked) {
                knobs.poke(kPeer, kPeerVMon0, 2222);
                poked = true;
            }
            if (poked && held && !seen && peerShows("222.2"))
                seen = true;
            /* Late: well within every link's bound, even when the peer's
             * value is slow to come on a loaded machine. */
            if (late && (seen || heldFor.elapsed() > kLateMs))
                release();
        });
        switch (step) {
        case Step::Open:
            sys = connect(r);
            break;
        case Step::Read:
            KORUHVUtils::KORUHVGetChannelParameterChanged(node->getSysHandle(), node->getBdSlotNr(),
                                                          node->getNodeName(), node->getChIdx(),
                                                          node->getParWrapperType());
            break;
        case Step::Write: {
            ModalAnswerer answer(clickButton());
            node->setNodeEditedValue(QVariant(late ? 123.0 : 124.0));
            break;
        }
        case Step::Command: {
            ModalAnswerer answers;
            answers.thenButton(QMessageBox::Yes);
            answers.thenButton(QMessageBox::Ok);
            QTest::mouseClick(command, Qt::LeftButton);
            break;
        }
        }
        /* A call the window hands on (a write's) may still wait. */
        EXPECT_TRUE(waitUntil([&] { return seen; }))
            << "the other system's value did not reach its cell while the device was held";
        watch.stop();
        release();
        EXPECT_LT(watch.longest, kLongestGapMs) << "the GUI thread stood still";
        if (late && step == Step::Open) {
            EXPECT_TRUE(sys) << "the family connects once it answers";
        }
        if (!late) {
            /* A device that never answered is shown lost: start afresh. */
            disconnect(r.address);
        }
    }

    standin::Knobs knobs;
    std::unique_ptr<ShellTestEnvironment> env;
    std::unique_ptr<SimProcess> sim;
    QByteArray pem;
    MainWindow *window = nullptr;
    QTableWidgetItem *peerCell = nullptr;
    bool held = false;
};

TEST_P(DeviceWaitWalk, EveryCallOfTheFamilyHoldsOnlyItsOwnWork)
{
    for (Step step : {Step::Open, Step::Read, Step::Write, Step::Command})
        for (bool late : {true, false}) {
            ASSERT_NO_FATAL_FAILURE(walk(step, late));
        }
}

INSTANTIATE_TEST_SUITE_P(Families, DeviceWaitWalk, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &i) { return std::string(i.param.name); });

} // namespace
