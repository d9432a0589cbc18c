/* The tree a connection builds reads a parameter of all a board's channels
 * in one request: a board whose list read fails still gets every other
 * channel's value, only the bad channel marked; and the tree is the one
 * that single-channel reads give, node for node, value for value, on the
 * full crate and on the rack. */
/* First: the simulator's headers use words that Qt defines as macros. */
#include "crate/crate_sim.h"
#include "crate/crate_transport.h"
#include "crate/p8080_backend.h"
#include "crate/p8080_sim.h"

#include "KORUHVEventServer.h"
#include "KORUHVNode.h"
#include "MainWindow.h"
#include "QSystemInterface.h"
#include "app_test_support.h"
#include "fault_proxy.h"
#include "modal_answer.h"
#include "qt_gtest_print.h"
#include "system_tree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

constexpr const char *kAddress = "127.0.0.2";

/* A "GETCHPARAM" request as the crate reads it: slot, parameter name and
 * channel list, big-endian, after the keyword and the session id. */
struct ChannelRead {
    unsigned slot = 0;
    std::string name;
    size_t namePos = 0;
    std::vector<unsigned> channels;
};

bool parseChannelRead(const std::string &frame, ChannelRead *out)
{
    const std::string head = "GETCHPARAM:";
    if (frame.size() < 4 + head.size() + 8 || frame.compare(4, head.size(), head) != 0)
        return false;
    size_t at = 4 + head.size() + 5; /* session id and ':' */
    const auto byte = [&](size_t i) { return unsigned(uint8_t(frame[i])); };
    out->slot = byte(at) << 8 | byte(at + 1);
    at += 3;
    const size_t colon = frame.find(':', at);
    if (colon == std::string::npos || colon + 3 > frame.size())
        return false;
    out->namePos = at;
    out->name = frame.substr(at, colon - at);
    at = colon + 1;
    const unsigned n = byte(at) << 8 | byte(at + 1);
    at += 3;
    for (unsigned i = 0; i < n && at + 1 < frame.size(); ++i, at += 2)
        out->channels.push_back(byte(at) << 8 | byte(at + 1));
    return out->channels.size() == n;
}

class TreeLists : public ::testing::Test {
protected:
    void SetUp() override
    {
        env = std::make_unique<ShellTestEnvironment>();
        startTestEventServer();
        window = new MainWindow;
    }
    void TearDown() override
    {
        stopEventServer();
        delete window;
        window = nullptr;
        proxy.reset();
        if (crate) {
            koruhv::CrateTransport_SetPortForTest(0);
            crate->stop();
        }
        if (rack) {
            koruhv::P8080_SetPortForTest(0);
            koruhv::P8080_SetPublicKeyForTest(nullptr);
            rack->stop();
        }
        env.reset();
    }
    /* A crate whose values move only when the test sets them, behind the
     * test's own proxy on its address. */
    void startCrate(korusim::CrateModel model)
    {
        korusim::CrateSimOptions opts;
        opts.ramp = false;
        crate = std::make_unique<korusim::CrateSim>(std::move(model), kAddress, 0, opts);
        ASSERT_TRUE(crate->start()) << crate->errorText();
        proxy = std::make_unique<koru_test::FaultProxy>(koru_test::FaultProxy::framedBigEndian, kAddress,
                                                        crate->port(), kAddress);
        ASSERT_NE(proxy->port(), 0);
        koruhv::CrateTransport_SetPortForTest(proxy->port());
    }
    void startRack()
    {
        korusim::P8080SimOptions opts;
        opts.ramp = false;
        rack = std::make_unique<korusim::P8080Sim>(korusim::P8080Model::rack(), kAddress, 0, opts);
        ASSERT_TRUE(rack->start()) << rack->errorText();
        key = rack->publicKeyPem();
        koruhv::P8080_SetPortForTest(rack->port());
        koruhv::P8080_SetPublicKeyForTest(key.c_str());
    }
    QSystemInterface *connect(int type)
    {
        ModalAnswerer answer(clickButton());
        const int rc = window->connectSystem(type, 0, QLatin1String(kAddress), QStringLiteral("Sim"),
                                             QStringLiteral("admin"), QStringLiteral("admin"));
        EXPECT_EQ(rc, 0);
        return rc == 0 ? window->getSysInterfaceVector().last() : nullptr;
    }

