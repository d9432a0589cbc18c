/* Every panel command and a table edit on each family the simulators offer
 * and the window connects (the crate, the rack with GLOBAL ON/OFF, the text
 * units, and the register boards and units through the tests' own register
 * stand-in of the communication library), in the real window over the real
 * wrapper, the event server and the family's simulator on loopback, with
 * the change log running (on the
 * crate, for what the operator chose in its Advanced Logging dialog): the device (the
 * simulator's model) holds what was asked, the window says nothing but the
 * question when all went through, and the change log has a line for every
 * change of a logged value, the operator's own writes included. */
#include "boards/board_hooks.h"
#include "crate/crate_panel.h"
#include "crate/crate_sim.h"
#include "crate/crate_transport.h"
#include "crate/p8080_backend.h"
#include "crate/p8080_sim.h"
#include "modules/bq71xxe_backend.h"
#include "modules/bq71xxe_sim.h"
#include "modules/l2290_backend.h"
#include "modules/l2290_sim.h"
#include "modules/text_engine.h"
#include "modules/trixhv_backend.h"
#include "modules/trixhv_sim.h"

#include "KORUHVConfig.h"
#include "KORUHVEventServer.h"
#include "KORUHVLogGlobals.h"
#include "KORUHVNode.h"
#include "MainWindow.h"
#include "QLogDialog.h"
#include "QSystemInformations.h"
#include "QSystemInterface.h"
#include "SystemPanelLayout.h"
#include "app_test_support.h"
#include "standin_devices.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using syspanel::Cmd;

/* A family's simulator as the test drives and reads it: where the library
 * is sent, the channels' set voltage and switches, an alarm. */
struct Device {
    virtual ~Device() = default;
    virtual bool start(const std::string &host) = 0; /* and points the library at it */
    virtual void stop() = 0;
    virtual std::vector<std::string> violations() const { return {}; }
    virtual double vset(int ch) = 0;
    virtual void switchAll(bool on) = 0;
    virtual int channelsOn() = 0;
    virtual void raiseAlarm() = 0;
    virtual bool alarmed() = 0;
    virtual int channelCount() { return -1; } /* known where a command switches them on */
};

/* A text unit's simulator; the hooks name the model's words. */
struct TextDevice : Device {
    std::unique_ptr<korusim::TextLinkSim> sim;
    void (*setPort)(unsigned short) = nullptr;
    std::function<double(korusim::TextLinkSim &, int)> vsetOf;
    std::function<void(korusim::TextLinkSim &, bool)> switchAllOf;
    std::function<int(korusim::TextLinkSim &)> channelsOnOf;
    std::function<void(korusim::TextLinkSim &, unsigned)> setAlarm;
    std::function<unsigned(korusim::TextLinkSim &)> alarm;

    bool start(const std::string &host) override
    {
        if (!sim->startTcp(host.c_str(), 0))
            return false;
        setPort(sim->port());
        return true;
    }
    void stop() override
    {
        sim->stop();
        setPort(0);
    }
    std::vector<std::string> violations() const override { return sim->violations(); }
    double vset(int ch) override { return vsetOf(*sim, ch); }
    void switchAll(bool on) override { switchAllOf(*sim, on); }
    int channelsOn() override { return channelsOnOf(*sim); }
    void raiseAlarm() override { setAlarm(*sim, 0x3); }
    bool alarmed() override { return alarm(*sim) != 0; }
};

/* The crate (slot 0, four channels) and the rack (board 0): the same
 * channel words, each behind its own link. */
template <typename Sim> struct ChannelDevice : Device {
    std::unique_ptr<Sim> sim;
    unsigned board = 0;
    int channels = 0;
    uint32_t alarmBits = 0;

    double vset(int ch) override { return sim->channelValue(board, unsigned(ch), "V0Set").value_or(-1); }
    void switchAll(bool on) override
    {
        for (int c = 0; c < channels; ++c)
            sim->setChannelRaw(board, unsigned(c), "Pw", on ? 1u : 0u);
    }
    int channelsOn() override
    {
        int n = 0;
        for (int c = 0; c < channels; ++c)
            n += sim->channelRaw(board, unsigned(c), "Pw").value_or(0) != 0 ? 1 : 0;
        return n;
    }
    int channelCount() override { return channels; }
    bool alarmed() override { return (sim->channelRaw(board, 0, "Status").value_or(0) & alarmBits) != 0; }
};

