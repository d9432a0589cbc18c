// Configuration hash of a system tree: what each level holds, and applying a
// hash back (boards by serial number, channels and parameters by position
// and name, flags carried to the other boards).
#include "KORUHVUtils.h"
#include "tree_support.h"

#include <gtest/gtest.h>

#include <memory>

using KvcStream::Hash;

namespace {

// The parameter names of every test channel; their positions 0, 1 and 2 are the parameter indexes
// used throughout.
const QStringList kParams = {"VSet", "VMon", "Pw"};

// Slots: board A (serial 100, 2 channels), empty slot, board B (serial 200,
// 2 channels); every channel holds VSet, VMon, Pw.
std::unique_ptr<KORUHVNode> threeSlots()
{
    // Gives psType 2 and connType 0, which the key test below reads back from the hash.
    std::unique_ptr<KORUHVNode> sys(mt::makeSystem("HV1", 2, 0, "10.0.0.5"));
    sys->addChildNode(mt::makeBoard(0, 100, 2, kParams));
    // The middle slot holds a group node with an empty name and no serial number; its hash entry
    // holds only isPresent 0.
    sys->addChildNode(mt::makeNode(QString(), NODE_GROUP));
    sys->addChildNode(mt::makeBoard(2, 200, 2, kParams));
    return sys;
}

// Indexes are not checked; callers give positions that exist.
KORUHVNode *channel(KORUHVNode *sys, int slot, int ch)
{
    return sys->getChildren()[slot]->getChildren()[ch];
}
KORUHVNode *param(KORUHVNode *sys, int slot, int ch, int p)
{
    return channel(sys, slot, ch)->getParameters()[p];
}

// uniqueKeys lists a repeated key such as "channels" once, and sorting makes the comparison
// independent of the hash's order.
QStringList sortedKeys(const Hash &h)
{
    QStringList k = h.uniqueKeys();
    k.sort();
    return k;
}

// Values are inserted in list order, so a repeated key would give its last value first.
Hash entry(std::initializer_list<std::pair<const char *, QVariant>> values)
{
    Hash h;
    for (const auto &v : values)
        h.insert(QString::fromLatin1(v.first), v.second);
    return h;
}

// Every view value of every slot, channel and parameter, for comparisons.
struct Snapshot {
    // One entry per node, in the order snapshot walks the tree, so two snapshots of the same tree
    // compare position by position.
    QVector<bool> enabled, enabledCv;
    QVector<int> visual, visualCv;
    // The defaulted comparison compares all four vectors.
    bool operator==(const Snapshot &) const = default;
};

// Each slot is taken, then each of its channels followed by that channel's parameters, depth
// first.
Snapshot snapshot(KORUHVNode *sys)
{
    Snapshot s;
    auto take = [&](KORUHVNode *n) {
        s.enabled.append(n->isNodeEnabled());
        s.enabledCv.append(n->isEnabledInCustomView());
        s.visual.append(n->getVisualIndex());
        s.visualCv.append(n->getCustomViewVisualIndex());
    };
    for (KORUHVNode *slot : sys->getChildren()) {
        take(slot);
        for (KORUHVNode *ch : slot->getChildren()) {
            take(ch);
            for (KORUHVNode *p : ch->getParameters())
                take(p);
        }
    }
    return s;
}

} // namespace

TEST(ConfigHash, NullAndCustomViewNodes)
{
    // A null tree gives an empty hash.
    EXPECT_TRUE(KORUHVUtils::KORUHVCreateHashFromNodeVector(nullptr, true, true).isEmpty());
    std::unique_ptr<KORUHVNode> view(mt::makeNode("Custom View", NODE_GROUP));
    view->addChildNode(mt::makeBoard(0, 1, 1, kParams)); // gathered, not owned... and not stored
    const Hash h = KORUHVUtils::KORUHVCreateHashFromNodeVector(view.get(), true, true);
    // A custom-view node keeps only the system-level keys, with no "boards", and marks itself with
    // isCustomView 1.
    EXPECT_EQ(sortedKeys(h), (QStringList{"connType", "initParam", "isCustomView", "name", "psType"}));
    EXPECT_EQ(h.value("isCustomView"), QVariant(1));
    delete view->getChildren()[0];
}

