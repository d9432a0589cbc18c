/* Further event streams from a connected crate's address, against the real
 * wrapper and the crate simulator on loopback: anyone on the machine can
 * connect from a 127.x address. Such a stream is named in the program's log;
 * when it fails it ends alone while the crate's own stream goes on; when the
 * crate's own stream ends the crate is lost and the further streams end. A
 * stream that comes first takes the crate's place only by carrying the
 * crate's subscribed items. */
#include "crate/hx4400_backend.h"

#include "KORUHVConfig.h"
#include "KORUHVNode.h"
#include "QSystemStatusBar.h"
#include "ShellGlobals.h"
#include "loopback_peer.h"
#include "shell_sim_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char *kCrate = "127.0.0.41";

using koru_test::connectFrom;

/* A crate batch of value records for channels 0-3 of boards 0 and 1, every
 * parameter index up to 29 at 4242.0 (as anyone can write it). */
QByteArray strangersBatch()
{
    QByteArray items;
    int n = 0;
    for (quint32 board = 0; board < 2; ++board)
        for (quint32 ch = 0; ch < 4; ++ch)
            for (quint32 slot = 0; slot < 30; ++slot, ++n) {
                const quint32 id = htonl((board << 24) | (ch << 8) | slot);
                const quint16 zero = 0, four = htons(4);
                const float v = 4242.0f;
                quint32 raw;
                std::memcpy(&raw, &v, 4);
                raw = htonl(raw);
                items.append(reinterpret_cast<const char *>(&id), 4);
                items.append(reinterpret_cast<const char *>(&zero), 2);
                items.append(reinterpret_cast<const char *>(&four), 2);
                items.append(reinterpret_cast<const char *>(&raw), 4);
            }
    const quint32 count = htonl(static_cast<quint32>(n)),
                  total = htonl(static_cast<quint32>(45 + items.size()));
    QByteArray b("KORUHV", 6);
    b.append(QByteArray(14, '\0'));
    b.append(reinterpret_cast<const char *>(&count), 4);
    b.append(QByteArray(17, '\1'));
    b.append(reinterpret_cast<const char *>(&total), 4);
    return b + items;
}

/* Another process that opens a connection from the crate's address every
 * 10 ms (at most 150) and sends a batch on each, until its pipe closes. It
 * holds none of the test's descriptors. */
pid_t startSwarm(const char *from, unsigned short port, int *stop)
{
    const QByteArray batch = strangersBatch();
    int p[2];
    if (::pipe(p) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child != 0) {
        ::close(p[0]);
        *stop = p[1];
        return child;
    }
    ::dup2(p[0], 3);
    ::close_range(4, ~0U, 0);
    sockaddr_in local{}, to{};
    local.sin_family = to.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    for (int i = 0; i < 6000; ++i) { /* a bound of 60 s */
        if (i < 150) {
            const int s = ::socket(AF_INET, SOCK_STREAM, 0);
            if (::bind(s, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0 &&
                ::connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0)
                (void)::send(s, batch.constData(), static_cast<size_t>(batch.size()), MSG_NOSIGNAL);
        }
        pollfd w{3, POLLIN, 0};
        if (::poll(&w, 1, 10) != 0)
            break;
    }
    ::_exit(0);
}

class FurtherStream : public CrateShellTest {
protected:
    void SetUp() override { startCrate(kCrate); }
    /* True once the tree shows V0Set of channel 0 at the value. */
    bool showsV0Set(QSystemInterface *s, double value)
    {
        KORUHVNode *v0 =
            KORUHVConfig::KORUHVConfigGetNodeFromItemId(s->getSystemNode(), QStringLiteral("V0Set"), 0, 0);
        return v0 && qAbs(v0->getNodeValue().KORUHVGetValue().toDouble() - value) < 0.01;
    }
};

} // namespace

