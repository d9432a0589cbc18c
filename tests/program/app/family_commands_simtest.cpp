/* Every panel command and a table edit on each text family the simulators
 * offer, in the real window over the real wrapper, the event server and the
 * unit simulator on loopback, with the change log running: the device (the
 * simulator's model) holds what was asked, the window says nothing but the
 * question when all went through, and the change log has a line for every
 * change of a logged value, the operator's own writes included. */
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
#include "QSystemInformations.h"
#include "QSystemInterface.h"
#include "app_test_support.h"

#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using syspanel::Cmd;

/* One family: its simulator, where the window reaches it, and the model's
 * words for what the commands change. */
struct Family {
    const char *name;
    int systemType;
    const char *address;
    std::function<std::unique_ptr<korusim::TextLinkSim>()> makeSim;
    void (*setPort)(unsigned short);
    /* The channel's set voltage and the switch of each channel, as the
     * device holds them; the board alarm. */
    std::function<double(korusim::TextLinkSim &, int)> vset;
    std::function<void(korusim::TextLinkSim &, bool)> switchAll;
    std::function<int(korusim::TextLinkSim &)> channelsOn;
    std::function<void(korusim::TextLinkSim &, unsigned)> setAlarm;
    std::function<unsigned(korusim::TextLinkSim &)> alarm;
    const char *vsetName; /* the channel parameter the table edits */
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

const std::vector<Family> &families()
{
    using namespace korusim;
    static const std::vector<Family> f = {
        {"L2290", KORUHV_SYSTYPE_L2290, "127.0.0.163_3",
         [] { return std::make_unique<L2290Sim>(std::vector<L2290Module>{L2290Module::make(3)}); },
         koruhv::L2290_SetTcpPortForTests,
         [](TextLinkSim &s, int ch) { return l2290(s).module(3).channels[size_t(ch)].vset; },
         [](TextLinkSim &s, bool on) {
             l2290(s).withModule(3, [on](L2290Module &m) {
                 for (auto &c : m.channels)
                     c.on = on;
             });
         },
         [](TextLinkSim &s) {
             int n = 0;
             for (const auto &c : l2290(s).module(3).channels)
                 n += c.on ? 1 : 0;
             return n;
         },
         [](TextLinkSim &s, unsigned a) { l2290(s).withModule(3, [a](L2290Module &m) { m.alarm = a; }); },
         [](TextLinkSim &s) { return l2290(s).module(3).alarm; }, "VSet"},
        {"BQ71XXE", KORUHV_SYSTYPE_BQ71XXE, "127.0.0.163", [] { return std::make_unique<BQ71XXESim>(); },
         koruhv::BQ71XXE_SetTcpPortForTests,
         [](TextLinkSim &s, int ch) { return bq(s).unit().channels[size_t(ch)].vset; },
         [](TextLinkSim &s, bool on) {
             bq(s).withUnit([on](BQ71XXEUnit &u) {
                 for (auto &c : u.channels)
                     c.on = on;
             });
         },
         [](TextLinkSim &s) {
             int n = 0;
             for (const auto &c : bq(s).unit().channels)
                 n += c.on ? 1 : 0;
             return n;
         },
         [](TextLinkSim &s, unsigned a) { bq(s).withUnit([a](BQ71XXEUnit &u) { u.alarm = a; }); },
         [](TextLinkSim &s) { return bq(s).unit().alarm; }, "VSet"},
        {"TRIXHV", KORUHV_SYSTYPE_TRIXHV, "127.0.0.163", [] { return std::make_unique<TrixhvSim>(); },
         koruhv::TRIXHV_SetTcpPortForTests,
         [](TextLinkSim &s, int ch) { return trix(s).value(0, ch, "VSET"); },
         [](TextLinkSim &s, bool on) {
             trix(s).withUnit(0, [on](TrixUnit &u) {
                 for (auto &c : u.channels)
                     c.on = on;
             });
         },
         [](TextLinkSim &s) {
             int n = 0;
             for (const auto &c : trix(s).unit(0).channels)
                 n += c.on ? 1 : 0;
             return n;
         },
         [](TextLinkSim &s, unsigned a) { trix(s).setBoardValue(0, "BDALARM", a); },
         [](TextLinkSim &s) { return unsigned(trix(s).boardValue(0, "BDALARM")); }, "VSET"},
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
        sim = GetParam().makeSim();
        const std::string host = std::string(GetParam().address).substr(0, 11);
        ASSERT_TRUE(sim->startTcp(host.c_str(), 0)) << sim->error();
        GetParam().setPort(sim->port());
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
        if (sim) {
            const auto v = sim->violations();
            EXPECT_TRUE(v.empty()) << v.front();
            sim->stop();
        }
        GetParam().setPort(0);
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
    bool logHas(const QString &param, int channel, const QString &value) const
    {
        for (const QString &l : logLines(param, channel))
            if (l.contains(QStringLiteral("val [%1]").arg(value)))
                return true;
        return false;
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
    std::unique_ptr<korusim::TextLinkSim> sim;
    MainWindow *window = nullptr;
    QString logPath;
};

TEST_P(FamilyCommands, EachCommandAndEditReachesTheDeviceIsSaidAndIsLogged)
{
    const Family &f = GetParam();
    QSystemInterface *sys = nullptr;
    {
        ModalAnswerer answer(clickButton());
        ASSERT_EQ(window->connectSystem(f.systemType, 0, QLatin1String(f.address), QStringLiteral("Unit"),
                                        QStringLiteral("admin"), QString()),
                  0);
        sys = window->getSysInterfaceVector().last();
    }
    ASSERT_TRUE(sys && sys->getSystemNode());
    ASSERT_TRUE(waitUntil([sys] { return sys->eventReaderCount() >= 1; }, 60000)) << "no event stream";
    sys->setIsLogStarted(true);
    QSystemInformations *panel = sys->getSystemInfoWidget();
    ASSERT_TRUE(panel);

    /* A table edit: the operator's own value reaches the device and the log. */
    KORUHVNode *vset =
        KORUHVConfig::KORUHVConfigGetNodeFromItemId(sys->getSystemNode(), QLatin1String(f.vsetName), 0, 1);
    ASSERT_TRUE(vset);
    /* The log has heard the value before the edit. */
    ASSERT_TRUE(waitUntil([vset] { return vset->getLogHeardValue().isValid(); }, 60000));
    ASSERT_EQ(vset->setNodeEditedValue(QVariant(444.0)), 0);
    EXPECT_DOUBLE_EQ(f.vset(*sim, 1), 444.0) << "the device holds the value written";
    EXPECT_TRUE(waitUntil(
        [&] {
            return logHas(QLatin1String(f.vsetName), 1, QStringLiteral("444")) ||
                   logHas(QLatin1String(f.vsetName), 1, QStringLiteral("444.0"));
        },
        60000))
        << "the operator's own edit is logged: "
        << logLines(QLatin1String(f.vsetName)).join('\n').toStdString();

    /* TURN OFF ALL (KILL on the L2290): every channel off, nothing more said. */
    f.switchAll(*sim, true);
    ASSERT_GT(f.channelsOn(*sim), 0);
    /* The window has heard the channels on before the command. */
    if (KORUHVNode *pw =
            KORUHVConfig::KORUHVConfigGetNodeFromItemId(sys->getSystemNode(), QStringLiteral("Pw"), 0, 0)) {
        ASSERT_TRUE(waitUntil([pw] { return pw->getLogHeardValue().toInt() == 1; }, 60000));
    }
    const QStringList offBoxes = runCommand(panel, Cmd::Kill);
    EXPECT_EQ(offBoxes.size(), 1) << offBoxes.join(QLatin1String("\n---\n")).toStdString();
    EXPECT_EQ(f.channelsOn(*sim), 0) << "channels still on after the command";

    /* CLEAR ALARM: the family's own command, carried out, nothing more said. */
    f.setAlarm(*sim, 0x3);
    const QStringList clearBoxes = runCommand(panel, Cmd::ClearAlarm);
    EXPECT_EQ(clearBoxes.size(), 1) << clearBoxes.join(QLatin1String("\n---\n")).toStdString();
    EXPECT_EQ(f.alarm(*sim), 0u) << "the alarm stays";

    /* The change log holds the channels' switch-off as their device reports it. */
    if (f.systemType != KORUHV_SYSTYPE_TRIXHV) {
        EXPECT_TRUE(
            waitUntil([&] { return logHas(QStringLiteral("Pw"), 0, QStringLiteral("false")); }, 60000))
            << logLines(QStringLiteral("Pw")).join('\n').toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(TextFamilies, FamilyCommands, ::testing::ValuesIn(families()),
                         [](const ::testing::TestParamInfo<Family> &i) { return std::string(i.param.name); });

} // namespace