struct CrateDevice : ChannelDevice<korusim::CrateSim> {
    CrateDevice()
    {
        channels = 4;
        alarmBits = korusim::kChannelOverCurrent;
    }
    bool start(const std::string &host) override
    {
        korusim::CrateSimOptions opt;
        opt.tickPeriod = std::chrono::milliseconds(50);
        sim = std::make_unique<korusim::CrateSim>(korusim::CrateModel::smallCrate(), host, 0, opt);
        if (!sim->start())
            return false;
        koruhv::CrateTransport_SetPortForTest(sim->port());
        return true;
    }
    void stop() override
    {
        sim->stop();
        koruhv::CrateTransport_SetPortForTest(0);
    }
    void raiseAlarm() override { sim->setChannelAlarm(0, 0, alarmBits, true); }
};

struct RackDevice : ChannelDevice<korusim::P8080Sim> {
    std::string key;
    RackDevice() { alarmBits = 1u << 3; /* a condition CLEAR ALARM clears (above the on and ramp bits) */ }
    bool start(const std::string &host) override
    {
        korusim::P8080SimOptions opts;
        opts.ramp = false;
        sim = std::make_unique<korusim::P8080Sim>(korusim::P8080Model::rack(), host, 0, opts);
        if (!sim->start())
            return false;
        while (sim->channelRaw(board, unsigned(channels), "Pw"))
            ++channels;
        key = sim->publicKeyPem();
        koruhv::P8080_SetPortForTest(sim->port());
        koruhv::P8080_SetPublicKeyForTest(key.c_str());
        return true;
    }
    void stop() override
    {
        sim->stop();
        koruhv::P8080_SetPortForTest(0);
        koruhv::P8080_SetPublicKeyForTest(nullptr);
    }
    void raiseAlarm() override
    {
        sim->setChannelRaw(board, 0, "Status", sim->channelRaw(board, 0, "Status").value_or(0) | alarmBits);
    }
};

/* A W38XX board or a BQ71XX unit: no simulator serves a register family
 * over a link the window opens, so the tests' own stand-in of the
 * communication library holds its registers, laid out as the register maps
 * document them (the same one the register boards' window tests use). */
struct RegisterDevice : Device {
    static constexpr int kId = 1;
    standin::Knobs knobs;
    bool unit = false; /* the BQ71XX unit, else a W38XX board of two channels */

    explicit RegisterDevice(bool isUnit) : unit(isUnit) {}
    bool start(const std::string &) override
    {
        if (!knobs.load())
            return false;
        knobs.reset();
        koruhv::BoardTiming t;
        t.pollMs = 100;
        t.calibrationMs = 1;
        koruhv::Board_SetTimingForTests(t);
        if (unit)
            knobs.addUnit(kId, 0, 1);
        else
            knobs.addBoard(kId, 1, 2, 0xee000000);
        return true;
    }
    void stop() override
    {
        koruhv::Board_SetTimingForTests(koruhv::BoardTiming{});
        knobs.unload();
    }
    /* Channel c's register of a board offset is offset + 128 (c + 1); a
     * unit's is c x 0x100 + the channel 0 address. Volts in tenths. */
    uint32_t reg(int ch, uint32_t boardOffset, uint32_t unitAddress) const
    {
        return unit ? uint32_t(ch) * 0x100u + unitAddress : boardOffset + 128u * uint32_t(ch + 1);
    }
    double vset(int ch) override { return knobs.peek(kId, reg(ch, 0x00, 0x1020)) / 10.0; }
    /* The board's "Pw" registers; the unit's panel offers no command that
     * switches channels, nor CLEAR ALARM, and neither has an alarm to clear. */
    void switchAll(bool on) override
    {
        for (int c = 0; !unit && c < channelCount(); ++c)
            knobs.poke(kId, reg(c, 0x04, 0), on ? 1 : 0);
    }
    int channelsOn() override
    {
        int n = 0;
        for (int c = 0; !unit && c < channelCount(); ++c)
            n += knobs.peek(kId, reg(c, 0x04, 0)) != 0 ? 1 : 0;
        return n;
    }
    int channelCount() override { return unit ? -1 : 2; }
    void raiseAlarm() override {}
    bool alarmed() override { return false; }
};