TEST_F(FurtherStream, AStrangersStreamEndsAloneAndTheLastStreamStillLosesTheCrate)
{
    ProgramLog log;
    ModalAnswerer answer(clickButton());
    QSystemInterface *s = connectCrate(kCrate, false);
    ASSERT_TRUE(s);
    ASSERT_TRUE(waitUntil([&] { return s->eventReaderCount() == 1; }))
        << "the crate's stream was never bound";
    sim->setChannelValue(0, 0, "V0Set", 111.0);
    ASSERT_TRUE(waitUntil([&] { return showsV0Set(s, 111.0); })) << "the crate's changes are not shown";

    /* A stranger connects from the crate's address and hangs up. */
    const int stranger = connectFrom(kCrate, port);
    ASSERT_GE(stranger, 0);
    ASSERT_TRUE(waitUntil([&] { return s->eventReaderCount() == 2; }));
    EXPECT_TRUE(waitUntil([&] { return log.has(QStringLiteral("further event stream from 127.0.0.41:")); }));
    EXPECT_TRUE(log.has(QStringLiteral(" bound to SimCrate")));
    ::close(stranger);
    ASSERT_TRUE(waitUntil([&] {
        return !answer.seen().isEmpty() || log.has(QStringLiteral("its other event stream goes on"));
    }));
    EXPECT_TRUE(answer.seen().isEmpty())
        << "lost on a stranger's stream: " << qPrintable(answer.seen()[0].text);
    EXPECT_EQ(s->getSystemStatusBarWidget()->connStatText(), QStringLiteral("CONNECTED"));
    sim->setChannelValue(0, 0, "V0Set", 222.0);
    EXPECT_TRUE(waitUntil([&] { return showsV0Set(s, 222.0); })) << "the crate's changes are no longer shown";

    /* The crate's own stream is the last one: its end loses the crate. */
    sim->closeEventConnections();
    ASSERT_TRUE(waitUntil([&] { return !answer.seen().isEmpty(); })) << "the crate's end was not reported";
    EXPECT_EQ(
        answer.seen()[0].text,
        QStringLiteral("SimCrate is no longer connected.\nPlease check your network and try to reconnect."));
    EXPECT_EQ(s->getSystemStatusBarWidget()->connStatText(), QStringLiteral("DISCONNECTED"));
}

/* A stranger's stream from the crate's address keeps nothing alive: once the
 * crate's own stream ends, the crate is lost at once and the stranger's
 * connection is closed, however long the stranger would keep it open. */
TEST_F(FurtherStream, AStrangersStreamKeepsNothingAliveOnceTheCratesOwnStreamEnds)
{
    /* The stranger's silence alone would not end its stream within the test. */
    koruhv::HX4400_SetEventTimeoutForTest(3 * koru_test::kHangGuardMs);
    ProgramLog log;
    ModalAnswerer answer(clickButton());
    QSystemInterface *s = connectCrate(kCrate, false);
    ASSERT_TRUE(s);
    ASSERT_TRUE(waitUntil([&] { return s->eventReaderCount() == 1; }))
        << "the crate's stream was never bound";
    sim->setChannelValue(0, 0, "V0Set", 111.0);
    ASSERT_TRUE(waitUntil([&] { return showsV0Set(s, 111.0); })) << "the crate's changes are not shown";
    const int stranger = connectFrom(kCrate, port);
    ASSERT_GE(stranger, 0);
    ASSERT_TRUE(waitUntil([&] { return s->eventReaderCount() == 2; }));

    sim->closeEventConnections();
    EXPECT_TRUE(waitUntil([&] { return !answer.seen().isEmpty(); }))
        << "the crate's end was not reported while a stranger's stream lives";
    if (!answer.seen().isEmpty()) {
        EXPECT_EQ(answer.seen()[0].text,
                  QStringLiteral(
                      "SimCrate is no longer connected.\nPlease check your network and try to reconnect."));
    }
    EXPECT_EQ(s->getSystemStatusBarWidget()->connStatText(), QStringLiteral("DISCONNECTED"));
    bool closed = false;
    EXPECT_TRUE(waitUntil([&] {
        pollfd p{stranger, POLLIN, 0};
        char c;
        closed = closed || (::poll(&p, 1, 0) == 1 && ::recv(stranger, &c, 1, MSG_DONTWAIT) == 0);
        return closed;
    })) << "the stranger's stream goes on";
    /* No later stream from the address revives the lost crate. */
    const int late = connectFrom(kCrate, port);
    ASSERT_GE(late, 0);
    pollfd p{late, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, koru_test::kHangGuardMs), 1);
    EXPECT_EQ(s->eventReaderCount(), 2);
    ::close(late);
    ::close(stranger);
    koruhv::HX4400_SetEventTimeoutForTest(0);
}

/* A stranger in another process swarms connections from the loopback
 * crate's address while the crate is connected: none of them is bound (the
 * crate's own stream is the one from the crate's process), the crate's
 * values are shown, and killing the crate shows it lost while the swarm
 * still lives. */
