// The system dialogs over trees built through the real wrapper from the
// crate and rack simulators: sessions, system and technical information show
// what the simulators hold; NIM/TTL, "Logic" and "ACDCIlim" writes reach
// them (request logs), refused ones put the switch back.
#include "system_sim_fixture.h"

#include "fault_proxy.h"

#include "crate/p8080_presets.h"

#include "KORUHVConfig.h"
#include "KORUHVNode.h"
#include "KORUHVSwitch.h"
#include "SysDialogLaunchers.h"
#include "SysDialogTexts.h"
#include "modal_answer.h"
#include "qt_gtest_print.h"
#include "sysdialog_support.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using sdtest::labelText;
using sdtest::lamp;

namespace {

/* A raw login on the crate's command port from `source`: the connection
 * (keep it open while the session should last), or -1. */
int loginFrom(const char *source, uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    // A two-second receive timeout bounds the wait for the login reply, so a crate that never
    // answers makes `recv` fail and the function return -1 instead of blocking the test.
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The socket is bound to `source` before connecting, so the crate sees the login arrive from
    // that address; the session list shows this address in its fifth column.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &a.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.2", &to.sin_addr);
    // The frame is a 4-byte big-endian length followed by the body. The body here is 23
    // characters, so the prefix bytes are 00 00 00 17.
    const std::string body = "LOGINSYSTEM:admin:admin";
    const uint32_t len = htonl(uint32_t(body.size()));
    std::string frame(reinterpret_cast<const char *>(&len), 4);
    frame += body;
    // Only the arrival of a reply is checked; its content is never examined.
    char reply[256];
    // Any failing step closes the socket and returns -1. A short send counts as a failure.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 ||
        ::send(fd, frame.data(), frame.size(), 0) != ssize_t(frame.size()) ||
        ::recv(fd, reply, sizeof reply, 0) <= 0) {
        ::close(fd);
        return -1;
    }
    // The caller owns the open descriptor and closes it when the session should end.
    return fd;
}

// Two bytes, high byte first. For example, 0x0301 gives the bytes 0x03, 0x01.
std::string be16(uint16_t v)
{
    return std::string{char(v >> 8), char(v & 0xFF)};
}

// Builds a system node that reads as logged in as admin. It takes its system properties and board
// slots from the configuration created for `handle`. The node is allocated with new and returned
// raw, so the caller owns it and must delete it (the tests hold it in a `unique_ptr`).
KORUHVNode *systemTree(int handle, int type, const QString &address)
{
    auto *sys = new KORUHVNode();
    sys->KORUHVPrepareNode(QStringLiteral("HV"), NODE_SYSTEM, type, 0, address, QStringLiteral("admin"),
                           QStringLiteral("admin"));
    for (KORUHVNode *p : KORUHVConfig::KORUHVConfigCreateSystemProps(handle))
        sys->addParameter(p);
    for (KORUHVNode *slot : KORUHVConfig::KORUHVConfigCreateBoards(handle))
        sys->addChildNode(slot);
    return sys;
}

// The tree of a system opened over a simulator, as the dialogs read it.
class SysDlgSim : public systest::SimSystemTest {
protected:
    // The tree is built only after `open` returns without a fatal failure, because `handle` is
    // used to create its properties and slots.
    void openTree(int systemType, const char *address)
    {
        ASSERT_NO_FATAL_FAILURE(open(systemType, address));
        root.reset(systemTree(handle, systemType, QString::fromLatin1(address)));
    }
    // The tree is dropped first, so the base teardown runs with no node left over from this test's
    // handle.
    void TearDown() override
    {
        root.reset();
        SimSystemTest::TearDown();
    }

