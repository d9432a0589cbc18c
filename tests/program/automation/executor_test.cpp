// The executor turn by turn on the fake wrapper: run-log texts, what reaches
// the wrapper and in which order, failing scripts, stop, pause and abort.
#include "KORUHVScriptExecutor.h"
#include "automation_support.h"
#include "qt_gtest_print.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Error lines in the run log are wrapped in errOpen and errClose, so the expected bodies below are
// built from these pieces and must match the executor's markup character for character.
const QString errOpen = QStringLiteral("<br><p style=\"text-indent:10px;\">");
const QString errClose = QStringLiteral("<br></p>");
// Every run log ends with this tail, whether the run succeeds, fails its check or is stopped.
const QString tail = QStringLiteral("</div></body></html>");

// Each test gets a fresh fake wrapper and crate; the log collects every fragment the executor
// emits, and result keeps the code of the last finished signal.
class Executor : public ::testing::Test {
protected:
    // The fake is reset before the crate is made, so the recorded calls and the crate's state
    // start empty for every test.
    void SetUp() override
    {
        fakehv::reset();
        crate = autotest::makeCrate();
        exec.setSystemNode(crate.node());
        QObject::connect(&exec, &KORUHVScriptExecutor::fragment, [this](const QString &f) { log += f; });
        QObject::connect(&exec, &KORUHVScriptExecutor::finished, [this](int r) {
            finishedCount++;
            result = r;
        });
    }
    // Detaching the node aborts any run still going (see DetachingTheTreeAbortsTheRun), so no run
    // outlives the test.
    void TearDown() override { exec.setSystemNode(nullptr); }

    // Runs the script to its end and returns the log without the head.
    QString run(const QString &script)
    {
        // The log and the count are cleared first, so nothing from an earlier run in the same test
        // leaks into this run's body or ends its wait early.
        log.clear();
        finishedCount = 0;
        EXPECT_TRUE(exec.start(script));
        EXPECT_TRUE(autotest::waitFor([&] { return finishedCount > 0; }));
        EXPECT_TRUE(log.startsWith(KORUHVScriptExecutor::headFragment()));
        // Cutting the head fragment lets golden strings start at the first action, e.g. "WAIT 50
        // ms... <b>OK</b><br>...".
        return log.mid(KORUHVScriptExecutor::headFragment().size());
    }
    // Only parameter writes are counted here; name writes go to KORUHV_SetChName and are read
    // separately.
    std::vector<fakehv::Call> writes() { return fakehv::callsOf("KORUHV_SetChParam"); }

    autotest::Crate crate;
    KORUHVScriptExecutor exec;
    QString log;
    int finishedCount = 0;
    // Starts at 99 so that a check reading it without a finished signal does not see 0 or -1 by
    // chance.
    int result = 99;
};

TEST_F(Executor, RunsWaitAndSetWithGoldenLog)
{
    // One wait and one set give two OK lines, then the success line and the tail.
    const QString body = run(QStringLiteral("wait 50;\nset V0Set 0{1} 100;\n"));
    EXPECT_EQ(body,
              QStringLiteral("WAIT 50 ms... <b>OK</b><br>SET [V0Set] for [0{1}] to [100]... <b>OK</b><br>"
                             "<br>Script successfully executed.<br><br>") +
                  tail);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(writes().size(), 1u);
    // The selection 0{1} reaches the wrapper as slot 0 with a channel list holding only channel 1.
    EXPECT_EQ(writes()[0].slot, 0);
    EXPECT_EQ(writes()[0].list, std::vector<unsigned short>{1});
    EXPECT_FLOAT_EQ(writes()[0].value.asF32(), 100.0f);
    // The written value also shows in the crate tree's parameter node once the run has ended.
    EXPECT_EQ(crate.channelParam(0, 1, "V0Set")->getNodeValue().KORUHVGetValue().toFloat(), 100.0f);
}