TEST_F(FurtherStream, AStrangersSwarmFromTheCratesAddressIsNeverTakenForTheCratesOwnStream)
{
    koruhv::HX4400_SetEventTimeoutForTest(3 * koru_test::kHangGuardMs);
    ProgramLog log;
    ModalAnswerer answer(clickButton());
    int stop = -1;
    const pid_t swarm = startSwarm(kCrate, port, &stop);
    ASSERT_GT(swarm, 0);
    QSystemInterface *s = connectCrate(kCrate, false);
    ASSERT_TRUE(s);
    sim->setChannelValue(0, 0, "V0Set", 111.0);
    EXPECT_TRUE(waitUntil([&] { return showsV0Set(s, 111.0); })) << "the crate's changes are not shown";
    EXPECT_TRUE(waitUntil([&] {
        return log.has(QStringLiteral("it comes from another process than the crate SimCrate"));
    })) << "no stranger's connection was refused";
    EXPECT_EQ(s->eventReaderCount(), 1) << "a stranger's stream was bound";
    EXPECT_FALSE(log.has(QStringLiteral("further event stream from 127.0.0.41:")));
    EXPECT_TRUE(answer.seen().isEmpty());

    /* The crate dies while the swarm goes on: the crate is shown lost. */
    sim->stop();
    EXPECT_TRUE(waitUntil([&] { return !answer.seen().isEmpty(); }))
        << "the crate's end was not reported while the stranger's swarm lives";
    EXPECT_EQ(s->getSystemStatusBarWidget()->connStatText(), QStringLiteral("DISCONNECTED"));
    ::close(stop);
    int status = 0;
    ::waitpid(swarm, &status, 0);
    koruhv::HX4400_SetEventTimeoutForTest(0);
}

namespace {

/* When a stream from the crate's address comes: while the library's
 * request of that keyword is held by the crate ("" the first request, the
 * login: the system is not built yet; "GETCHNAME": its boards are read). */
struct EarlyCase {
    const char *name;
    const char *keyword;
};

class EarlyStream : public FurtherStream, public ::testing::WithParamInterface<EarlyCase> {};

} // namespace

/* A stream from the crate's address before the subscription (a crate still
 * streaming to this port from an earlier run of the program, or anyone at
 * its address) is never the crate's own: it is refused and closed, the
 * crate's own stream that follows the subscription is read and its changes
 * are shown. */
