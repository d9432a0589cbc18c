/* A crate's own stream is the one that answers its subscription with values
 * of the subscribed parameters, against the real event server, the real
 * wrapper and the crate simulator on loopback. A stream from the crate's
 * address that comes first and brings no value (keep-alives only, or
 * nothing: anyone at the address, or a stale stream of an earlier run)
 * blinds nothing: the crate's real stream takes over and the first is
 * closed; when no real stream comes and the early one is silent, the crate
 * is shown lost. Keep-alives alone keep a crate connected: a quiet crate's
 * own stream brings nothing else. */
#include "AppGlobals.h"
#include "KORUHVConfig.h"
#include "KORUHVNode.h"
#include "QSystemStatusBar.h"
#include "ShellGlobals.h"
#include "shell_sim_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *kCrate = "127.0.0.43";

int connectFrom(const char *from, unsigned short port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{}, to{};
    local.sin_family = to.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::bind(s, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        ::connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

/* A crate batch holding one keep-alive message (as anyone can write it). */
QByteArray keepAliveBatch(quint16 word)
{
    const quint32 id = htonl((254u << 24) | (0xFFFFu << 8));
    const quint16 kind = 0, len = htons(2), w = htons(word);
    QByteArray items;
    items.append(reinterpret_cast<const char *>(&id), 4);
    items.append(reinterpret_cast<const char *>(&kind), 2);
    items.append(reinterpret_cast<const char *>(&len), 2);
    items.append(reinterpret_cast<const char *>(&w), 2);
    const quint32 count = htonl(1), total = htonl(static_cast<quint32>(45 + items.size()));
    QByteArray b("KORUHV", 6);
    b.append(QByteArray(14, '\0'));
    b.append(reinterpret_cast<const char *>(&count), 4);
    b.append(QByteArray(17, '\1'));
    b.append(reinterpret_cast<const char *>(&total), 4);
    return b + items;
}

bool closedByPeer(int fd)
{
    bool closed = false;
    waitUntil([&] {
        pollfd p{fd, POLLIN, 0};
        char buf[256];
        if (::poll(&p, 1, 0) != 1)
            return false;
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        closed = n == 0 || (n < 0 && errno != EAGAIN);
        return closed;
    });
    return closed;
}

/* Stands between the crate and the event server: the crate's stream comes
 * to it (the subscription names its port), and it passes the stream on
 * from the crate's address once released; until then the early stream of
 * the case is the only one the server sees. */
class CrateStreamRelay {
public:
    explicit CrateStreamRelay(unsigned short serverPort) : server(serverPort)
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        socklen_t len = sizeof a;
        if (::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(listener, 4) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        worker = std::thread([this] { run(); });
    }
    ~CrateStreamRelay()
    {
        stop = true;
        worker.join();
        ::close(listener);
    }
    void release() { released = true; }
    bool crateConnected() const { return fromCrate.load(); }
    unsigned short port = 0;

private:
    void run()
    {
        int crate = -1, toServer = -1;
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * koru_test::kHangGuardMs);
        while (!stop && std::chrono::steady_clock::now() < end) {
            if (crate < 0) {
                pollfd p{listener, POLLIN, 0};
                if (::poll(&p, 1, 10) == 1) {
                    crate = ::accept(listener, nullptr, nullptr);
                    fromCrate = crate >= 0;
                }
                continue;
            }
            if (toServer < 0) {
                if (released)
                    toServer = connectFrom(kCrate, server);
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            pollfd p{crate, POLLIN, 0};
            if (::poll(&p, 1, 10) != 1)
                continue;
            char buf[4096];
            const ssize_t n = ::recv(crate, buf, sizeof buf, 0);
            if (n <= 0 || ::send(toServer, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n)
                break;
        }
        if (crate >= 0)
            ::close(crate);
        if (toServer >= 0)
            ::close(toServer);
    }
    unsigned short server;
    int listener = -1;
    std::thread worker;
    std::atomic<bool> stop{false}, released{false}, fromCrate{false};
};

/* What the stream that comes first after the subscription sends. */
struct EarlyKind {
    const char *name;
    bool keepAlives;
    int streams; /* how many, each from the crate's address */
};

class UnprovenStream : public CrateShellTest, public ::testing::WithParamInterface<EarlyKind> {
protected:
    void SetUp() override { startCrate(kCrate); }
    bool showsV0Set(QSystemInterface *s, double value)
    {
        KORUHVNode *v0 =
            KORUHVConfig::KORUHVConfigGetNodeFromItemId(s->getSystemNode(), QStringLiteral("V0Set"), 0, 0);
        return v0 && qAbs(v0->getNodeValue().KORUHVGetValue().toDouble() - value) < 0.01;
    }
    /* Opens the early stream from the crate's address once the crate knows
     * the relay's port, sending a keep-alive every 200 ms when asked. */
    void startEarly(const CrateStreamRelay &relay)
    {
        early = std::thread([this, &relay] {
            if (!waitUntil([&] { return relay.crateConnected(); }))
                return;
            std::vector<int> more;
            earlyFd = connectFrom(kCrate, port);
            for (int i = 1; i < GetParam().streams; ++i)
                more.push_back(connectFrom(kCrate, port));
            for (quint16 w = 1; earlyFd >= 0 && !earlyStop && w < 3000; ++w) {
                if (GetParam().keepAlives) {
                    const QByteArray b = keepAliveBatch(w);
                    (void)::send(earlyFd, b.constData(), static_cast<size_t>(b.size()), MSG_NOSIGNAL);
                    for (int fd : more)
                        (void)::send(fd, b.constData(), static_cast<size_t>(b.size()), MSG_NOSIGNAL);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            for (int fd : more)
                ::close(fd);
        });
    }
    void TearDown() override
    {
        earlyStop = true;
        if (early.joinable())
            early.join();
        if (earlyFd >= 0)
            ::close(earlyFd);
        CrateShellTest::TearDown();
    }
    std::thread early;
    std::atomic<bool> earlyStop{false};
    std::atomic<int> earlyFd{-1};
};

} // namespace

TEST_P(UnprovenStream, TheCratesRealStreamTakesOverAndTheFirstIsClosed)
{
    ProgramLog log;
    ModalAnswerer answer(clickButton());
    CrateStreamRelay relay(port);
    ASSERT_GT(relay.port, 0);
    tcpPort.store(relay.port);
    startEarly(relay);
    QSystemInterface *s = connectCrate(kCrate, false);
    ASSERT_TRUE(s);
    ASSERT_TRUE(waitUntil([&] { return earlyFd >= 0 && s->eventReaderCount() == GetParam().streams; }))
        << "the early streams were not bound";
    /* The early stream is being read before the real one comes. */
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    relay.release();
    sim->setChannelValue(0, 0, "V0Set", 111.0);
    EXPECT_TRUE(waitUntil([&] { return showsV0Set(s, 111.0); })) << "the crate's real stream is not shown";
    EXPECT_TRUE(closedByPeer(earlyFd)) << "the early stream is left open";
    /* One early stream gives way once the real one proves itself; with as
     * many as the crate may have, the oldest makes room for the real one. */
    EXPECT_TRUE(GetParam().streams == 1
                    ? log.has(QStringLiteral(
                          "taken as SimCrate's own: it brings values of the subscribed parameters"))
                    : log.has(QStringLiteral("of SimCrate closed to make room: it brought no value")));
    sim->setChannelValue(0, 0, "V0Set", 222.0);
    EXPECT_TRUE(waitUntil([&] { return showsV0Set(s, 222.0); }));
    EXPECT_TRUE(answer.seen().isEmpty()) << "lost: " << qPrintable(answer.seen()[0].text);
    EXPECT_EQ(s->getSystemStatusBarWidget()->connStatText(), QStringLiteral("CONNECTED"));
}

/* No real stream comes and the early one is silent: the crate is shown
 * lost and the early stream is closed. */
TEST_P(UnprovenStream, WithoutARealStreamTheCrateIsShownLost)
{
    if (GetParam().keepAlives)
        GTEST_SKIP() << "keep-alives keep a crate shown connected: a quiet crate's own stream brings nothing else";
    ProgramLog log;
    ModalAnswerer answer(clickButton());
    setOwnStreamWaitForTest(1500);
    CrateStreamRelay relay(port);
    ASSERT_GT(relay.port, 0);
    tcpPort.store(relay.port);
    startEarly(relay);
    QSystemInterface *s = connectCrate(kCrate, false);
    ASSERT_TRUE(s);
    ASSERT_TRUE(waitUntil([&] { return earlyFd >= 0 && s->eventReaderCount() == GetParam().streams; }))
        << "the early streams were not bound";
    EXPECT_TRUE(waitUntil([&] { return !answer.seen().isEmpty(); })) << "the crate was not shown lost";
    if (!answer.seen().isEmpty()) {
        EXPECT_EQ(answer.seen()[0].text,
                  QStringLiteral(
                      "SimCrate is no longer connected.\nPlease check your network and try to reconnect."));
    }
    EXPECT_EQ(s->getSystemStatusBarWidget()->connStatText(), QStringLiteral("DISCONNECTED"));
    EXPECT_TRUE(closedByPeer(earlyFd)) << "the early stream is left open";
    EXPECT_EQ(answer.seen().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Early, UnprovenStream,
                         ::testing::Values(EarlyKind{"KeepAlives", true, 1}, EarlyKind{"Silent", false, 1},
                                           /* as many as the crate may have: the real one still gets in */
                                           EarlyKind{"FourKeepAlives", true, 4}),
                         [](const auto &info) { return std::string(info.param.name); });