// The view flag adds visualIndex to boards, and isEnabled with visualIndex to channels and
// parameters. The custom-view flag adds customViewVisualIndex and isEnabledInCustomView to
// channels and parameters only. The system-level keys stay the same in every case.
TEST(ConfigHash, KeysPerLevelFollowTheFlags)
{
    struct Case {
        bool view, customView;
        QStringList board, channel, parameter;
    };
    const Case cases[] = {
        {false,
         false,
         {"channels", "isPresent", "serialNumber"},
         {"parameters", "vectorIndex"},
         {"name", "vectorIndex"}},
        {true,
         false,
         {"channels", "isPresent", "serialNumber", "visualIndex"},
         {"isEnabled", "parameters", "vectorIndex", "visualIndex"},
         {"isEnabled", "name", "vectorIndex", "visualIndex"}},
        {false,
         true,
         {"channels", "isPresent", "serialNumber"},
         {"customViewVisualIndex", "isEnabledInCustomView", "parameters", "vectorIndex"},
         {"customViewVisualIndex", "isEnabledInCustomView", "name", "vectorIndex"}},
        {true,
         true,
         {"channels", "isPresent", "serialNumber", "visualIndex"},
         {"customViewVisualIndex", "isEnabled", "isEnabledInCustomView", "parameters", "vectorIndex",
          "visualIndex"},
         {"customViewVisualIndex", "isEnabled", "isEnabledInCustomView", "name", "vectorIndex",
          "visualIndex"}},
    };
    // One tree serves all four cases.
    auto sys = threeSlots();
    for (const Case &c : cases) {
        const Hash h = KORUHVUtils::KORUHVCreateHashFromNodeVector(sys.get(), c.view, c.customView);
        EXPECT_EQ(sortedKeys(h),
                  (QStringList{"boards", "connType", "initParam", "isCustomView", "name", "psType"}));
        EXPECT_EQ(h.value("name"), QVariant(QStringLiteral("HV1")));
        EXPECT_EQ(h.value("initParam"), QVariant(QStringLiteral("10.0.0.5")));
        EXPECT_EQ(h.value("psType"), QVariant(2));
        EXPECT_EQ(h.value("connType"), QVariant(0));
        EXPECT_EQ(h.value("isCustomView"), QVariant(0));

        // One entry per slot, the empty one included.
        const QList<QVariant> boards = h.values("boards");
        ASSERT_EQ(boards.size(), 3) << "one entry per slot";
        // Newest first: the last slot comes first.
        const Hash slot2 = KvcStream::hashFromVariant(boards[0]);
        // The empty slot's entry holds isPresent 0 and nothing else.
        const Hash slot1 = KvcStream::hashFromVariant(boards[1]);
        EXPECT_EQ(sortedKeys(slot1), QStringList{"isPresent"});
        EXPECT_EQ(slot1.value("isPresent"), QVariant(0));
        EXPECT_EQ(sortedKeys(slot2), c.board);
        EXPECT_EQ(slot2.value("serialNumber"), QVariant(200u));

        const QList<QVariant> channels = slot2.values("channels");
        ASSERT_EQ(channels.size(), 2);
        // channels[0] is channel 1, the newest, as its vectorIndex shows.
        const Hash ch1 = KvcStream::hashFromVariant(channels[0]);
        EXPECT_EQ(ch1.value("vectorIndex"), QVariant(1));
        EXPECT_EQ(sortedKeys(ch1), c.channel);
        const QList<QVariant> params = ch1.values("parameters");
        ASSERT_EQ(params.size(), 3);
        // params[0] is the last parameter, Pw at position 2.
        const Hash last = KvcStream::hashFromVariant(params[0]);
        EXPECT_EQ(sortedKeys(last), c.parameter);
        EXPECT_EQ(last.value("vectorIndex"), QVariant(2));
        EXPECT_EQ(last.value("name"), QVariant(QStringLiteral("Pw")));
    }
}

TEST(ConfigHash, FixtureTreeGivesTheFixtureBytes)
{
    std::unique_ptr<KORUHVNode> sys(mt::fixtureTree());
    bool ok = false;
    const QByteArray bytes =
        KvcStream::encode(KORUHVUtils::KORUHVCreateHashFromNodeVector(sys.get(), true, true), &ok);
    ASSERT_TRUE(ok);
    // Hex strings make a differing byte easy to find.
    EXPECT_EQ(bytes.toHex().toStdString(), mt::fixtureBytes().toHex().toStdString());
}