/* One family: its simulator, where the window reaches it, the panel
 * commands it has, the channel parameter the table edits and whether the
 * change log has the channels' switch-off as a "Pw" line. */
struct Family {
    const char *name;
    int systemType;
    const char *address;
    const char *password;
    std::function<std::unique_ptr<Device>()> makeDevice;
    std::vector<Cmd> commands;
    const char *vsetName;
    bool logsPw;
    /* The crate sends a value only when it changes: nothing to hear before
     * the edit (and every line of its batches is logged). */
    bool sendsOnlyChanges = false;
    /* The crate logs only what the operator chose in its Advanced Logging
     * dialog (the other families log every value from the start). */
    bool choosesLogged = false;
    int link = 0; /* the connection's link type (0 TCP/IP) */
};

korusim::L2290Sim &l2290(korusim::TextLinkSim &s)
{
    return static_cast<korusim::L2290Sim &>(s);
}
korusim::BQ71XXESim &bq(korusim::TextLinkSim &s)
{
    return static_cast<korusim::BQ71XXESim &>(s);
}
korusim::TrixhvSim &trix(korusim::TextLinkSim &s)
{
    return static_cast<korusim::TrixhvSim &>(s);
}

std::unique_ptr<Device> l2290Device()
{
    using namespace korusim;
    auto d = std::make_unique<TextDevice>();
    d->sim = std::make_unique<L2290Sim>(std::vector<L2290Module>{L2290Module::make(3)});
    d->setPort = koruhv::L2290_SetTcpPortForTests;
    d->vsetOf = [](TextLinkSim &s, int ch) { return l2290(s).module(3).channels[size_t(ch)].vset; };
    d->switchAllOf = [](TextLinkSim &s, bool on) {
        l2290(s).withModule(3, [on](L2290Module &m) {
            for (auto &c : m.channels)
                c.on = on;
        });
    };
    d->channelsOnOf = [](TextLinkSim &s) {
        int n = 0;
        for (const auto &c : l2290(s).module(3).channels)
            n += c.on ? 1 : 0;
        return n;
    };
    d->setAlarm = [](TextLinkSim &s, unsigned a) {
        l2290(s).withModule(3, [a](L2290Module &m) { m.alarm = a; });
    };
    d->alarm = [](TextLinkSim &s) { return l2290(s).module(3).alarm; };
    return d;
}

std::unique_ptr<Device> bqDevice()
{
    using namespace korusim;
    auto d = std::make_unique<TextDevice>();
    d->sim = std::make_unique<BQ71XXESim>();
    d->setPort = koruhv::BQ71XXE_SetTcpPortForTests;
    d->vsetOf = [](TextLinkSim &s, int ch) { return bq(s).unit().channels[size_t(ch)].vset; };
    d->switchAllOf = [](TextLinkSim &s, bool on) {
        bq(s).withUnit([on](BQ71XXEUnit &u) {
            for (auto &c : u.channels)
                c.on = on;
        });
    };
    d->channelsOnOf = [](TextLinkSim &s) {
        int n = 0;
        for (const auto &c : bq(s).unit().channels)
            n += c.on ? 1 : 0;
        return n;
    };
    d->setAlarm = [](TextLinkSim &s, unsigned a) { bq(s).withUnit([a](BQ71XXEUnit &u) { u.alarm = a; }); };
    d->alarm = [](TextLinkSim &s) { return bq(s).unit().alarm; };
    return d;
}

std::unique_ptr<Device> trixDevice()
{
    using namespace korusim;
    auto d = std::make_unique<TextDevice>();
    d->sim = std::make_unique<TrixhvSim>();
    d->setPort = koruhv::TRIXHV_SetTcpPortForTests;
    d->vsetOf = [](TextLinkSim &s, int ch) { return trix(s).value(0, ch, "VSET"); };
    d->switchAllOf = [](TextLinkSim &s, bool on) {
        trix(s).withUnit(0, [on](TrixUnit &u) {
            for (auto &c : u.channels)
                c.on = on;
        });
    };
    d->channelsOnOf = [](TextLinkSim &s) {
        int n = 0;
        for (const auto &c : trix(s).unit(0).channels)
            n += c.on ? 1 : 0;
        return n;
    };
    d->setAlarm = [](TextLinkSim &s, unsigned a) { trix(s).setBoardValue(0, "BDALARM", a); };
    d->alarm = [](TextLinkSim &s) { return unsigned(trix(s).boardValue(0, "BDALARM")); };
    return d;
}