    /* What CPU INFO (System Information) shows: the 1, 5 and 15 minute
     * loads, then the memory's total, free, used and buffers; empty when the
     * dialog did not open. */
    QStringList cpuInfoFigures(int systemType)
    {
        // The answer is armed before `open` because the dialog runs modally. The handler reads the
        // seven figure labels and then closes the dialog, which lets `open` return.
        sysdlg::SysInfoDialogSlot info;
        QStringList shown;
        auto reached = koru_test::answerNextModal<QDialog>(
            [&](QDialog *d) {
                for (const char *name :
                     {"oneMin", "fiveMin", "fifteenMin", "total", "free", "used", "buffers"})
                    shown << labelText(d, name);
            },
            koru_test::kHangGuardMs, koru_test::AfterAnswer::Close);
        info.open(root.get(), systemType, QString());
        // This is EXPECT rather than ASSERT because the helper returns a value. When the dialog
        // never opens, `shown` stays empty and the caller's comparison fails as well.
        EXPECT_TRUE(*reached) << "no System Information dialog";
        return shown;
    }

    // The tree of the opened system. It is rebuilt by `openTree` and released in `TearDown`.
    std::unique_ptr<KORUHVNode> root;
};

class SysDlgCrateSim : public SysDlgSim {
protected:
    // The properties are set before `openTree`, so the tree reads these values when it is built.
    // The tests below trace them: "4.2-1.7" splits into firmware "4.2" and FPGA "1.7". " 100:
    // 50:25:5" shows as 100, 50, 25, 5 with the spaces dropped. PWCurrent and PWVoltage feed the
    // current and voltage labels.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startCrate("127.0.0.2"));
        crate->setSysProp("SwRelease", "4.2-1.7");
        crate->setSysProp("CPULoad", "0.5:0.7:0.9");
        crate->setSysProp("MemoryStatus", " 100: 50:25:5");
        crate->setSysProp("PWCurrent", "1:2:3:4:5:6:7");
        crate->setSysProp("PWVoltage", "11:12:13:14:15:16");
        // The front panel words are stored as raw two-byte values. For example, `be16(0x0301)`
        // stores the bytes 03 01.
        crate->setSysProp("FrontPanIn", be16(0x0030));
        crate->setSysProp("FrontPanOut", be16(0x0301));
        openTree(2, "127.0.0.2");
    }
};

TEST_F(SysDlgCrateSim, SessionsListTheClientsLoggedIn)
{
    // A second client logs in from another address; the list read
    // afterwards holds both logins.
    const int other = loginFrom("127.0.0.9", crate->port());
    // The second login's socket stays open until the rows are read, so its session still exists
    // when the list is fetched.
    ASSERT_GE(other, 0);
    // A fresh tree is built after the second login, rather than using `root` from SetUp, so the
    // session list it reads includes that login.
    std::unique_ptr<KORUHVNode> fresh(systemTree(handle, 2, QStringLiteral("127.0.0.2")));
    QList<QStringList> rows;
    // The handler copies all five columns of every top-level row: user, an unchecked column,
    // protocol, time, and address.
    auto reached = koru_test::answerNextModal<QDialog>(
        [&](QDialog *d) {
            auto *tree = d->findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
            for (int i = 0; i < tree->topLevelItemCount(); ++i) {
                QStringList r;
                for (int c = 0; c < 5; ++c)
                    r << tree->topLevelItem(i)->text(c);
                rows << r;
            }
        },
        5000, koru_test::AfterAnswer::Close);
    sysdlg::runSessionDialog(fresh.get());
    ASSERT_TRUE(*reached);
    // The fresh tree is released before the second session's socket is closed.
    fresh.reset();
    ::close(other);
    // There are two rows, the fixture's own login and the one from the second address. The second
    // row must carry the second source address.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(1).at(4), QStringLiteral("127.0.0.9"));
    const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"));
    for (const QStringList &r : rows) {
        EXPECT_EQ(r.at(0), QStringLiteral("admin"));
        EXPECT_EQ(r.at(2), QStringLiteral("TCP/IP"));
        EXPECT_TRUE(time.match(r.at(3)).hasMatch()) << r.at(3).toStdString();
        EXPECT_TRUE(r.at(4).startsWith(QStringLiteral("127."))) << r.at(4).toStdString();
    }
}