TEST(ConfigHash, ApplyingNothingChangesNothing)
{
    auto sys = threeSlots();
    const Snapshot before = snapshot(sys.get());
    Hash h = KORUHVUtils::KORUHVCreateHashFromNodeVector(sys.get(), true, true);
    // Either null argument leaves the tree as it was.
    KORUHVUtils::KORUHVSetConfigurationToSystemTreeFromHash(nullptr, &h);
    KORUHVUtils::KORUHVSetConfigurationToSystemTreeFromHash(sys.get(), nullptr);
    EXPECT_TRUE(snapshot(sys.get()) == before);
}

TEST(ConfigHash, EmptyHashDisablesEverythingAndKeepsIndexes)
{
    auto sys = threeSlots();
    // Set so that its clearing can be seen.
    channel(sys.get(), 0, 0)->setEnabledInCustomView(true);
    const Snapshot before = snapshot(sys.get());
    Hash empty;
    KORUHVUtils::KORUHVSetConfigurationToSystemTreeFromHash(sys.get(), &empty);
    const Snapshot after = snapshot(sys.get());
    EXPECT_EQ(after.visual, before.visual);
    EXPECT_EQ(after.visualCv, before.visualCv);
    // Every node, boards included, ends disabled, while the index vectors stay untouched.
    EXPECT_EQ(after.enabled, QVector<bool>(before.enabled.size(), false));
    // Boards keep their custom-view flag; channels and parameters lose it.
    EXPECT_FALSE(channel(sys.get(), 0, 0)->isEnabledInCustomView());
}

TEST(ConfigHash, RoundTripRestoresTheViews)
{
    auto sys = threeSlots();
    // An arbitrary arrangement of both views.
    int k = 0;
    for (KORUHVNode *slot : sys->getChildren())
        for (KORUHVNode *ch : slot->getChildren()) {
            ch->setVisualIndex(10 + k);
            ch->setEnabledInCustomView(k % 2 == 0);
            ch->setCustomViewVisualIndex(20 + k);
            for (KORUHVNode *p : ch->getParameters()) {
                p->setVisualIndex(30 + k);
                p->setCustomViewVisualIndex(40 + k);
                ++k;
            }
        }
    // Pw shown nowhere, VSet and VMon in every channel (so carrying agrees).
    for (KORUHVNode *slot : sys->getChildren())
        for (KORUHVNode *ch : slot->getChildren()) {
            ch->getParameters()[2]->setNodeEnabled(false);
            ch->getParameters()[1]->setEnabledInCustomView(true);
        }
    sys->getChildren()[1]->setNodeEnabled(false); // the empty slot stays off
    const Snapshot wanted = snapshot(sys.get());
    // The hash taken here holds both views' data.
    Hash h = KORUHVUtils::KORUHVCreateHashFromNodeVector(sys.get(), true, true);

    // Every index is set to -1, so only the hash can bring the wanted values back.
    for (KORUHVNode *slot : sys->getChildren()) {
        slot->setVisualIndex(-1);
        for (KORUHVNode *ch : slot->getChildren()) {
            ch->setVisualIndex(-1);
            ch->setCustomViewVisualIndex(-1);
            for (KORUHVNode *p : ch->getParameters()) {
                p->setVisualIndex(-1);
                p->setCustomViewVisualIndex(-1);
            }
        }
    }
    KORUHVUtils::KORUHVSetConfigurationToSystemTreeFromHash(sys.get(), &h);
    // Enabled flags were not reset beforehand; applying sets them from the hash, and the snapshot
    // compares them too.
    EXPECT_TRUE(snapshot(sys.get()) == wanted);
}