const std::vector<Family> &families()
{
    static const std::vector<Family> f = {
        {"L2290",
         KORUHV_SYSTYPE_L2290,
         "127.0.0.163_3",
         "",
         l2290Device,
         {Cmd::Kill, Cmd::ClearAlarm},
         "VSet",
         true},
        {"BQ71XXE",
         KORUHV_SYSTYPE_BQ71XXE,
         "127.0.0.163",
         "",
         bqDevice,
         {Cmd::Kill, Cmd::ClearAlarm},
         "VSet",
         true},
        {"TRIXHV",
         KORUHV_SYSTYPE_TRIXHV,
         "127.0.0.163",
         "",
         trixDevice,
         {Cmd::Kill, Cmd::ClearAlarm},
         "VSET",
         false},
        {"HX4400",
         KORUHV_SYSTYPE_HX4400,
         "127.0.0.163",
         "admin",
         [] { return std::make_unique<CrateDevice>(); },
         {Cmd::Kill, Cmd::ClearAlarm},
         "V0Set",
         true,
         true,
         true},
        {"P8080",
         KORUHV_SYSTYPE_P8080,
         "127.0.0.163",
         "admin",
         [] { return std::make_unique<RackDevice>(); },
         {Cmd::GlobalOff, Cmd::GlobalOn, Cmd::Kill, Cmd::ClearAlarm},
         "V0Set",
         true},
        {"W38XX",
         KORUHV_SYSTYPE_W38XX,
         "1_2_ee000000",
         "",
         [] { return std::make_unique<RegisterDevice>(false); },
         {Cmd::Kill},
         "VSet",
         true,
         false,
         false,
         4},
        {"BQ71XX",
         KORUHV_SYSTYPE_BQ71XX,
         "0_1",
         "",
         [] { return std::make_unique<RegisterDevice>(true); },
         {},
         "VSet",
         true,
         false,
         false,
         3},
    };
    return f;
}

void PrintTo(const Family &f, std::ostream *os)
{
    *os << f.name;
}

class FamilyCommands : public ::testing::TestWithParam<Family> {
protected:
    void SetUp() override
    {
        koruhv::TextTiming t;
        t.rowPauseMs = 0;
        t.tcpSettleMs = 0;
        koruhv::Text_SetTimingForTests(t);
        env = std::make_unique<ShellTestEnvironment>();
        startTestEventServer();
        device = GetParam().makeDevice();
        const std::string host = std::string(GetParam().address).substr(0, 11);
        ASSERT_TRUE(device->start(host)) << "the simulator did not start";
        window = new MainWindow;
        logPath = env->path(QStringLiteral("changes.log"));
        setLogFilename(logPath);
    }
    void TearDown() override
    {
        stopEventServer();
        delete window;
        window = nullptr;
        setLogFilename(QString());
        if (device) {
            const auto v = device->violations();
            EXPECT_TRUE(v.empty()) << v.front();
            device->stop();
        }
        koruhv::Text_SetTimingForTests(koruhv::TextTiming{});
        env.reset();
    }