TEST_F(SysDlgCrateSim, SystemAndTechnicalInformationShowTheCrateValues)
{
    // Expected order: three loads from "0.5:0.7:0.9", then total, free, used and buffers from the
    // MemoryStatus set in SetUp.
    EXPECT_EQ(cpuInfoFigures(2), (QStringList{"0.5", "0.7", "0.9", "100", "50", "25", "5"}));

    sysdlg::TechInfoDialogSlot tech;
    QStringList texts, lamps;
    auto reached = koru_test::answerNextModal<QDialog>(
        [&](QDialog *d) {
            texts = {labelText(d, "fwRel"),    labelText(d, "fpgaRel"), labelText(d, "primIdd"),
                     labelText(d, "thirdIpw"), labelText(d, "vdd"),     labelText(d, "vcpu"),
                     labelText(d, "enable")};
            // Lamps are read in a fixed order. Their on/off states come from the FrontPanIn and
            // FrontPanOut words set in SetUp.
            for (const char *l : {"ovc", "unv", "ovv", "chOn", "fanFail", "out"})
                lamps << lamp(d, l);
        },
        5000, koru_test::AfterAnswer::Close);
    tech.open(root.get(), QString());
    ASSERT_TRUE(*reached);
    // The texts trace back to SetUp: "4.2" and "1.7" come from SwRelease. "1" and "7" are the
    // first and last PWCurrent fields. "11" and "16" are the first and last PWVoltage fields.
    EXPECT_EQ(texts, (QStringList{"4.2", "1.7", "1", "7", "11", "16", "Remote"}));
    EXPECT_EQ(lamps, (QStringList{"on", "off", "off", "off", "on", "on"}));
}

TEST_F(SysDlgCrateSim, NimTtlWritesReachTheCrateAndARefusalPutsTheSwitchBack)
{
    sysdlg::TechInfoDialogSlot tech;
    // This flag is overwritten by the handler. If the handler never runs, the ASSERT on `reached`
    // stops the test before the flag is checked.
    bool afterRefusal = true;
    auto reached = koru_test::answerNextModal<QDialog>(
        [&](QDialog *d) {
            auto *sw = d->findChild<KORUHVSwitch *>();
            // The first click goes through, because the fault is added only afterwards. That makes
            // only the second write refused.
            QTest::mouseClick(sw, Qt::LeftButton); // NIM -> TTL
            korusim::CrateFault refuse;
            refuse.keyword = "SETOUTPUTLEVEL";
            crate->addFault(refuse);
            QTest::mouseClick(sw, Qt::LeftButton); // TTL -> NIM, refused
            // The switch state is read right after the refused click, while the dialog is still
            // open.
            afterRefusal = sw->isChecked();
        },
        5000, koru_test::AfterAnswer::Close);
    tech.open(root.get(), QString());
    ASSERT_TRUE(*reached);
    // Both writes reach the crate as requests. The stored level keeps the value 1 written by the
    // accepted first click.
    EXPECT_EQ(crate->requestsFor("SETOUTPUTLEVEL").size(), 2u);
    EXPECT_EQ(crate->sysProp("OutputLevel").value_or(""), be16(1));
    EXPECT_TRUE(afterRefusal); // the crate still says TTL
    // The OutputLevel parameter in the tree records the refusal as a failed write quality.
    KORUHVNode *level = sysdlg::findParameter(root.get(), QStringLiteral("OutputLevel"), true);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->getNodeValue().KORUHVGetQuality(), QUALITY_WRITE_FAILED);
    // The refusal must come from the fault status, not from malformed traffic.
    EXPECT_TRUE(crate->protocolErrors().empty());
}

/* A crate behind a peer of the test that answers the reads of its system
 * words with a failure status: nothing the crate did not give is shown as
 * its value (no "0", no "Not Present", no session of user "0"); each such
 * field is empty in the could-not-be-read look. */