TEST(ConfigHash, BoardsAreFoundBySerialNumber)
{
    auto saved = threeSlots();
    saved->getChildren()[0]->setVisualIndex(5);      // A
    saved->getChildren()[2]->setVisualIndex(6);      // B
    param(saved.get(), 0, 1, 0)->setVisualIndex(77); // A, channel 1, VSet
    // Only view data is saved, with no custom-view data.
    Hash h = KORUHVUtils::KORUHVCreateHashFromNodeVector(saved.get(), true, false);

    // The boards have changed slotNodes since, and a third one is unknown.
    std::unique_ptr<KORUHVNode> now(mt::makeSystem("HV1", 2, 0, "10.0.0.5"));
    now->addChildNode(mt::makeBoard(0, 200, 2, kParams)); // B
    now->addChildNode(mt::makeBoard(1, 300, 2, kParams)); // unknown
    now->addChildNode(mt::makeBoard(2, 100, 2, kParams)); // A
    KORUHVUtils::KORUHVSetConfigurationToSystemTreeFromHash(now.get(), &h);
    // B's entry found board 200, now in slot 0; A's entry went to slot 2.
    EXPECT_EQ(now->getChildren()[0]->getVisualIndex(), 6);
    EXPECT_EQ(now->getChildren()[2]->getVisualIndex(), 5);
    // A parameter's value moves with its board: A's channel 1 VSet is now under slot 2.
    EXPECT_EQ(param(now.get(), 2, 1, 0)->getVisualIndex(), 77);
    EXPECT_TRUE(now->getChildren()[0]->isNodeEnabled());
    EXPECT_TRUE(now->getChildren()[2]->isNodeEnabled());
    // The unknown board stays off, its channels too; its parameters only
    // take flags carried from the known boards.
    EXPECT_FALSE(now->getChildren()[1]->isNodeEnabled());
    EXPECT_FALSE(channel(now.get(), 1, 0)->isNodeEnabled());
    // VSet of the unknown board is on because an entry of a known board enabled it.
    EXPECT_TRUE(param(now.get(), 1, 0, 0)->isNodeEnabled()) << "carried";
    EXPECT_EQ(param(now.get(), 1, 0, 0)->getVisualIndex(), 0) << "carrying keeps indexes";
}

// A W38XX group's boards are spread over several files: a file that holds
// one board leaves the others' views as they are and says nothing of them;
// its boards the group lacks are still named.
TEST(ConfigHash, HeldBoardsOnlyLeavesTheOtherBoardsAlone)
{
    // The file's system holds board 200 (B) and board 999, which the group lacks.
    std::unique_ptr<KORUHVNode> one(mt::makeSystem("HV1", 5, 4, "0_1_20000"));
    one->addChildNode(mt::makeBoard(0, 200, 2, kParams));
    one->addChildNode(mt::makeBoard(0, 999, 2, kParams)); // not in the group now
    // In the file, channel 1 of B is in the custom view and channel 0 is not.
    channel(one.get(), 0, 1)->setEnabledInCustomView(true);
    Hash h = KORUHVUtils::KORUHVCreateHashFromNodeVector(one.get(), true, true);

    // Both ways of applying the same hash, each to a fresh group.
    for (const bool heldOnly : {false, true}) {
        SCOPED_TRACE(heldOnly ? "held boards only" : "whole tree");
        auto group = threeSlots(); // A (100) and B (200)
        // Every channel of A and B starts enabled and in the custom view, so any change shows.
        for (int slot : {0, 2})
            for (int c : {0, 1}) {
                channel(group.get(), slot, c)->setNodeEnabled(true);
                channel(group.get(), slot, c)->setEnabledInCustomView(true);
            }
        KORUHVUtils::KORUHVSetConfigurationToSystemTreeFromHash(group.get(), &h, heldOnly);
        EXPECT_FALSE(channel(group.get(), 2, 0)->isEnabledInCustomView()) << "B as the file holds it";
        EXPECT_TRUE(channel(group.get(), 2, 1)->isEnabledInCustomView());
        // With held boards only, A, which the file lacks, keeps its flags; applied to the whole
        // tree, A is switched off.
        EXPECT_EQ(channel(group.get(), 0, 0)->isEnabledInCustomView(), heldOnly) << "A";
        EXPECT_EQ(channel(group.get(), 0, 1)->isNodeEnabled(), heldOnly) << "A";
        const QString said =
            KORUHVUtils::KORUHVConfigurationMismatch(group.get(), h, heldOnly).join(QStringLiteral("\n"));
        EXPECT_TRUE(said.contains(QStringLiteral("serial numbers 999 of the file"))) << said.toStdString();
        // "does not hold" is said only when the whole tree is compared.
        EXPECT_EQ(said.contains(QStringLiteral("does not hold")), !heldOnly) << said.toStdString();
    }
}