TEST_F(Executor, StarWritesEveryOccupiedSlotInOrderAndShowsAll)
{
    // The star is logged as [ALL] and becomes one write per channel of each occupied slot.
    const QString body = run(QStringLiteral("set V0Set * 5;"));
    EXPECT_TRUE(body.startsWith(QStringLiteral("SET [V0Set] for [ALL] to [5]... <b>OK</b><br>")));
    std::vector<std::pair<int, int>> order;
    for (const auto &c : writes())
        order.emplace_back(c.slot, c.list.at(0));
    // Slot 1 holds no board in this crate, so after slot 0's four channels come slot 2's three:
    // seven writes in slot and channel order.
    EXPECT_EQ(order,
              (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {2, 0}, {2, 1}, {2, 2}}));
}

TEST_F(Executor, RuntimeSelectionErrorsAreLoggedAndOthersStillWritten)
{
    // Channel 9 is out of bounds and logged, yet channel 2 of the same selection is still written;
    // a selection error gives result -1.
    const QString body = run(QStringLiteral("set V0Set 0{9,2} 7;"));
    EXPECT_EQ(body, QStringLiteral("SET [V0Set] for [0{9,2}] to [7]... ") + errOpen +
                        QStringLiteral(
                            "<b>ERROR</b> - SET [V0Set] for bd[0] ch[9] to [7] - Channel index [9] out of "
                            "bounds") +
                        errClose + QStringLiteral("<br>") +
                        QStringLiteral("<br>Some errors occourred in script.<br><br>") + tail);
    EXPECT_EQ(result, -1);
    ASSERT_EQ(writes().size(), 1u);
    EXPECT_EQ(writes()[0].list.at(0), 2);

    // Slot 1 holds no board and slot 9 is past the crate's boards: each is named in its own error
    // line.
    const QString body2 = run(QStringLiteral("set V0Set 0{0}:1{0}:9{1} 7;"));
    EXPECT_NE(body2.indexOf(QStringLiteral("<b>ERROR</b> - No board in slot [1] ")), -1) << body2;
    EXPECT_NE(body2.indexOf(QStringLiteral("<b>ERROR</b> - Board index [9] out of bounds")), -1) << body2;
}

TEST_F(Executor, ChannelsAreFoundByTheirNumberNotTheirPlace)
{
    // Channel 1 of slot 0 could not be built: Chan000, Chan002, Chan003 remain.
    KORUHVNode *board = crate.root->getChildren()[0];
    // Removing the node at position 1 leaves three channel nodes whose positions no longer equal
    // their numbers.
    KORUHVNode *gone = board->getChildren()[1];
    board->removeChildNode(1);
    delete gone;

    run(QStringLiteral("set V0Set 0{2} 7;"));
    EXPECT_EQ(result, 0);
    ASSERT_EQ(writes().size(), 1u);
    EXPECT_EQ(writes()[0].list, std::vector<unsigned short>{2});
    EXPECT_EQ(board->channelNumbered(2)->getParameters()[0]->getNodeValue().KORUHVGetValue().toFloat(), 7.0f);

    // The last channel's number is past the count of channels left.
    fakehv::clearCalls();
    // Channel 3 now sits at position 2, and a lookup by place would fail at index 3; the write
    // still reaches channel 3.
    run(QStringLiteral("set V0Set 0{3} 9;"));
    EXPECT_EQ(result, 0);
    ASSERT_EQ(writes().size(), 1u);
    EXPECT_EQ(writes()[0].list, std::vector<unsigned short>{3});

    fakehv::clearCalls();
    // Channel 1 has no node left, so the action fails with its own message and nothing is sent for
    // it.
    const QString body = run(QStringLiteral("set V0Set 0{1} 8;"));
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(writes().empty()) << "channel 1 has no node: nothing is written in its name";
    EXPECT_NE(body.indexOf(QStringLiteral("board in slot 0 has no channel 1")), -1) << body.toStdString();
}