    static KORUHVNode *param(KORUHVNode *owner, const QString &name)
    {
        for (KORUHVNode *p : owner->getParameters())
            if (p->getNodeName() == name)
                return p;
        return nullptr;
    }

    /* Node for node: kinds, names, types, rights and values with their
     * qualities (the time stamps of two reads differ). */
    static void expectSameParams(KORUHVNode *got, KORUHVNode *want, const QString &where)
    {
        const QVector<KORUHVNode *> a = got->getParameters(), b = want->getParameters();
        ASSERT_EQ(a.size(), b.size()) << qPrintable(where);
        for (int i = 0; i < a.size(); ++i) {
            const QString at = where + QLatin1Char('.') + b[i]->getNodeName();
            EXPECT_EQ(a[i]->getNodeName(), b[i]->getNodeName()) << qPrintable(at);
            EXPECT_EQ(a[i]->getNodeType(), b[i]->getNodeType()) << qPrintable(at);
            EXPECT_EQ(a[i]->getParWrapperType(), b[i]->getParWrapperType()) << qPrintable(at);
            EXPECT_EQ(a[i]->getDataType(), b[i]->getDataType()) << qPrintable(at);
            EXPECT_EQ(a[i]->getAccessRights(), b[i]->getAccessRights()) << qPrintable(at);
            EXPECT_EQ(a[i]->getNodeValue().KORUHVGetQuality(), b[i]->getNodeValue().KORUHVGetQuality())
                << qPrintable(at);
            EXPECT_EQ(a[i]->getNodeValue().KORUHVGetValue(), b[i]->getNodeValue().KORUHVGetValue())
                << qPrintable(at);
        }
    }
    /* The program's tree against one built here with one read per channel
     * and parameter, on the same handle. */
    static void expectSameAsSingleReads(QSystemInterface *s)
    {
        KORUHVNode *program = s->getSystemNode();
        ASSERT_TRUE(program);
        KORUHVNode single;
        single.KORUHVPrepareNode("Sim", NODE_SYSTEM, s->getSysType(), 0, kAddress, "admin", "admin");
        koru_test::fillTree(&single, s->getSystemHandle(), s->getSysType(),
                            {.systemProps = false, .boardParams = true, .properties = false});
        const QVector<KORUHVNode *> slotsGot = program->getChildren(), slotsWant = single.getChildren();
        ASSERT_EQ(slotsGot.size(), slotsWant.size());
        int channels = 0;
        for (int i = 0; i < slotsWant.size(); ++i) {
            KORUHVNode *g = slotsGot[i], *w = slotsWant[i];
            ASSERT_EQ(g->getNodeType(), w->getNodeType()) << "slot " << i;
            EXPECT_EQ(g->getNodeName(), w->getNodeName()) << "slot " << i;
            if (w->getNodeType() != NODE_BOARD)
                continue;
            expectSameParams(g, w, w->getNodeName());
            const QVector<KORUHVNode *> chGot = g->getChildren(), chWant = w->getChildren();
            ASSERT_EQ(chGot.size(), chWant.size()) << "slot " << i;
            for (int c = 0; c < chWant.size(); ++c) {
                EXPECT_EQ(chGot[c]->getNodeName(), chWant[c]->getNodeName());
                EXPECT_EQ(chGot[c]->getChIdx(), chWant[c]->getChIdx());
                expectSameParams(chGot[c], chWant[c],
                                 w->getNodeName() + QLatin1Char('.') + chWant[c]->getNodeName());
                ++channels;
            }
        }
        EXPECT_GT(channels, 0);
    }