class SysDlgFailedReadsSim : public SysDlgSim {
protected:
    void SetUp() override
    {
        // The crate holds real values; only the answers to the seven listed reads are turned into
        // failures, so any value shown would have to come from somewhere other than the crate.
        ASSERT_NO_FATAL_FAILURE(startCrate("127.0.0.2"));
        crate->setSysProp("SwRelease", "4.2-1.7");
        crate->setSysProp("CPULoad", "0.5:0.7:0.9");
        crate->setSysProp("MemoryStatus", " 100: 50:25:5");
        crate->setSysProp("PWCurrent", "1:2:3:4:5:6:7");
        crate->setSysProp("PWVoltage", "11:12:13:14:15:16");
        ASSERT_NO_FATAL_FAILURE(failCrateWords(
            {"GETSWREL", "GETHVPSM", "GETPWCUR", "GETPWVOLT", "GETCPULOAD", "GETMEMORYSTATUS", "GETACTLOG"},
            "127.0.0.2"));
        openTree(2, "127.0.0.2");
    }
};

/* "empty, unread" for a label in the could-not-be-read look with no text,
 * else what it shows. */
QString shownOf(QDialog *d, const char *name)
{
    // A missing label returns "<missing>", which matches neither an expected text nor "empty,
    // unread".
    auto *l = d->findChild<QLabel *>(QString::fromLatin1(name));
    if (!l)
        return QStringLiteral("<missing>");
    // All three marks must hold together: the unread tooltip, the matching accessible description,
    // and the grey style. A label in that look that still carries text returns the text, so it
    // does not pass as empty.
    const bool unread = l->toolTip() == KORUHVNode::unreadValueTip() &&
                        l->accessibleDescription() == KORUHVNode::unreadValueTip() &&
                        l->styleSheet().contains(QLatin1String("#8c8c8c"));
    return unread && l->text().isEmpty() ? QStringLiteral("empty, unread") : l->text();
}

TEST_F(SysDlgFailedReadsSim, WordsWhoseReadFailedShowNoValue)
{
    // `answered` counts the failure replies sent. One per listed word means every word's first
    // read failed.
    ASSERT_GE(answered.load(), 7) << "the peer answered every word's read with a failure";
    const QString unread = QStringLiteral("empty, unread");

    sysdlg::TechInfoDialogSlot tech;
    QStringList texts;
    auto reached = koru_test::answerNextModal<QDialog>(
        [&](QDialog *d) {
            for (const char *name :
                 {"fwRel", "fpgaRel", "mainStat", "primStat", "primIdd", "thirdIpw", "vdd", "vcpu"})
                texts << shownOf(d, name);
        },
        koru_test::kHangGuardMs, koru_test::AfterAnswer::Close);
    tech.open(root.get(), QString());
    ASSERT_TRUE(*reached);
    // All eight labels must be empty in the unread look, including the status fields.
    EXPECT_EQ(texts, QStringList(8, unread)) << "TECH INFO";

    sysdlg::SysInfoDialogSlot info;
    texts.clear();
    reached = koru_test::answerNextModal<QDialog>(
        [&](QDialog *d) {
            for (const char *name : {"oneMin", "fiveMin", "fifteenMin", "total", "free", "used", "buffers"})
                texts << shownOf(d, name);
        },
        koru_test::kHangGuardMs, koru_test::AfterAnswer::Close);
    info.open(root.get(), 2, QString());
    ASSERT_TRUE(*reached);
    EXPECT_EQ(texts, QStringList(7, unread)) << "SYS INFO";

    int rows = -1;
    QString tip, note;
    reached = koru_test::answerNextModal<QDialog>(
        [&](QDialog *d) {
            auto *tree = d->findChild<QTreeWidget *>(QStringLiteral("treeWidget"));
            // A missing tree yields -1, so it cannot be mistaken for an empty list of 0 rows.
            rows = tree ? tree->topLevelItemCount() : -1;
            tip = tree ? tree->toolTip() : QString();
            auto *l = d->findChild<QLabel *>(QStringLiteral("unreadNote"));
            // The note counts only when it is visible within the dialog; a hidden label's text is
            // ignored.
            note = l && l->isVisibleTo(d) ? l->text() : QString();
        },
        koru_test::kHangGuardMs, koru_test::AfterAnswer::Close);
    sysdlg::runSessionDialog(root.get());
    ASSERT_TRUE(*reached);
    EXPECT_EQ(rows, 0) << "no session made up of the failed read";
    EXPECT_EQ(tip, KORUHVNode::unreadValueTip());
    EXPECT_TRUE(note.contains(QLatin1String("could not be read"))) << note.toStdString();
}