TEST_F(Executor, RefusedWriteLogsItsLineWithTheWrapperCode)
{
    // Only channel 1 refuses; channel 0 is still written, both calls reach the wrapper, and the
    // run's result is the wrapper's code 5.
    fakehv::system(crate.handle).crate[0].channels[1].find("V0Set")->setCode = 5;
    const QString body = run(QStringLiteral("set V0Set 0{0,1} 10;"));
    EXPECT_EQ(body, QStringLiteral("SET [V0Set] for [0{0,1}] to [10]... ") + errOpen +
                        QStringLiteral("<b>ERROR</b> - SET [V0Set] for bd[0] ch[1] to [10] ") + errClose +
                        QStringLiteral("<br><br>Some errors occourred in script.<br><br>") + tail);
    EXPECT_EQ(result, 5);
    EXPECT_EQ(writes().size(), 2u);
}

// A value the program itself refuses (a name too long for the channel) is a
// failed action like any other: the run goes on and ends with errors, never
// as stopped by the operator.
TEST_F(Executor, AValueRefusedBeforeSendingEndsTheRunWithErrorsNotAsStopped)
{
    // The twelve-letter name is refused before any call, while the eleven-letter one is sent, so
    // exactly one SetChName call is recorded.
    const QString body = run(QStringLiteral("set Name 0{2} ABCDEFGHIJKL; set Name 0{3} ABCDEFGHIJK;"));
    EXPECT_TRUE(body.contains(QStringLiteral("<b>ERROR</b> - SET [Name] for bd[0] ch[2] to [ABCDEFGHIJKL] ")))
        << body.toStdString();
    EXPECT_TRUE(body.endsWith(QStringLiteral("SET [Name] for [0{3}] to [ABCDEFGHIJK]... <b>OK</b><br>"
                                             "<br>Some errors occourred in script.<br><br>") +
                              tail))
        << body.toStdString();
    EXPECT_FALSE(body.contains(QStringLiteral("stopped by the user")));
    EXPECT_NE(result, KORUHVScriptExecutor::StoppedResult);
    const auto named = fakehv::callsOf("KORUHV_SetChName");
    ASSERT_EQ(named.size(), 1u) << "the second action still runs";
    EXPECT_EQ(named[0].list, std::vector<unsigned short>{3});
}

TEST_F(Executor, FailingScriptWritesNothing)
{
    // Each script fails the check before any action runs, so valid actions ahead of the failing
    // one write nothing either.
    for (const char *script :
         {"set V0Set 0{1} 100; SET V0Set 0{1} 1;", "set V0Set 0{1} 100; set V0Set 0{1} 5000;", ";;;",
          "wait 10; set Pw 0{0} On;"}) {
        const QString body = run(QString::fromLatin1(script));
        EXPECT_TRUE(body.startsWith(QStringLiteral("Script checking has incountered an error.<br>")))
            << script;
        EXPECT_TRUE(body.endsWith(QStringLiteral("<br>Some errors occourred in script.<br><br>") + tail))
            << script;
        EXPECT_TRUE(writes().empty()) << script;
        EXPECT_EQ(result, -1);
    }
    // The position and then the reason, escaped for the run log.
    EXPECT_NE(run(QStringLiteral("wait 1; WAIT 2;"))
                  .indexOf(QStringLiteral(
                      "Syntax error in action [2]: unknown keyword &quot;WAIT&quot; (a two-word "
                      "action starts with &quot;wait&quot;)<br>")),
              -1);
    // An all-empty script fails too, but not with a syntax error line.
    EXPECT_EQ(run(QStringLiteral(";;")).indexOf(QStringLiteral("Syntax error")), -1);
}

TEST_F(Executor, HtmlInTokensIsEscaped)
{
    // The log shows the value escaped, while the wrapper receives the raw text unchanged.
    const QString body = run(QStringLiteral("set Name 0{0} <b>x&y;"));
    EXPECT_NE(body.indexOf(QStringLiteral("to [&lt;b&gt;x&amp;y]")), -1) << body;
    ASSERT_EQ(fakehv::callsOf("KORUHV_SetChName").size(), 1u);
    EXPECT_EQ(fakehv::callsOf("KORUHV_SetChName")[0].name, "<b>x&y");
}