    std::unique_ptr<ShellTestEnvironment> env;
    std::unique_ptr<korusim::CrateSim> crate;
    std::unique_ptr<korusim::P8080Sim> rack;
    std::unique_ptr<koru_test::FaultProxy> proxy;
    std::string key;
    MainWindow *window = nullptr;
};

} // namespace

TEST_F(TreeLists, ABoardWhoseListReadFailsStillGetsEveryOtherChannelsValue)
{
    ASSERT_NO_FATAL_FAILURE(startCrate(korusim::CrateModel::smallCrate()));
    for (unsigned c = 0; c < 4; ++c)
        ASSERT_TRUE(crate->setChannelValue(0, c, "V0Set", 100.0 + 10.0 * c));
    /* Slot 0's "V0Set" is refused by the crate when it is asked for a list
     * of channels, or for channel 2 alone (a parameter name it does not
     * know, of the same length). */
    std::atomic<int> spoiledLists{0}, spoiledSingles{0};
    proxy->setRequestFilter([&](std::string &frame) {
        ChannelRead r;
        if (!parseChannelRead(frame, &r) || r.slot != 0 || r.name != "V0Set")
            return;
        const bool list = r.channels.size() > 1;
        if (!list && r.channels.front() != 2)
            return;
        frame[r.namePos + 4] = 'X';
        ++(list ? spoiledLists : spoiledSingles);
    });
    QSystemInterface *s = connect(2);
    ASSERT_TRUE(s);
    EXPECT_GE(spoiledLists.load(), 1) << "the board's channels were not read as one list";
    EXPECT_EQ(spoiledSingles.load(), 1);

    KORUHVNode *board = s->getSystemNode()->getChildren().value(0);
    ASSERT_TRUE(board);
    ASSERT_EQ(board->getChildren().size(), 4);
    for (int c = 0; c < 4; ++c) {
        KORUHVNode *ch = board->getChildren()[c];
        KORUHVNode *v0 = param(ch, QStringLiteral("V0Set"));
        ASSERT_TRUE(v0) << c;
        if (c == 2) {
            EXPECT_EQ(v0->getNodeValue().KORUHVGetQuality(), QUALITY_READ_FAILED);
        } else {
            EXPECT_EQ(v0->getNodeValue().KORUHVGetQuality(), QUALITY_GOOD) << c;
            EXPECT_FLOAT_EQ(v0->getNodeValue().KORUHVGetValue().toFloat(), 100.f + 10.f * float(c)) << c;
        }
        /* The channel's other parameters are not touched by its fault. */
        KORUHVNode *i0 = param(ch, QStringLiteral("I0Set"));
        ASSERT_TRUE(i0) << c;
        EXPECT_EQ(i0->getNodeValue().KORUHVGetQuality(), QUALITY_GOOD) << c;
    }
}

TEST_F(TreeLists, TheFullCratesTreeIsTheOneSingleChannelReadsGive)
{
    ASSERT_NO_FATAL_FAILURE(startCrate(korusim::CrateModel::fullCrate()));
    /* Values that differ from channel to channel, so that a value in the
     * wrong channel shows. */
    for (unsigned slot = 0; slot < 16; ++slot)
        for (unsigned c = 0; c < 4; ++c) {
            crate->setChannelValue(slot, c, "V0Set", 10.0 * slot + c);
            crate->setChannelName(slot, c, "S" + std::to_string(slot) + "C" + std::to_string(c));
        }
    QSystemInterface *s = connect(2);
    ASSERT_TRUE(s);
    expectSameAsSingleReads(s);

    /* Every channel is subscribed with its board's list, and let go again
     * when the crate is disconnected. */
    const auto channelItems = [&] {
        int n = 0;
        for (const korusim::CrateSubscription &sub : crate->subscriptions())
            n += sub.kind == 0 ? 1 : 0;
        return n;
    };
    int expected = 0;
    for (KORUHVNode *board : s->getSystemNode()->getChildren())
        for (KORUHVNode *ch : board->getChildren())
            for (KORUHVNode *p : ch->getParameters())
                expected += p->getAccessRights() == ACCESS_WRITE_ONLY ? 0 : 1;
    EXPECT_EQ(channelItems(), expected);
    {
        ModalAnswerer answer(clickButton());
        window->disconnectFromSystem(0);
    }
    EXPECT_TRUE(window->getSysInterfaceVector().isEmpty());
    EXPECT_EQ(channelItems(), 0);
}