    /* The change log's lines of that parameter (and channel, -1: any). */
    QStringList logLines(const QString &param, int channel = -1) const
    {
        QFile f(logPath);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList out;
        const QString chText = channel < 0 ? QStringLiteral("\\d+") : QString::number(channel);
        const QRegularExpression re(QStringLiteral("ch \\[%1\\] par \\[%2\\] val \\[([^\\]]*)\\]")
                                        .arg(chText, QRegularExpression::escape(param)));
        for (const QString &l : QString::fromLocal8Bit(f.readAll()).split(QLatin1Char('\n')))
            if (re.match(l).hasMatch())
                out << l;
        return out;
    }
    QString wholeLog() const
    {
        QFile f(logPath);
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.read(4000))
                                           : QStringLiteral("(no log)");
    }
    /* A line of that parameter and channel whose value matches. */
    bool logHas(const QString &param, int channel, const QString &valuePattern) const
    {
        const QRegularExpression re(QStringLiteral("val \\[(%1)\\]").arg(valuePattern));
        for (const QString &l : logLines(param, channel))
            if (re.match(l).hasMatch())
                return true;
        return false;
    }

    /* As the operator: the Advanced Logging dialog on the system, board 0
     * clicked (it and all its channels), those parameters chosen and the
     * test's file named, then OK. */
    void chooseLogged(KORUHVNode *system, const QStringList &params)
    {
        QPointer<QLogDialog> dialog = new QLogDialog(system);
        /* Gone on every way out, a failed step's too. */
        const auto gone = qScopeGuard([&dialog] { delete dialog.data(); });
        dialog->show();
        auto *tree = dialog->findChild<QTreeWidget *>(QStringLiteral("chanSel"));
        auto *list = dialog->findChild<QTreeWidget *>(QStringLiteral("listWidget"));
        ASSERT_TRUE(tree && list && tree->topLevelItemCount() > 0);
        QTreeWidgetItem *board = tree->topLevelItem(0);
        tree->scrollToItem(board);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(board).center());
        ASSERT_TRUE(board->flags() & Qt::ItemIsEnabled) << "board 0 is not chosen";
        list->clearSelection();
        for (const QString &name : params) {
            QTreeWidgetItem *item = list->findItems(name, Qt::MatchExactly).value(0);
            ASSERT_TRUE(item) << name.toStdString() << " is not offered for logging";
            item->setSelected(true);
        }
        dialog->findChild<QLineEdit *>(QStringLiteral("fileLine"))->setText(logPath);
        QTest::mouseClick(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok),
                          Qt::LeftButton);
        ASSERT_TRUE(dialog.isNull() || dialog->result() == QDialog::Accepted);
        EXPECT_EQ(currentLogFilename(), logPath);
    }

    /* Clicks a panel command and answers its question Yes: the texts of
     * every box it showed. */
    QStringList runCommand(QSystemInformations *panel, Cmd button)
    {
        ModalAnswerer answers;
        answers.thenButton(QMessageBox::Yes);
        answers.thenButton(QMessageBox::Ok);
        QTest::mouseClick(panel->commandButton(button), Qt::LeftButton);
        QStringList texts;
        for (const auto &b : answers.seen())
            texts << b.text;
        return texts;
    }

    std::unique_ptr<ShellTestEnvironment> env;
    std::unique_ptr<Device> device;
    MainWindow *window = nullptr;
    QString logPath;
};