TEST_F(Executor, OneWritePerTurn)
{
    log.clear();
    finishedCount = 0;
    // Checking right after start shows that start only schedules the run.
    ASSERT_TRUE(exec.start(QStringLiteral("set V0Set * 5;")));
    EXPECT_TRUE(writes().empty()); // start returns before the first write
    size_t seen = 0;
    // Between two passes of the event loop the writes grow by at most one, so a long star
    // selection never blocks the loop for more than one write.
    while (finishedCount == 0) {
        QCoreApplication::processEvents();
        EXPECT_LE(writes().size(), seen + 1);
        seen = writes().size();
    }
    EXPECT_EQ(seen, 7u);
}

TEST_F(Executor, StopDuringWaitEndsItAtOnce)
{
    log.clear();
    // The 60 s wait must be interrupted by stop, not run out; the later set never runs.
    ASSERT_TRUE(exec.start(QStringLiteral("wait 60000; set V0Set 0{0} 1;")));
    ASSERT_TRUE(autotest::waitFor([&] { return log.contains(QStringLiteral("WAIT 60000 ms")); }));
    exec.stop();
    // Well before the 60 s wait would have ended (a wide margin for a loaded machine).
    ASSERT_TRUE(autotest::waitFor([&] { return finishedCount > 0; }, 30000));
    EXPECT_EQ(result, KORUHVScriptExecutor::StoppedResult);
    // A stopped wait gets no OK, and the run ends with the stopped line and StoppedResult.
    EXPECT_TRUE(
        log.endsWith(QStringLiteral("WAIT 60000 ms... <br><br>Script stopped by the user.<br><br>") + tail))
        << log;
    EXPECT_TRUE(writes().empty());
}

TEST_F(Executor, StopBetweenWritesSendsNoMore)
{
    log.clear();
    ASSERT_TRUE(exec.start(QStringLiteral("set V0Set * 5;")));
    ASSERT_TRUE(autotest::waitFor([&] { return writes().size() >= 2; }));
    exec.stop();
    // The count is taken right after stop; any write sent after it would make the later check
    // fail.
    const size_t n = writes().size();
    ASSERT_TRUE(autotest::waitFor([&] { return finishedCount > 0; }));
    EXPECT_EQ(writes().size(), n);
    EXPECT_TRUE(log.endsWith(QStringLiteral("to [5]... <br>Script stopped by the user.<br><br>") + tail))
        << log;
}

TEST_F(Executor, PauseHoldsAndResumeContinues)
{
    log.clear();
    // The pause lasts 400 ms, longer than the 150 ms wait, so by resume the wait is already over.
    ASSERT_TRUE(exec.start(QStringLiteral("wait 150; set V0Set 0{0} 1; set V0Set 0{1} 2;")));
    ASSERT_TRUE(autotest::waitFor([&] { return log.contains(QStringLiteral("WAIT")); }));
    exec.pause();
    EXPECT_EQ(exec.state(), KORUHVScriptExecutor::Paused);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 400)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Nothing is written while paused, even though the wait's time has passed.
    EXPECT_TRUE(writes().empty());
    exec.resume();
    // The paused time counted toward the wait: the write follows at once.
    ASSERT_TRUE(autotest::waitFor([&] { return finishedCount > 0; }));
    EXPECT_EQ(writes().size(), 2u);
    EXPECT_EQ(result, 0);
}

TEST_F(Executor, AbortIsSynchronousAndStartWhileBusyIsRefused)
{
    // A second start while a run is active is refused and leaves the first run going.
    ASSERT_TRUE(exec.start(QStringLiteral("wait 60000;")));
    EXPECT_FALSE(exec.start(QStringLiteral("wait 1;")));
    ASSERT_TRUE(autotest::waitFor([&] { return log.contains(QStringLiteral("WAIT")); }));
    // Abort emits finished before it returns: the count is 1 with no event loop turn in between.
    exec.abort();
    EXPECT_EQ(finishedCount, 1);
    EXPECT_EQ(result, KORUHVScriptExecutor::StoppedResult);
    EXPECT_FALSE(exec.isActive());
}