TEST(ConfigHash, DuplicateSerialNumbersApplyToTheLowerPosition)
{
    auto sys = threeSlots();
    // Board B now has A's serial number 100.
    sys->getChildren()[2]->setBdSerNr(100); // both boards now 100
    sys->getChildren()[0]->setVisualIndex(3);
    sys->getChildren()[2]->setVisualIndex(4);
    Hash h = KORUHVUtils::KORUHVCreateHashFromNodeVector(sys.get(), true, false);
    KORUHVUtils::KORUHVSetConfigurationToSystemTreeFromHash(sys.get(), &h);
    // Both entries went to slot 0; the slot 0 entry came last and stays.
    EXPECT_EQ(sys->getChildren()[0]->getVisualIndex(), 3);
    EXPECT_TRUE(sys->getChildren()[0]->isNodeEnabled());
    // No entry reached slot 2, so that board and its channels stay off.
    EXPECT_FALSE(sys->getChildren()[2]->isNodeEnabled());
    EXPECT_FALSE(channel(sys.get(), 2, 0)->isNodeEnabled());
}

TEST(ConfigHash, EntriesThatNoLongerFitAreSkipped)
{
    auto sys = threeSlots();
    // Every parameter starts off, so each one the hash enables shows.
    for (int s : {0, 2})
        for (int c = 0; c < 2; ++c)
            for (int p = 0; p < 3; ++p)
                param(sys.get(), s, c, p)->setNodeEnabled(false);

    // Board A entry by hand. Inserted last is visited first.
    Hash ch0 = entry({{"vectorIndex", 0}, {"isEnabled", true}, {"visualIndex", 50}});
    ch0.insert("parameters",
               KvcStream::toVariant(entry({{"vectorIndex", 0}, {"name", "VSet"}, {"isEnabled", true}})));
    // Position 99 goes in last, so it is visited before the entry at 0 and ends channel 0's
    // parameter entries there.
    ch0.insert("parameters",
               KvcStream::toVariant(entry({{"vectorIndex", 99}, {"name", "VSet"}, {"isEnabled", true}})));
    Hash ch1 = entry({{"vectorIndex", 1}, {"isEnabled", true}, {"visualIndex", 51}});
    ch1.insert("parameters",
               KvcStream::toVariant(entry({{"vectorIndex", 0}, {"name", "VSet"}, {"isEnabled", true}})));
    // Position 1 holds VMon, so the entry named "Renamed" matches nothing.
    ch1.insert("parameters",
               KvcStream::toVariant(entry({{"vectorIndex", 1}, {"name", "Renamed"}, {"isEnabled", true}})));
    Hash board = entry({{"isPresent", 1}, {"serialNumber", 100u}});
    board.insert("channels", KvcStream::toVariant(ch0));
    board.insert("channels", KvcStream::toVariant(ch1));
    // Positions 7 and -1 lie outside board A's two channels; inserted last, they are visited first
    // and skipped, and the channel entries after them still apply.
    board.insert("channels", KvcStream::toVariant(entry({{"vectorIndex", 7}, {"isEnabled", true}})));
    board.insert("channels", KvcStream::toVariant(entry({{"vectorIndex", -1}, {"isEnabled", true}})));
    Hash h;
    // An entry with isPresent 0 matches no board, even with B's serial number 200; serial 999
    // matches none either.
    h.insert("boards", KvcStream::toVariant(entry({{"isPresent", 0}, {"serialNumber", 200u}})));
    h.insert("boards", KvcStream::toVariant(entry({{"isPresent", 1}, {"serialNumber", 999u}})));
    h.insert("boards", KvcStream::toVariant(board));
    KORUHVUtils::KORUHVSetConfigurationToSystemTreeFromHash(sys.get(), &h);

    EXPECT_TRUE(sys->getChildren()[0]->isNodeEnabled());
    EXPECT_FALSE(sys->getChildren()[2]->isNodeEnabled()) << "isPresent 0 and unknown serials match nothing";
    // Channel entries beyond the board are ignored; the others still apply.
    EXPECT_EQ(channel(sys.get(), 0, 0)->getVisualIndex(), 50);
    EXPECT_EQ(channel(sys.get(), 0, 1)->getVisualIndex(), 51);
    // Channel 0: the entry at position 99 ended its parameter entries.
    EXPECT_FALSE(param(sys.get(), 0, 0, 0)->isNodeEnabled());
    // Channel 1: the renamed entry is ignored, VSet applied.
    EXPECT_FALSE(param(sys.get(), 0, 1, 1)->isNodeEnabled());
    EXPECT_TRUE(param(sys.get(), 0, 1, 0)->isNodeEnabled());
}