/* TECH INFO opened again once the crate gives the words it refused at the
 * connection: it asks for them again and shows what the crate gives. */
TEST_F(SysDlgFailedReadsSim, TechInfoReadsTheWordsThatFailedAgainWhenOpenedAgain)
{
    ASSERT_GE(answered.load(), 7) << "the premise: the words failed at the connection";
    const char *const names[] = {"fwRel", "fpgaRel", "thirdIpw", "vdd"};
    // Each call makes a new dialog slot and armed answer, so the second opening is independent of
    // the first.
    const auto open = [&] {
        QStringList texts;
        sysdlg::TechInfoDialogSlot tech;
        auto reached = koru_test::answerNextModal<QDialog>(
            [&](QDialog *d) {
                for (const char *name : names)
                    texts << shownOf(d, name);
            },
            koru_test::kHangGuardMs, koru_test::AfterAnswer::Close);
        tech.open(root.get(), QString());
        EXPECT_TRUE(*reached);
        return texts;
    };
    // While reads still fail, reopening shows the same unread look.
    EXPECT_EQ(open(), QStringList(4, QStringLiteral("empty, unread"))) << "still refused";

    // Clearing `failing` lets the crate's real answers through. The second opening must read the
    // words again: "4.2" and "1.7" from SwRelease, "7" the last PWCurrent field, and "11" the
    // first PWVoltage field.
    failing = false;
    EXPECT_EQ(open(), (QStringList{"4.2", "1.7", "7", "11"})) << "what the crate holds";
}

class SysDlgRackSim : public SysDlgSim {
protected:
    void SetUp() override
    {
        // The rack is opened as system type 16, the type the P8080 dialogs below are run on.
        ASSERT_NO_FATAL_FAILURE(startRack("127.0.0.3", korusim::techInfoRack()));
        openTree(16, "127.0.0.3");
    }
};

TEST_F(SysDlgRackSim, TechInfoShowsTheRackAndWritesLogic)
{
    QStringList texts, lamps;
    auto reached = koru_test::answerNextModal<QDialog>(
        [&](QDialog *d) {
            texts = {labelText(d, "PIDValue"), labelText(d, "swRel"), labelText(d, "fwRel"),
                     labelText(d, "fpgaRel"), labelText(d, "mainStat")};
            for (const char *l : {"ovc", "unv", "ovv", "chOn", "fanFail", "out"})
                lamps << lamp(d, l);
            // The click on the dialog's switch writes Logic. The check after the dialog expects
            // the raw value 1.
            QTest::mouseClick(d->findChild<KORUHVSwitch *>(), Qt::LeftButton);
        },
        5000, koru_test::AfterAnswer::Close);
    sysdlg::runTechInfoP8080Dialog(root.get(), QString());
    ASSERT_TRUE(*reached);
    // The rack's wire names hold 11 characters, so "SerialNumber" cannot
    // travel from the simulator: the PID shows no value here (the unsigned
    // display is covered over the fake wrapper).
    EXPECT_EQ(texts, (QStringList{"", "2.0.7", "1.4", "2.1", "5"}));
    EXPECT_EQ(lamps, (QStringList{"on", "off", "off", "off", "on", "on"}));
    // `value_or(99)` makes a missing Logic value fail rather than pass.
    EXPECT_EQ(rack->systemRaw("Logic").value_or(99), 1u);
    EXPECT_TRUE(rack->protocolErrors().empty());
}