TEST_F(Executor, DetachingTheTreeAbortsTheRun)
{
    ASSERT_TRUE(exec.start(QStringLiteral("set V0Set * 5; wait 1000; set V0Set * 6;")));
    ASSERT_TRUE(autotest::waitFor([&] { return writes().size() >= 1; }));
    // The node is detached first and the tree destroyed after, as at a disconnect.
    exec.setSystemNode(nullptr);
    crate.root.reset(); // the tree goes, as at a disconnect
    EXPECT_EQ(finishedCount, 1);
    // Nobody stopped it: the run ends with errors and says why.
    EXPECT_NE(result, KORUHVScriptExecutor::StoppedResult);
    EXPECT_TRUE(
        log.endsWith(QStringLiteral("is no longer connected: script stopped, nothing more is written") +
                     errClose + QStringLiteral("<br>Some errors occourred in script.<br><br>") + tail))
        << log.toStdString();
    // Events run for 100 ms afterwards to show that no turn scheduled before the detach still
    // writes.
    const size_t n = writes().size();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 100)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(writes().size(), n);
}

TEST_F(Executor, BoardRemovedMidRunIsFoundOut)
{
    ASSERT_TRUE(exec.start(QStringLiteral("wait 100; set V0Set 2{0} 5;")));
    ASSERT_TRUE(autotest::waitFor([&] { return log.contains(QStringLiteral("WAIT")); }));
    // Board 2 leaves during the wait: its node is replaced by an empty slot.
    KORUHVNode *root = crate.node();
    KORUHVNode *old = root->getChildren()[2];
    root->removeChildNode(2);
    delete old;
    root->insertChildNode(new KORUHVNode(), 2);
    ASSERT_TRUE(autotest::waitFor([&] { return finishedCount > 0; }));
    EXPECT_NE(log.indexOf(QStringLiteral("No board in slot [2]")), -1) << log;
    EXPECT_TRUE(writes().empty());
}

TEST_F(Executor, UnderTheTestClockAWaitPassesByItsStepsOnly)
{
    // The test clock is set and cleared by a scoped object, so a failed assertion still gives the
    // wall clock back to later tests.
    struct TestClock {
        TestClock() { KORUHVScriptExecutor::setClockForTest(true); }
        ~TestClock() { KORUHVScriptExecutor::setClockForTest(false); }
    } clock;
    log.clear();
    ASSERT_TRUE(exec.start(QStringLiteral("wait 5000; wait 1000; set V0Set 0{1} 100;")));
    ASSERT_TRUE(autotest::waitFor([&] { return log.contains(QStringLiteral("WAIT 5000 ms")); }));
    // However long the events run, the wall clock ends no wait.
    const auto run = [] {
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    };
    run();
    // At 4999 ms the first wait is still one step short, however many events run.
    KORUHVScriptExecutor::advanceClockForTest(4999);
    run();
    EXPECT_FALSE(log.contains(QStringLiteral("WAIT 1000 ms")));
    // The clock reaching the end wakes the wait.
    KORUHVScriptExecutor::advanceClockForTest(1);
    EXPECT_TRUE(autotest::waitFor([&] { return log.contains(QStringLiteral("WAIT 1000 ms")); }));
    // Time moved while paused counts toward the wait, as on the wall clock.
    exec.pause();
    // The 1000 ms moved during the pause end the second wait, so the write follows at once after
    // resume.
    KORUHVScriptExecutor::advanceClockForTest(1000);
    run();
    EXPECT_TRUE(writes().empty());
    exec.resume();
    ASSERT_TRUE(autotest::waitFor([&] { return finishedCount > 0; }));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(writes().size(), 1u);
}

} // namespace