TEST(ConfigHash, FlagsCarryToOtherBoardsOnly)
{
    auto sys = threeSlots();
    Hash board = entry({{"isPresent", 1}, {"serialNumber", 100u}});
    Hash ch0 = entry({{"vectorIndex", 0}, {"isEnabled", true}});
    // VMon is enabled with visual index 8; Pw is off in the view but on in the custom view.
    ch0.insert("parameters",
               KvcStream::toVariant(
                   entry({{"vectorIndex", 1}, {"name", "VMon"}, {"isEnabled", true}, {"visualIndex", 8}})));
    ch0.insert(
        "parameters",
        KvcStream::toVariant(entry(
            {{"vectorIndex", 2}, {"name", "Pw"}, {"isEnabled", false}, {"isEnabledInCustomView", true}})));
    board.insert("channels", KvcStream::toVariant(ch0));
    Hash h;
    h.insert("boards", KvcStream::toVariant(board));
    KORUHVUtils::KORUHVSetConfigurationToSystemTreeFromHash(sys.get(), &h);

    // Board A: only channel 0 was named.
    EXPECT_TRUE(param(sys.get(), 0, 0, 1)->isNodeEnabled());
    EXPECT_FALSE(param(sys.get(), 0, 1, 1)->isNodeEnabled()) << "not carried within its own board";
    // Board B: every channel, without touching indexes or other flags.
    for (int c = 0; c < 2; ++c) {
        EXPECT_TRUE(param(sys.get(), 2, c, 1)->isNodeEnabled()) << c;
        EXPECT_FALSE(param(sys.get(), 2, c, 1)->isEnabledInCustomView()) << c;
        // The carried flag leaves B's own index 1 in place rather than A's 8.
        EXPECT_EQ(param(sys.get(), 2, c, 1)->getVisualIndex(), 1) << c;
        EXPECT_TRUE(param(sys.get(), 2, c, 2)->isEnabledInCustomView()) << c;
        EXPECT_FALSE(param(sys.get(), 2, c, 2)->isNodeEnabled()) << c;
        // VSet was in no entry, so it stays off on B.
        EXPECT_FALSE(param(sys.get(), 2, c, 0)->isNodeEnabled()) << c;
    }
}

TEST(ConfigHash, WithoutViewDataBoardsOnlyAreEnabled)
{
    auto sys = threeSlots();
    const Snapshot before = snapshot(sys.get());
    // Without either flag, the hash holds only the boards and their serial numbers, so only the
    // boards present are enabled.
    Hash h = KORUHVUtils::KORUHVCreateHashFromNodeVector(sys.get(), false, false);
    KORUHVUtils::KORUHVSetConfigurationToSystemTreeFromHash(sys.get(), &h);
    const Snapshot after = snapshot(sys.get());
    EXPECT_EQ(after.visual, before.visual);
    EXPECT_EQ(after.visualCv, before.visualCv);
    EXPECT_TRUE(sys->getChildren()[0]->isNodeEnabled());
    EXPECT_FALSE(sys->getChildren()[1]->isNodeEnabled());
    EXPECT_TRUE(sys->getChildren()[2]->isNodeEnabled());
    // Channels and parameters end off in both views, while the indexes stay.
    EXPECT_FALSE(channel(sys.get(), 0, 0)->isNodeEnabled());
    EXPECT_FALSE(param(sys.get(), 2, 1, 2)->isNodeEnabled());
    EXPECT_FALSE(param(sys.get(), 2, 1, 2)->isEnabledInCustomView());
}
