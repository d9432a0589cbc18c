// Plain rules: which value each group member gets, default group names,
// purging groups, untrusted load rows, labels of the custom view.
#include "FakeWrapper.h"
#include "KORUHVCustomizationRules.h"
#include "groups_support.h"
#include "qt_gtest_print.h"

#include <gtest/gtest.h>

using namespace KORUHVCustomizationRules;

namespace {

class Rules : public ::testing::Test {
protected:
    // Resets the fake supply state before and after each test, so systems added with
    // `fakehv::addSystem` in one test do not carry over into the next.
    void SetUp() override { fakehv::reset(); }
    void TearDown() override { fakehv::reset(); }
};

} // namespace

TEST_F(Rules, MemberValueFollowsTheMembersOwnTextsAndLimits)
{
    // The two crates name the Pw states differently, so the same shown text can be valid for one
    // member and unknown to the other.
    fakehv::System a = gt::crate(1, 1, "On", "Off");
    fakehv::System b = gt::crate(1, 1, "Enabled", "Disabled");
    std::unique_ptr<KORUHVNode> ra(gt::buildTree(fakehv::addSystem(a), "A", "127.0.0.2", 2, 0));
    std::unique_ptr<KORUHVNode> rb(gt::buildTree(fakehv::addSystem(b), "B", "127.0.0.3", 2, 0));
    KORUHVNode *pwA = gt::param(gt::channel(ra.get(), 0, 0), "Pw");
    KORUHVNode *pwB = gt::param(gt::channel(rb.get(), 0, 0), "Pw");
    KORUHVNode *vA = gt::param(gt::channel(ra.get(), 0, 0), "V0Set");
    ASSERT_TRUE(pwA && pwB && vA);

    // Each case gives the shown value, whether it is written, the value written, and otherwise the
    // reason given.
    const struct {
        KORUHVNode *member;
        QVariant shown;
        bool written;
        QVariant value;
        const char *why; // what the operator is told when not written
    } cases[] = {
        {pwA, QStringLiteral("On"), true, QVariant(true), ""},
        {pwA, QStringLiteral("Off"), true, QVariant(false), ""},
        {pwB, QStringLiteral("On"), false, {}, "has no state \"On\""}, // a text it does not know
        {pwB, QStringLiteral("Enabled"), true, QVariant(true), ""},
        {pwB, QVariant(false), true, QVariant(false), ""}, // a state, in any member's words
        {pwB, QVariant(true), true, QVariant(true), ""},
        {vA, QVariant(1500.f), true, QVariant(1500.f), ""},
        {vA, QVariant(0.f), true, QVariant(0.f), ""},
        {vA, QVariant(3000.f), true, QVariant(3000.f), ""},
        {vA, QVariant(3000.5f), false, {}, "outside its limits 0 to 3000"}, // above its own Maxval
        {vA, QVariant(-1.f), false, {}, "outside its limits 0 to 3000"},
        {vA, QStringLiteral("abc"), false, {}, "\"abc\" is not a number"},
    };
    for (const auto &c : cases) {
        QVariant out;
        QString why;
        // The call's return value says whether the member takes the value; `out` is compared only
        // when it does and `why` only when it does not.
        EXPECT_EQ(valueForMember(c.member, c.shown, &out, &why), c.written)
            << c.shown.toString().toStdString();
        if (c.written) {
            EXPECT_EQ(out, c.value) << c.shown.toString().toStdString();
        } else {
            EXPECT_EQ(why, QString::fromLatin1(c.why));
        }
    }
}

TEST_F(Rules, DefaultGroupNamesTakeTheFirstFreeNumber)
{
    // The first number not in use is taken. For example, {"Group 0", "Group 2"} gives "Group 1".
    // Names not of that form, such as "x", are skipped. "group 0" does not match "Group 0" because
    // the comparison is exact.
    EXPECT_EQ(nextDefaultGroupName({}), QStringLiteral("Group 0"));
    EXPECT_EQ(nextDefaultGroupName({"Group 0", "Group 2"}), QStringLiteral("Group 1"));
    EXPECT_EQ(nextDefaultGroupName({"Group 0", "Group 1", "x"}), QStringLiteral("Group 2"));
    EXPECT_EQ(nextDefaultGroupName({"group 0"}), QStringLiteral("Group 0")) << "exact comparison";
}

