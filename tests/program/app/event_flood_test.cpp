/* Batches that come faster than the window takes them, over the fake
 * wrapper and the real readers: the queue between them stays within its
 * bound, the latest value of each parameter reaches the screen, the change
 * log has a line for every value the window took, and what was merged is
 * counted on the status bar. */
#include "KORUHVConfig.h"
#include "KORUHVNode.h"
#include "QSystemStatusBar.h"
#include "ShellGlobals.h"
#include "shell_fixture.h"

#include <QFile>

#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

KORUHVNode *channelParam(QSystemInterface *s, int channel, const char *name)
{
    return KORUHVConfig::KORUHVConfigGetNodeFromItemId(s->getSystemNode(), QLatin1String(name), 0, channel);
}

/* Waits without running the GUI thread's events (the window takes nothing
 * meanwhile) until cond holds; a hang guard only. */
bool waitWithoutEvents(const std::function<bool()> &cond)
{
    for (int i = 0; i < koru_test::kHangGuardMs / 5; ++i) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

QStringList fileLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class EventFlood : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        ASSERT_EQ(connect(), 0);
        sys = window->getSysInterfaceVector()[0];
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        fd = sv[0];
        peer = sv[1];
    }
    void TearDown() override
    {
        ShellTest::TearDown();
        ::close(peer);
        QMutexLocker lock(&logfileMutex);
        logFilename.clear();
    }
    QSystemInterface *sys = nullptr;
    int fd = -1;
    int peer = -1;
};

TEST_F(EventFlood, AFloodForOneChannelEndsWithItsLatestValueShownAndTheQueueWithinItsBound)
{
    const QString logPath = env->path(QStringLiteral("changes.log"));
    {
        QMutexLocker lock(&logfileMutex);
        logFilename = logPath;
    }
    KORUHVNode *vmon = channelParam(sys, 0, "VMon");
    ASSERT_TRUE(vmon);
    vmon->setHasLogEnabled(true);
    sys->setIsLogStarted(true);
    KORUHVEventBatchQueue &queue = window->eventBatchQueue();
    /* A small bound (whole batches up to half of it), merging by bytes only. */
    const std::size_t bound = std::size_t(256) << 10;
    queue.setBoundsForTest(bound, bound, 3600 * 1000);

    const int batches = 3000, perBatch = 10;
    for (int b = 0; b < batches; ++b) {
        std::vector<EventRecord> recs;
        for (int k = 0; k < perBatch; ++k)
            recs.push_back(fakehv::valueEvent(0, 0, 0, "VMon", fakehv::Raw::f32(float(b * perBatch + k))));
        fakehv::queueEvents(fd, recs);
    }
    const float last = float(batches * perBatch - 1);
    long applied = 0;
    QObject receiver;
    QObject::connect(window, &MainWindow::updateValueAndWidget, &receiver,
                     [&](QSystemInterface *, int, int ch, QString name, IDValue_t, bool, bool, quint64) {
                         if (ch == 0 && name == QLatin1String("VMon"))
                             ++applied;
                     });
    ASSERT_TRUE(sys->startEventReader(fd));
    /* Every batch handed over while the window takes none. */
    ASSERT_TRUE(waitWithoutEvents(
        [] { return fakehv::callsOf("KORUHV_GetEventData").size() > std::size_t(batches); }));
    EXPECT_LE(queue.peakBytes(), bound);
    EXPECT_GT(queue.bytesWaiting(), 0u);

    ASSERT_TRUE(waitUntil([&] { return vmon->getNodeValue().KORUHVGetValue().toFloat() == last; }));
    EXPECT_EQ(vmon->text(), vmon->cellText());
    EXPECT_EQ(queue.bytesWaiting(), 0u);
    /* Nothing lost without a count: the values taken and the merged ones
     * make up every record; none was dropped (one parameter fits). */
    const QString counts = sys->getSystemStatusBarWidget()->mergedEventsText();
    EXPECT_EQ(counts, QStringLiteral("Events merged: %1, dropped: 0").arg(batches * perBatch - applied))
        << "values taken " << applied;
    EXPECT_LT(applied, batches * perBatch);

    /* The change log has a line for every value the window took, the last
     * one the latest value. */
    QStringList lines;
    ASSERT_TRUE(waitUntil([&] { return (lines = fileLines(logPath)).size() >= applied; }))
        << lines.size() << " lines for " << applied << " values";
    EXPECT_EQ(lines.size(), applied);
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("par [VMon] val [%1]; ").arg(double(last))))
        << qPrintable(lines.last());
}

/* Two channels merged in one batch: each ends on its own latest value. */
TEST_F(EventFlood, TwoChannelsMergedEachEndOnTheirOwnLatestValue)
{
    KORUHVEventBatchQueue &queue = window->eventBatchQueue();
    queue.setBoundsForTest(std::size_t(64) << 10, std::size_t(64) << 10, 3600 * 1000);
    KORUHVNode *vmon0 = channelParam(sys, 0, "VMon");
    KORUHVNode *vmon1 = channelParam(sys, 1, "VMon");
    ASSERT_TRUE(vmon0 && vmon1);
    const int batches = 500;
    for (int b = 0; b < batches; ++b)
        fakehv::queueEvents(fd, {fakehv::valueEvent(0, 0, 0, "VMon", fakehv::Raw::f32(float(b))),
                                 fakehv::valueEvent(0, 0, 1, "VMon", fakehv::Raw::f32(float(-b)))});
    ASSERT_TRUE(sys->startEventReader(fd));
    ASSERT_TRUE(waitWithoutEvents(
        [] { return fakehv::callsOf("KORUHV_GetEventData").size() > std::size_t(batches); }));
    EXPECT_LE(queue.peakBytes(), std::size_t(64) << 10);
    ASSERT_TRUE(waitUntil([&] { return queue.bytesWaiting() == 0 && !vmon1->text().isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] {
        return vmon0->getNodeValue().KORUHVGetValue().toFloat() == float(batches - 1) &&
               vmon1->getNodeValue().KORUHVGetValue().toFloat() == float(1 - batches);
    }));
}