TEST_P(EarlyStream, AStreamFromBeforeTheSubscriptionIsRefusedAndTheCratesOwnIsRead)
{
    ModalAnswerer answer(clickButton());
    /* The build waits at the request until the early stream is settled (at
     * most 15 s, below the library's 20 s for a reply); the test checks
     * that it was settled meanwhile. */
    auto settled = std::make_shared<std::atomic<bool>>(false);
    korusim::CrateFault hold;
    hold.keyword = GetParam().keyword;
    hold.action = korusim::CrateFault::Delay;
    hold.delay = std::chrono::milliseconds(15000);
    hold.release = settled;
    sim->addFault(hold);
    const std::string keyword = GetParam().keyword;
    int early = -1;
    bool heldWhenSent = false;
    std::thread stranger([&] {
        const auto held = [&] {
            for (const korusim::CrateRequest &r : sim->requests())
                if (keyword.empty() || r.keyword == keyword)
                    return true;
            return false;
        };
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(koru_test::kHangGuardMs);
        while (!held()) {
            if (std::chrono::steady_clock::now() > end)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        early = connectFrom(kCrate, port);
        const QByteArray batch = strangersBatch();
        if (early >= 0)
            (void)::send(early, batch.constData(), static_cast<size_t>(batch.size()), MSG_NOSIGNAL);
        heldWhenSent = true;
        /* Settled: the program closed it (read below), or the hold's bound. */
        pollfd closing{early, POLLIN, 0};
        if (early >= 0)
            (void)::poll(&closing, 1, 15000);
        *settled = true;
    });
    QSystemInterface *s = connectCrate(kCrate, false);
    stranger.join();
    ASSERT_TRUE(s);
    ASSERT_TRUE(heldWhenSent) << "the crate never got the request the early stream waits for";
    ASSERT_GE(early, 0);
    pollfd p{early, POLLIN, 0};
    char c;
    /* Closed unread: an end of stream, or a reset for the unread batch. */
    EXPECT_TRUE(::poll(&p, 1, koru_test::kHangGuardMs) == 1 && ::recv(early, &c, 1, MSG_DONTWAIT) <= 0)
        << "the early stream is left open";
    sim->setChannelValue(0, 0, "V0Set", 111.0);
    EXPECT_TRUE(waitUntil([&] { return showsV0Set(s, 111.0); })) << "the crate's own stream is not shown";
    EXPECT_EQ(s->eventReaderCount(), 1);
    EXPECT_TRUE(answer.seen().isEmpty());
    ::close(early);
}

INSTANTIATE_TEST_SUITE_P(Moments, EarlyStream,
                         ::testing::Values(EarlyCase{"AtTheLogin", ""},
                                           EarlyCase{"WhileBoardsAreRead", "GETCHNAME"}),
                         [](const auto &info) { return std::string(info.param.name); });

namespace {

/* What a stream from the crate's address, opened after the subscription and
 * before the crate's own, carries. */
struct FirstCase {
    const char *name;
    QByteArray bytes;
    bool valuesOfTheCrate; /* the crate's subscribed items, as anyone can write them */
    /* The crate sends no value on its subscription, keep-alives only, until
     * past the wait for its own stream. */
    bool quietCrate = false;
};

/* The wait for a crate's own stream in the quiet rows: wide beside the
 * crate's first keep-alive, 200 ms after its stream opens. */
constexpr int kQuietWaitMs = 5000;

/* A crate batch of one keep-alive message (board 254, slot 0), which any
 * crate sends whatever was subscribed. */
QByteArray keepAliveBatch()
{
    const quint32 count = htonl(1), total = htonl(45 + 10), id = htonl(0xFEFFFF00u);
    const quint16 kind = 0, length = htons(2), word = 0;
    QByteArray b("KORUHV", 6);
    b.append(QByteArray(14, '\0'));
    b.append(reinterpret_cast<const char *>(&count), 4);
    b.append(QByteArray(17, '\1'));
    b.append(reinterpret_cast<const char *>(&total), 4);
    b.append(reinterpret_cast<const char *>(&id), 4);
    b.append(reinterpret_cast<const char *>(&kind), 2);
    b.append(reinterpret_cast<const char *>(&length), 2);
    b.append(reinterpret_cast<const char *>(&word), 2);
    return b;
}

class FirstStream : public FurtherStream, public ::testing::WithParamInterface<FirstCase> {
protected:
    void SetUp() override
    {
        startCrate(kCrate, hold, GetParam().quietCrate);
        if (GetParam().quietCrate)
            setOwnStreamWaitForTest(kQuietWaitMs);
    }
    void TearDown() override
    {
        FurtherStream::TearDown();
        setOwnStreamWaitForTest(wait);
    }
    std::shared_ptr<std::atomic<bool>> hold = std::make_shared<std::atomic<bool>>(true);
    const int wait = ownStreamWaitMs();
};

} // namespace

/* A stream that cannot be read as a batch never takes the crate's place: the
 * crate's own stream that follows is shown, and the stranger's end loses
 * nothing. One that carries the crate's subscribed items cannot be told from
 * the crate's own: once both do, the crate is shown lost, never live with
 * a stranger's values. A quiet crate's stream of keep-alives alone is taken
 * as its own at the end of the wait, unless another stream of keep-alives
 * from its address leaves its own untold (then it is shown lost). */
TEST_P(FirstStream, OnlyAStreamCarryingTheCratesItemsTakesItsPlace)
{
    ProgramLog log;
    ModalAnswerer answer(clickButton());
    int stranger = -1;
    std::thread peer([&] {
        const auto subscribing = [&] {
            for (const korusim::CrateRequest &r : sim->requests())
                if (r.keyword == "NEWSUBSCRIBE")
                    return true;
            return false;
        };
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(koru_test::kHangGuardMs);
        while (!subscribing() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stranger = connectFrom(kCrate, port);
        if (stranger >= 0 && !GetParam().bytes.isEmpty())
            (void)::send(stranger, GetParam().bytes.constData(), static_cast<size_t>(GetParam().bytes.size()),
                         MSG_NOSIGNAL);
    });
    QSystemInterface *s = connectCrate(kCrate, false);
    peer.join();
    ASSERT_TRUE(s);
    ASSERT_GE(stranger, 0);
    ASSERT_TRUE(waitUntil([&] { return s->eventReaderCount() == 1; }))
        << "the stranger's stream is not bound";
    EXPECT_TRUE(answer.seen().isEmpty()) << "lost in its connect: " << qPrintable(answer.seen()[0].text);

    /* The stranger goes on sending, its items now subscribed. */
    if (GetParam().valuesOfTheCrate)
        (void)::send(stranger, GetParam().bytes.constData(), static_cast<size_t>(GetParam().bytes.size()),
                     MSG_NOSIGNAL);
    /* Now the crate's own stream comes. */
    *hold = false;
    ASSERT_TRUE(waitUntil([&] { return s->eventReaderCount() == 2; })) << "the crate's stream is not bound";
    if (GetParam().quietCrate) {
        /* Past the wait: the one stream of keep-alives is taken as the
         * crate's own; with two, the crate's own cannot be told. */
        const bool one = GetParam().bytes.isEmpty();
        ASSERT_TRUE(waitUntil([&] {
            return log.has(QStringLiteral("is taken as its own")) || !answer.seen().isEmpty();
        })) << "nothing was decided at the end of the wait";
        if (!one) {
            ASSERT_FALSE(answer.seen().isEmpty());
            EXPECT_EQ(
                answer.seen()[0].text,
                QStringLiteral(
                    "SimCrate is no longer connected.\nPlease check your network and try to reconnect."));
            EXPECT_EQ(s->getSystemStatusBarWidget()->connStatText(), QStringLiteral("DISCONNECTED"));
            EXPECT_TRUE(
                log.has(QStringLiteral("SimCrate: 2 event streams from its address brought keep-alives "
                                       "only within 5 s of its connection: its own stream cannot be "
                                       "told: shown lost")));
            ::close(stranger);
            return;
        }
        ASSERT_TRUE(answer.seen().isEmpty())
            << "a quiet crate was shown lost: " << qPrintable(answer.seen()[0].text);
        EXPECT_EQ(s->getSystemStatusBarWidget()->connStatText(), QStringLiteral("CONNECTED"));
    }
    sim->setChannelValue(0, 0, "V0Set", 111.0);
    if (GetParam().valuesOfTheCrate) {
        ASSERT_TRUE(waitUntil([&] { return !answer.seen().isEmpty(); }))
            << "two streams carry the crate's items and the crate is still shown live";
        EXPECT_EQ(answer.seen()[0].text,
                  QStringLiteral(
                      "SimCrate is no longer connected.\nPlease check your network and try to reconnect."));
        EXPECT_EQ(s->getSystemStatusBarWidget()->connStatText(), QStringLiteral("DISCONNECTED"));
        EXPECT_TRUE(log.has(QStringLiteral("the crate's own stream cannot be told")));
        ::close(stranger);
        return;
    }
    EXPECT_TRUE(waitUntil([&] { return showsV0Set(s, 111.0); })) << "the crate's own stream is not shown";

    /* The stranger closes: the crate goes on. */
    ::close(stranger);
    sim->setChannelValue(0, 0, "V0Set", 222.0);
    EXPECT_TRUE(waitUntil([&] { return showsV0Set(s, 222.0); })) << "the crate's changes are no longer shown";
    EXPECT_TRUE(answer.seen().isEmpty())
        << "lost on a stranger's stream: " << qPrintable(answer.seen()[0].text);
    EXPECT_EQ(s->getSystemStatusBarWidget()->connStatText(), QStringLiteral("CONNECTED"));

    /* The crate's own stream is its liveness. */
    sim->closeEventConnections();
    EXPECT_TRUE(waitUntil([&] { return !answer.seen().isEmpty(); })) << "the crate's end was not reported";
}

INSTANTIATE_TEST_SUITE_P(Carrying, FirstStream,
                         ::testing::Values(FirstCase{"Nothing", QByteArray(), false},
                                           FirstCase{"BytesThatAreNoBatch", QByteArray(64, 'x'), false},
                                           FirstCase{"AKeepAliveOnly", keepAliveBatch(), false},
                                           FirstCase{"TheCratesItems", strangersBatch(), true},
                                           FirstCase{"NothingBesideAQuietCrate", QByteArray(), false, true},
                                           FirstCase{"KeepAlivesBesideAQuietCrate", keepAliveBatch(), false,
                                                     true}),
                         [](const auto &info) { return std::string(info.param.name); });