TEST_F(Rules, PurgeDropsOneBoardOrOneSystemAndEmptiedGroups)
{
    std::unique_ptr<KORUHVNode> ra(gt::buildTree(fakehv::addSystem(gt::crate(2, 2)), "A", "127.0.0.2", 2, 0));
    std::unique_ptr<KORUHVNode> rb(gt::buildTree(fakehv::addSystem(gt::crate(2, 2)), "B", "127.0.0.3", 2, 0));
    // Builds a two-member group of a channel and its V0Set parameter, so groups can be joined with
    // `+` and compared as wholes.
    auto pair = [](KORUHVNode *root, int slot, int ch) {
        KORUHVNode *c = gt::channel(root, slot, ch);
        return Group{c, gt::param(c, "V0Set")};
    };
    QVector<Group> groups = {pair(ra.get(), 1, 0) + pair(ra.get(), 1, 1), // only board 1 of A
                             pair(ra.get(), 0, 0) + pair(rb.get(), 1, 0), // mixed
                             pair(rb.get(), 0, 0) + pair(ra.get(), 1, 1)};
    QVector<int> removed;
    // Slot 1 of system A is purged. Group 0 held only board 1 of A, so it empties and is dropped,
    // and its index 0 is reported. Group 2 loses its A board-1 pair and keeps the B pair.
    purgeGroups(groups, ra->getSysHandle(), 1, &removed);
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(removed, QVector<int>({0}));
    EXPECT_EQ(groups[0], pair(ra.get(), 0, 0) + pair(rb.get(), 1, 0));
    EXPECT_EQ(groups[1], pair(rb.get(), 0, 0)) << "other members keep their order";

    removed.clear();
    // Slot -1 purges the whole of system B. The reported indexes refer to the list as left by the
    // first purge: old group 2 is now index 1, held only B, and goes. Group 0 keeps just its A
    // member.
    purgeGroups(groups, rb->getSysHandle(), -1, &removed);
    EXPECT_EQ(removed, QVector<int>({1}));
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0], pair(ra.get(), 0, 0));
}

TEST_F(Rules, LoadRowsFromUntrustedHashes)
{
    // The parameters are QVariant so that a case can put a text where a number is expected.
    auto hash = [](QVariant name, QVariant init, QVariant ps, QVariant conn, QVariant cv) {
        QMultiHash<QString, QVariant> h;
        h.insert("name", name);
        h.insert("initParam", init);
        h.insert("psType", ps);
        h.insert("connType", conn);
        h.insert("isCustomView", cv);
        return h;
    };
    const struct {
        const char *what;
        QMultiHash<QString, QVariant> hash;
        bool usable;
        bool customView;
    } cases[] = {
        {"unreadable file", {}, false, false},
        {"crate over TCP/IP", hash("HV1", "127.0.0.2", 2, 0, 0), true, false},
        {"P8080", hash("R", "127.0.0.9", 16, 0, 0), true, false},
        {"VME over USB", hash("V", "0_0_0", 5, 3, 0), true, false},
        {"empty address", hash("HV1", "", 2, 0, 0), false, false},
        {"80 characters", hash("HV1", QString(80, 'a'), 2, 0, 0), false, false},
        {"79 characters", hash("HV1", QString(79, 'a'), 2, 0, 0), true, false},
        {"unknown supply", hash("X", "1.2.3.4", 0, 0, 0), false, false},
        {"supply without that link", hash("X", "1.2.3.4", 2, 3, 0), false, false},
        {"text types", hash("X", "1.2.3.4", "two", 0, 0), false, false},
        {"custom view", hash("customView", "", -1, -1, 1), true, true},
    };
    for (const auto &c : cases) {
        // The cases pin the edges. An empty address and an 80-character address are refused, while
        // 79 characters are kept. psType 0, and psType 2 with connType 3, are not accepted. A
        // custom view is usable with an empty address and -1 types.
        const LoadRow row = loadRowFromHash(c.hash);
        EXPECT_EQ(row.usable, c.usable) << c.what;
        EXPECT_EQ(row.isCustomView, c.customView) << c.what;
    }
}

TEST_F(Rules, TypeTextsAndBoardLabels)
{
    EXPECT_EQ(psTypeText(3), QStringLiteral("HX4400 / HX5500"));
    EXPECT_EQ(psTypeText(16), QStringLiteral("P8080"));
    EXPECT_EQ(psTypeText(13), QStringLiteral("TRIX HV")) << "the name the connection dialog offers";
    EXPECT_EQ(psTypeText(11), QStringLiteral("BQ71XXE HV"));
    // A psType or connType with no known text gives an empty string rather than a placeholder.
    EXPECT_EQ(psTypeText(4), QString());
    EXPECT_EQ(connTypeText(4), QStringLiteral("PCI OPTICAL LINK"));
    EXPECT_EQ(connTypeText(7), QString());

    // The board is built by hand, so its label depends only on its name and system type. Type 16
    // gives a crate-and-board label with the key in brackets, while type 2 gives the bare name.
    KORUHVNode board;
    board.KORUHVPrepareNode("Board27", NODE_BOARD, 16, 0, QString(), QString(), QString());
    board.setNodeName("Board27");
    board.setSystemType(16);
    EXPECT_EQ(customViewBoardLabel(&board), QStringLiteral("Crate1.Board02 [Board27]"));
    // `boardKeyOfLabel` recovers the bracketed key from a long label and returns a plain name
    // unchanged.
    EXPECT_EQ(boardKeyOfLabel(customViewBoardLabel(&board)), QStringLiteral("Board27"));
    board.setSystemType(2);
    EXPECT_EQ(customViewBoardLabel(&board), QStringLiteral("Board27"));
    EXPECT_EQ(boardKeyOfLabel("Board03"), QStringLiteral("Board03"));
}