TEST_F(TreeLists, TheRacksTreeIsTheOneSingleChannelReadsGive)
{
    ASSERT_NO_FATAL_FAILURE(startRack());
    QSystemInterface *s = connect(KORUHV_SYSTYPE_P8080);
    ASSERT_TRUE(s);
    expectSameAsSingleReads(s);
}

/* A list reply with one item too many at the front (a value, a name) is a
 * failed read: the tree falls back to reading channel by channel, and every
 * channel shows its own value and name, never its neighbour's. */
TEST_F(TreeLists, AListReplyWithOneItemTooManyFallsBackToEveryChannelsOwnValue)
{
    ASSERT_NO_FATAL_FAILURE(startCrate(korusim::CrateModel::smallCrate()));
    for (unsigned c = 0; c < 4; ++c) {
        ASSERT_TRUE(crate->setChannelValue(0, c, "V0Set", 100.0 + 7.0 * c));
        ASSERT_TRUE(crate->setChannelName(0, c, "N" + std::to_string(c)));
    }
    /* The reply data of a list read (more than one value, or more than one
     * name) gets one more item before its first: a copy of its last one. */
    std::atomic<int> spoiled{0};
    proxy->setReplyFilter([&](std::string &frame) {
        const bool names = frame.compare(4, 10, "GETCHNAME:") == 0;
        if (!names && frame.compare(4, 11, "GETCHPARAM:") != 0)
            return;
        const size_t head = frame.find(':', 4) + 1 + 4 + 1 + 2 + 1; /* session, status */
        const size_t colon = frame.find(':', head);
        if (head >= frame.size() || colon == std::string::npos)
            return;
        const std::string data = frame.substr(colon + 1);
        std::string extra;
        if (names) {
            const size_t last = data.rfind('\0', data.size() - 2);
            if (data.size() < 2 || last == std::string::npos)
                return; /* one name */
            extra = data.substr(last + 1);
        } else {
            if (data.size() <= 4)
                return; /* one value */
            extra = data.substr(data.size() - 4);
        }
        frame.insert(colon + 1, extra);
        const uint32_t len = uint32_t(frame.size() - 4);
        for (int i = 0; i < 4; ++i)
            frame[size_t(i)] = char(len >> (24 - 8 * i));
        ++spoiled;
    });
    QSystemInterface *s = connect(2);
    ASSERT_TRUE(s);
    EXPECT_GE(spoiled.load(), 2) << "the board's channels were not read as lists";

    KORUHVNode *board = s->getSystemNode()->getChildren().value(0);
    ASSERT_TRUE(board);
    ASSERT_EQ(board->getChildren().size(), 4);
    for (int c = 0; c < 4; ++c) {
        KORUHVNode *ch = board->getChildren()[c];
        KORUHVNode *v0 = param(ch, QStringLiteral("V0Set"));
        ASSERT_TRUE(v0) << c;
        EXPECT_EQ(v0->getNodeValue().KORUHVGetQuality(), QUALITY_GOOD) << c;
        EXPECT_FLOAT_EQ(v0->getNodeValue().KORUHVGetValue().toFloat(), 100.f + 7.f * float(c)) << c;
        KORUHVNode *name = param(ch, QStringLiteral("Name"));
        ASSERT_TRUE(name) << c;
        EXPECT_EQ(name->getNodeValue().KORUHVGetValue().toString(), QStringLiteral("N%1").arg(c)) << c;
    }
}