// The rack gives no session list: its SESSIONS says so, and is not an
// empty list that reads as nobody logged in.
TEST_F(SysDlgRackSim, SessionsWithoutTheWordAreNotAnEmptyList)
{
    ASSERT_EQ(sysdlg::findParameter(root.get(), QStringLiteral("Sessions"), false), nullptr)
        << "the premise: the preset has no Sessions word";
    QString tip, note;
    auto reached = koru_test::answerNextModal<QDialog>(
        [&](QDialog *d) {
            tip = d->findChild<QTreeWidget *>(QStringLiteral("treeWidget"))->toolTip();
            auto *l = d->findChild<QLabel *>(QStringLiteral("unreadNote"));
            note = l && l->isVisibleTo(d) ? l->text() : QString();
        },
        koru_test::kHangGuardMs, koru_test::AfterAnswer::Close);
    sysdlg::runSessionDialog(root.get());
    ASSERT_TRUE(*reached);
    EXPECT_EQ(tip, KORUHVNode::unreadValueTip());
    EXPECT_TRUE(note.contains(QLatin1String("could not be read"))) << note.toStdString();
}

TEST_F(SysDlgRackSim, SettingsShowTheTimingsAndWriteAChangedLimitOnce)
{
    // The combo index is set to 1 and then to 2. Index 1 must cause no write, so it matches the
    // rack's current limit. Requests are cleared each round so the counts are per round.
    for (const int choice : {1, 2}) { // unchanged, then changed
        rack->clearRequests();
        QStringList labels;
        auto reached = koru_test::answerNextModal<QDialog>(
            [&](QDialog *d) {
                labels = {labelText(d, "ql_LowFreq"), labelText(d, "ql_HiFreq"), labelText(d, "ql_RecPeriod"),
                          labelText(d, "ql_RstPeriod")};
                auto *cb = d->findChild<QComboBox *>(QStringLiteral("cb_48VIl"));
                labels << cb->currentText();
                // The index is changed before OK is clicked, so the dialog's OK handling sees the
                // new choice.
                cb->setCurrentIndex(choice);
                QTest::mouseClick(d->findChild<QPushButton *>(QStringLiteral("okButton")), Qt::LeftButton);
            },
            5000, koru_test::AfterAnswer::Close);
        sysdlg::runSysInfoP8080Dialog(root.get(), QString());
        ASSERT_TRUE(*reached);
        EXPECT_EQ(labels.mid(0, 4), (QStringList{"50", "60", "100", "200"}));
        size_t writes = 0;
        // Reads go out as GETSYSPROP; any other request whose body names ACDCIlim counts as a
        // write of the limit.
        for (const auto &r : rack->requests())
            if (r.keyword != "GETSYSPROP" && r.body.find("ACDCIlim") != std::string::npos)
                ++writes;
        EXPECT_EQ(writes, choice == 1 ? 0u : 1u) << choice;
    }
    // After both rounds the rack holds index 2, the value of the single write.
    EXPECT_EQ(rack->systemRaw("ACDCIlim").value_or(99), 2u);
    EXPECT_TRUE(rack->protocolErrors().empty());
}

/* The rack as the shipped simulator serves it: its CPU INFO dialog shows
 * the load figures. The memory figures stay empty: "MemoryStatus" does not
 * fit a rack's 11-character name cells. */
class SysDlgShippedRackSim : public SysDlgSim {
protected:
    void SetUp() override
    {
        // The same dialogs are run on the shipped rack model instead of the test preset.
        ASSERT_NO_FATAL_FAILURE(startRack("127.0.0.3", korusim::P8080Model::rack()));
        openTree(16, "127.0.0.3");
    }
};