TEST_P(FamilyCommands, EachCommandAndEditReachesTheDeviceIsSaidAndIsLogged)
{
    const Family &f = GetParam();
    QSystemInterface *sys = nullptr;
    {
        ModalAnswerer answer(clickButton());
        ASSERT_EQ(window->connectSystem(f.systemType, f.link, QLatin1String(f.address),
                                        QStringLiteral("Unit"), QStringLiteral("admin"),
                                        QLatin1String(f.password)),
                  0);
        sys = window->getSysInterfaceVector().last();
    }
    ASSERT_TRUE(sys && sys->getSystemNode());
    ASSERT_TRUE(waitUntil([sys] { return sys->eventReaderCount() >= 1; }, 60000)) << "no event stream";
    if (f.choosesLogged) {
        ASSERT_NO_FATAL_FAILURE(
            chooseLogged(sys->getSystemNode(), {QLatin1String(f.vsetName), QStringLiteral("Pw")}));
    }
    sys->setIsLogStarted(true);
    QSystemInformations *panel = sys->getSystemInfoWidget();
    ASSERT_TRUE(panel);

    /* A table edit: the operator's own value reaches the device and the log. */
    KORUHVNode *vset =
        KORUHVConfig::KORUHVConfigGetNodeFromItemId(sys->getSystemNode(), QLatin1String(f.vsetName), 0, 1);
    ASSERT_TRUE(vset);
    /* The log has heard the value before the edit. */
    if (!f.sendsOnlyChanges) {
        ASSERT_TRUE(waitUntil([vset] { return vset->getLogHeardValue().isValid(); }, 60000));
    }
    ASSERT_EQ(vset->setNodeEditedValue(QVariant(444.0)), 0);
    EXPECT_TRUE(waitUntil([&] { return device->vset(1) == 444.0; }, 60000))
        << "the device holds " << device->vset(1) << ", not the value written";
    EXPECT_TRUE(
        waitUntil([&] { return logHas(QLatin1String(f.vsetName), 1, QStringLiteral("444(\\.0*)?")); }, 60000))
        << "the operator's own edit is logged: " << wholeLog().toStdString();

    KORUHVNode *pw =
        KORUHVConfig::KORUHVConfigGetNodeFromItemId(sys->getSystemNode(), QStringLiteral("Pw"), 0, 0);
    /* A family without "Pw" shows a channel's state in its status word,
     * whose lowest bit is "on". */
    KORUHVNode *status = nullptr;
    if (!pw)
        for (KORUHVNode *board : sys->getSystemNode()->getChildren()) {
            if (KORUHVNode *channel = board->channelNumbered(0))
                for (KORUHVNode *param : channel->getParameters())
                    if (param->getParWrapperType() == WRAPPER_TYPE_CHSTATUS) {
                        status = param;
                        break;
                    }
            break;
        }
    /* The window has heard the channel's switch before a command (what a
     * switch-off counts as on is what the window knows). */
    const auto heard = [pw, status](bool on) {
        if (pw)
            return waitUntil([pw, on] { return pw->getLogHeardValue().toBool() == on; }, 60000);
        if (status)
            return waitUntil(
                [status, on] {
                    const KORUHVNodeValue v = status->getNodeValue();
                    return v.KORUHVGetQuality() == QUALITY_GOOD &&
                           ((v.KORUHVGetValue().toLongLong() & 1) != 0) == on;
                },
                60000);
        return true;
    };
    for (Cmd command : f.commands) {
        SCOPED_TRACE(buttonText(command, f.systemType).replace('\n', ' ').toStdString());
        bool wantOn = false;
        switch (command) {
        case Cmd::GlobalOn:
            device->switchAll(false);
            ASSERT_EQ(device->channelsOn(), 0);
            ASSERT_TRUE(heard(false));
            wantOn = true;
            break;
        case Cmd::ClearAlarm:
            device->raiseAlarm();
            ASSERT_TRUE(device->alarmed()) << "the premise: an alarm stands";
            break;
        default: /* KILL, TURN OFF ALL, GLOBAL OFF: every channel off */
            device->switchAll(true);
            ASSERT_GT(device->channelsOn(), 0);
            ASSERT_TRUE(heard(true));
            break;
        }
        /* The question only: nothing more is said when all went through. */
        const QStringList boxes = runCommand(panel, command);
        EXPECT_EQ(boxes.size(), 1) << boxes.join(QLatin1String("\n---\n")).toStdString();
        /* A command of one switch per channel says how many it switched, without a box. */
        if (buttonText(command, f.systemType).contains(QLatin1String("TURN OFF"))) {
            const QRegularExpression said(
                QStringLiteral("^[1-9][0-9]* channel\\(s\\) of system %1 switched off\\.$")
                    .arg(QRegularExpression::escape(sys->getSystemNode()->getNodeName())));
            EXPECT_TRUE(said.match(panel->lastSwitchDoneText()).hasMatch())
                << panel->lastSwitchDoneText().toStdString();
        }
        if (command == Cmd::ClearAlarm) {
            EXPECT_TRUE(waitUntil([&] { return !device->alarmed(); }, 60000)) << "the alarm stays";
            continue;
        }
        const int want = wantOn ? device->channelCount() : 0;
        ASSERT_GE(want, 0);
        EXPECT_TRUE(waitUntil([&] { return device->channelsOn() == want; }, 60000))
            << device->channelsOn() << " channels on after the command, not " << want;
        /* The change log holds the channels' switch as their device reports it. */
        if (f.logsPw) {
            const QString value = wantOn ? QStringLiteral("true|1|On") : QStringLiteral("false|0|Off");
            EXPECT_TRUE(waitUntil([&] { return logHas(QStringLiteral("Pw"), 0, value); }, 60000))
                << logLines(QStringLiteral("Pw")).join('\n').toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyCommands, ::testing::ValuesIn(families()),
                         [](const ::testing::TestParamInfo<Family> &i) { return std::string(i.param.name); });

} // namespace
