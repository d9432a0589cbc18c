/* A local peer of the test's own that identifies as a connected unit (an
 * L2290 simulator over loopback TCP, through the real wrapper) and floods
 * the event server with batches of 15,000 records while the window takes
 * none: the program's queue stays within its bound and the process does not
 * grow with the flood; the unit's own values still reach the window. */
#include "modules/l2290_backend.h"
#include "modules/l2290_sim.h"
#include "resident_memory.h"

#include "KORUHVConfig.h"
#include "KORUHVEventServer.h"
#include "KORUHVNode.h"
#include "MainWindow.h"
#include "QSystemInterface.h"
#include "QSystemStatusBar.h"
#include "app_test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr const char *kUnitAddress = "127.0.0.46";
constexpr const char *kIdent = "127.0.0.46_3";

/* A local batch as the wire carries it: "KORUHV", the big-endian total
 * length, then records of 1060 bytes (kind, instance, board, channel, a
 * 20-byte name, a 1024-byte value). Float records; record i is named
 * names[i % names.size()]. */
std::vector<char> localBatch(int records, const std::vector<std::string> &names, float value)
{
    constexpr std::size_t header = 10, record = 1060;
    std::vector<char> out(header + std::size_t(records) * record, 0);
    std::memcpy(out.data(), "KORUHV", 6);
    const auto total = uint32_t(out.size());
    out[6] = char(total >> 24);
    out[7] = char(total >> 16);
    out[8] = char(total >> 8);
    out[9] = char(total);
    for (int i = 0; i < records; ++i) {
        char *w = out.data() + header + std::size_t(i) * record;
        const int32_t ints[4] = {0, 0, 0, 1};
        std::memcpy(w, ints, sizeof ints);
        const std::string &n = names[std::size_t(i) % names.size()];
        std::memcpy(w + 16, n.data(), std::min<std::size_t>(n.size(), 19));
        std::memcpy(w + 36, &value, sizeof value);
    }
    return out;
}

bool sendAll(int s, const std::vector<char> &data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(s, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

} // namespace

class HostilePeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        env = std::make_unique<ShellTestEnvironment>();
        port = startTestEventServer();
        sim = std::make_unique<korusim::L2290Sim>(
            std::vector<korusim::L2290Module>{korusim::L2290Module::make(3)});
        ASSERT_TRUE(sim->startTcp(kUnitAddress, 0)) << sim->error();
        koruhv::L2290_SetTcpPortForTests(sim->port());
        window = new MainWindow;
    }
    void TearDown() override
    {
        if (peer >= 0)
            ::close(peer);
        stopEventServer();
        delete window;
        window = nullptr;
        sim.reset();
        koruhv::L2290_SetTcpPortForTests(0);
        env.reset();
    }
    std::unique_ptr<ShellTestEnvironment> env;
    std::unique_ptr<korusim::L2290Sim> sim;
    unsigned short port = 0;
    MainWindow *window = nullptr;
    int peer = -1;
};

TEST_F(HostilePeer, AFloodOfHugeBatchesStaysWithinTheQueuesBoundAndTheUnitsOwnValuesGetThrough)
{
    ModalAnswerer answer(clickButton());
    ASSERT_EQ(
        window->connectSystem(6, 0, QLatin1String(kIdent), QStringLiteral("Unit"), QString(), QString()), 0);
    QSystemInterface *s = window->getSysInterfaceVector().last();
    ASSERT_TRUE(waitUntil([&] { return s->eventReaderCount() == 1; })) << "the unit's own stream never came";
    KORUHVNode *vset =
        KORUHVConfig::KORUHVConfigGetNodeFromItemId(s->getSystemNode(), QStringLiteral("VSet"), 0, 0);
    ASSERT_TRUE(vset);

    /* The stranger identifies as the unit. */
    peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    const std::vector<char> ident(kIdent, kIdent + std::strlen(kIdent) + 1);
    ASSERT_TRUE(sendAll(peer, ident));
    ASSERT_TRUE(waitUntil([&] { return s->eventReaderCount() == 2; }))
        << "the stranger's stream was not bound";
    const timeval sendLimit{koru_test::kHangGuardMs / 1000, 0};
    ::setsockopt(peer, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);

    /* 15,000 records a batch (just under 16 MiB) for a few thousand
     * parameters the unit does not have and one it has, 64 batches: about
     * 1 GB, which the window does not take meanwhile. */
    std::vector<std::string> names;
    for (int i = 0; i < 4000; ++i)
        names.push_back("Junk" + std::to_string(i));
    names.push_back("VMon");
    KORUHVEventBatchQueue &queue = window->eventBatchQueue();
    const double rssBefore = koru_test::residentMb();
    std::atomic<int> sent{0};
    std::thread flood([&] {
        for (int b = 0; b < 64; ++b) {
            if (!sendAll(peer, localBatch(15000, names, float(b))))
                return;
            ++sent;
        }
    });
    /* Meanwhile the unit's own value changes. */
    sim->withModule(3, [](korusim::L2290Module &m) { m.channels[0].vset = 1234.0; });
    flood.join();
    EXPECT_EQ(sent.load(), 64);
    /* Until the readers have handed over what came (nothing waiting grows
     * for a second): the window still takes nothing. */
    std::size_t last = 0;
    for (int still = 0, i = 0; still < 20 && i < koru_test::kHangGuardMs / 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::size_t now = queue.peakBytes();
        still = now == last ? still + 1 : 0;
        last = now;
    }
    const double grown = koru_test::residentMb() - rssBefore;
    EXPECT_LE(queue.peakBytes(), 2 * KORUHV_EVENT_STREAM_BYTES) << "two streams' bounds";
    /* Each batch is decoded into 16 MB and freed again (kept a while by the
     * sanitizer's quarantine): the flood itself is about 1 GB. */
    EXPECT_LT(grown, 600.0) << "the process grew by " << grown << " MB";

    /* The unit's own value reaches the window, and the stranger's excess
     * is counted on the status bar. */
    ASSERT_TRUE(waitUntil([&] {
        return qAbs(vset->getNodeValue().KORUHVGetValue().toDouble() - 1234.0) < 0.01;
    })) << "the unit's VSet shows "
        << qPrintable(vset->text());
    EXPECT_TRUE(waitUntil([&] { return queue.bytesWaiting() == 0; }));
    EXPECT_TRUE(
        s->getSystemStatusBarWidget()->mergedEventsText().startsWith(QStringLiteral("Events merged: ")))
        << qPrintable(s->getSystemStatusBarWidget()->mergedEventsText());
}