TEST_F(SysDlgShippedRackSim, CpuInfoShowsTheLoadFigures)
{
    // The load figures appear; the four memory fields stay empty.
    EXPECT_EQ(cpuInfoFigures(16), (QStringList{"3.2", "2.9", "2.5", "", "", "", ""}));
    EXPECT_TRUE(rack->protocolErrors().empty());
}

/* The rack's dialogs: a field the rack gives no value for is in the
 * could-not-be-read look, one it gives is not. The small rack gives none of
 * them; the shipped one gives the load figures and the timings. */
QStringList unreadFields(const std::function<void()> &run, const std::vector<const char *> &fields)
{
    // Collects the names of labels in the unread look, whatever their text. A label missing from
    // the dialog is skipped, so it never appears in the list.
    QStringList unread;
    auto reached = koru_test::answerNextModal<QDialog>(
        [&](QDialog *d) {
            for (const char *name : fields) {
                auto *l = d->findChild<QLabel *>(QString::fromLatin1(name));
                if (l && l->toolTip() == KORUHVNode::unreadValueTip() &&
                    l->accessibleDescription() == KORUHVNode::unreadValueTip() &&
                    l->styleSheet().contains(QLatin1String("#8c8c8c")))
                    unread << QString::fromLatin1(name);
            }
        },
        koru_test::kHangGuardMs, koru_test::AfterAnswer::Close);
    run();
    EXPECT_TRUE(*reached);
    return unread;
}

TEST_F(SysDlgShippedRackSim, RackDialogFieldsWithoutAValueLookUnread)
{
    const std::vector<const char *> cpu{"oneMin", "fiveMin", "fifteenMin", "total",
                                        "free",   "used",    "buffers"},
        sys{"ql_LowFreq", "ql_HiFreq", "ql_RecPeriod", "ql_RstPeriod"},
        inputs{"isel", "vsel", "kill", "interlock", "Hz50", "hvclock"};
    sysdlg::SysInfoDialogSlot info;
    // For each dialog, a launcher, the labels to inspect, and the expected unread names on the
    // shipped rack and then on the small rack.
    const struct {
        const char *dialog;
        std::function<void()> run;
        std::vector<const char *> fields;
        QStringList shippedUnread, smallUnread;
    } cases[] = {
        {"CPU INFO",
         [&] { info.open(root.get(), 16, QString()); },
         cpu,
         {"total", "free", "used", "buffers"},
         {"oneMin", "fiveMin", "fifteenMin", "total", "free", "used", "buffers"}},
        {"SYS INFO",
         [&] { sysdlg::runSysInfoP8080Dialog(root.get(), QString()); },
         sys,
         {},
         {"ql_LowFreq", "ql_HiFreq", "ql_RecPeriod", "ql_RstPeriod"}},
        {"TECH INFO",
         [&] { sysdlg::runTechInfoP8080Dialog(root.get(), QString()); },
         inputs,
         {"isel", "vsel", "kill", "interlock", "Hz50", "hvclock"},
         {"isel", "vsel", "kill", "interlock", "Hz50", "hvclock"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(unreadFields(c.run, c.fields), c.shippedUnread) << c.dialog << " (shipped rack)";
    // TearDown is called by hand to drop the tree and the shipped rack. A small rack is then
    // started at another address and a tree is rebuilt over it, so the same cases, and the same
    // `info` slot, can run against it.
    TearDown();
    ASSERT_NO_FATAL_FAILURE(startRack("127.0.0.189", korusim::P8080Model::smallRack()));
    ASSERT_NO_FATAL_FAILURE(openTree(16, "127.0.0.189"));
    for (const auto &c : cases)
        EXPECT_EQ(unreadFields(c.run, c.fields), c.smallUnread) << c.dialog << " (small rack)";
}

} // namespace
