/* Node tree, values, properties, mirror cells and cell texts. */
#include "KORUHVMirrorNode.h"
#include "KORUHVNode.h"
#include "KORUHVNodeProperty.h"
#include "KORUHVNodeValue.h"
#include "views/QCustomTableWidget.h"

#include "qt_gtest_print.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QTableWidget>

namespace {

// Counts destructor runs of CountedNode; it persists between tests, so each test that reads it
// resets it to 0 first.
int deletedNodes = 0;

// The derived destructor runs before the base one, so every deleted CountedNode increments the
// counter, even when it is deleted through a KORUHVNode pointer. The override keyword on the
// destructor requires the base destructor to be virtual.
struct CountedNode : KORUHVNode {
    ~CountedNode() override { ++deletedNodes; }
};

// Builds a heap property with the given name and value. The caller owns it until addProperty hands
// it to a node, which then deletes it along with itself, as the deletion test counts.
KORUHVNodeProperty *property(const QString &name, const QVariant &value)
{
    auto *p = new KORUHVNodeProperty();
    p->setPropName(name);
    p->setPropVal(value);
    return p;
}

// Builds a heap channel parameter with no system type, connection type or credentials (-1, -1 and
// empty strings). Because it is a channel parameter, the prepare step also creates its mirror. The
// caller owns the result.
KORUHVNode *channelParam(const QString &name, nodeDataType dataType, unsigned wrapperType,
                         nodeAccessRights access = ACCESS_READ_WRITE)
{
    auto *n = new KORUHVNode();
    n->KORUHVPrepareNode(name, NODE_CHANNEL_PARAM, -1, -1, "", "", "");
    n->setDataType(dataType);
    n->setParWrapperType(wrapperType);
    n->setAccessRights(access);
    return n;
}

// Wraps a value with the current time and, by default, good quality. Passing another quality keeps
// the timestamp fresh.
KORUHVNodeValue good(const QVariant &v, nodeValueQuality q = QUALITY_GOOD)
{
    return KORUHVNodeValue(v, q, QDateTime::currentDateTime());
}

TEST(NodeValue, Defaults)
{
    // Captured before construction so the default timestamp can be checked as now or later.
    const QDateTime before = QDateTime::currentDateTime();
    KORUHVNodeValue v;
    // A default value is an Int 0, not an invalid variant, and its quality is not read.
    EXPECT_EQ(v.KORUHVGetValue().typeId(), QMetaType::Int);
    EXPECT_EQ(v.KORUHVGetValue(), QVariant(0));
    EXPECT_EQ(v.KORUHVGetQuality(), QUALITY_NOT_READ);
    EXPECT_GE(v.KORUHVGetTimestamp(), before);

    const QDateTime old = QDateTime::currentDateTime().addSecs(-60);
    KORUHVNodeValue refused(QVariant(1.5f), QUALITY_WRITE_FAILED, old);
    // Setting only the value leaves quality and timestamp as constructed, so a refused write stays
    // marked refused with its old time.
    refused.KORUHVSetValue(QVariant(2.5f));
    EXPECT_EQ(refused.KORUHVGetQuality(), QUALITY_WRITE_FAILED);
    EXPECT_EQ(refused.KORUHVGetTimestamp(), old);
}

TEST(NodeProperty, DefaultsAndSetters)
{
    KORUHVNodeProperty p;
    // Defaults are handle -1, 32-bit integer type, empty name and a value never read.
    EXPECT_EQ(p.getHandle(), -1);
    EXPECT_EQ(p.getDataType(), DATA_INT32);
    EXPECT_TRUE(p.getPropName().isEmpty());
    EXPECT_EQ(p.getPropVal().KORUHVGetQuality(), QUALITY_NOT_READ);
    // The property is a QObject with its own meta-object, which lets QObject::destroyed track its
    // deletion in the cascade test.
    EXPECT_STREQ(p.metaObject()->className(), "KORUHVNodeProperty");

    const QDateTime old = QDateTime::currentDateTime().addSecs(-60);
    // Passing a whole KORUHVNodeValue keeps its timestamp. Passing a bare QVariant makes the value
    // good and restamps it, and a second argument sets the quality instead.
    p.setPropVal(KORUHVNodeValue(QVariant(1), QUALITY_WRITE_FAILED, old));
    EXPECT_EQ(p.getPropVal().KORUHVGetTimestamp(), old);
    p.setPropVal(QVariant(2));
    EXPECT_EQ(p.getPropVal().KORUHVGetQuality(), QUALITY_GOOD);
    EXPECT_GT(p.getPropVal().KORUHVGetTimestamp(), old);
    p.setPropVal(QVariant(3), QUALITY_READ_FAILED);
    EXPECT_EQ(p.getPropVal().KORUHVGetQuality(), QUALITY_READ_FAILED);
    EXPECT_EQ(p.getPropVal().KORUHVGetValue(), QVariant(3));
}

TEST(Node, Defaults)
{
    KORUHVNode n;
    // type() is 0, the same as the mirror's, so cells are told apart by cellIsMirror rather than
    // by item type.
    EXPECT_EQ(n.type(), 0);
    EXPECT_EQ(n.getNodeName(), "KORU");
    EXPECT_EQ(n.getNodeType(), NODE_GROUP);
    EXPECT_EQ(n.getSysHandle(), -1);
    EXPECT_EQ(n.getSystemType(), -1);
    EXPECT_EQ(n.getVisualIndex(), -1);
    EXPECT_EQ(n.getCustomViewVisualIndex(), -1);
    EXPECT_EQ(n.getSystemConnType(), -1);
    EXPECT_EQ(n.getNodeDecimals(), 2);
    EXPECT_EQ(n.getNodeValue().KORUHVGetQuality(), QUALITY_NOT_READ);
    // Unlike a bare KORUHVNodeValue, a node's own value starts as an invalid variant.
    EXPECT_FALSE(n.getNodeValue().KORUHVGetValue().isValid());
    EXPECT_TRUE(n.isNodeEnabled());
    EXPECT_FALSE(n.isEnabledInCustomView());
    EXPECT_FALSE(n.getHasLogEnabled());
    EXPECT_FALSE(n.getIsAlarmed());
    EXPECT_FALSE(n.isMirrorNode());
    EXPECT_EQ(n.getMirrorNode(), nullptr);
    EXPECT_EQ(n.getConnectionStatus(), CONN_PENDING);
    n.setNodeName("Pw");
    EXPECT_EQ(n.getNodeName(), "Pw");
}

TEST(Node, PrepareSystemNodeAndMirror)
{
    KORUHVNode sys;
    // A system node keeps the system type, connection type, init parameter, user name and password
    // it was prepared with, and gets no mirror.
    sys.KORUHVPrepareNode("crate", NODE_SYSTEM, 2, 0, "10.0.0.1", "admin", "secret");
    EXPECT_EQ(sys.getSystemType(), 2);
    EXPECT_EQ(sys.getSystemConnType(), 0);
    EXPECT_EQ(sys.getInitParam(), "10.0.0.1");
    EXPECT_EQ(sys.getUsername(), "admin");
    EXPECT_EQ(sys.getPassword(), "secret");
    EXPECT_EQ(sys.getMirrorNode(), nullptr);

    KORUHVNode param;
    param.KORUHVPrepareNode("V0Set", NODE_CHANNEL_PARAM, 2, -1, "", "", "");
    // Preparing a channel parameter creates the mirror; preparing it a second time keeps that same
    // mirror instead of making another.
    KORUHVMirrorNode *mirror = param.getMirrorNode();
    ASSERT_NE(mirror, nullptr);
    param.KORUHVPrepareNode("V0Set", NODE_CHANNEL_PARAM, 2, -1, "", "", "");
    EXPECT_EQ(param.getMirrorNode(), mirror);
    EXPECT_EQ(param.getSystemType(), -1); /* arrives when added to a parent */
    // The mirror reports itself as a mirror and points back at its node. nodeOfCell resolves
    // either cell to the node and a plain QTableWidgetItem to null.
    EXPECT_TRUE(mirror->isMirrorNode());
    EXPECT_EQ(mirror->type(), 0);
    EXPECT_EQ(mirror->getReferenceNode(), &param);
    EXPECT_TRUE(KORUHVNode::cellIsMirror(mirror));
    EXPECT_FALSE(KORUHVNode::cellIsMirror(&param));
    EXPECT_EQ(KORUHVNode::nodeOfCell(mirror), &param);
    EXPECT_EQ(KORUHVNode::nodeOfCell(&param), &param);
    QTableWidgetItem plain;
    EXPECT_EQ(KORUHVNode::nodeOfCell(&plain), nullptr);
    EXPECT_FALSE(KORUHVNode::cellIsMirror(&plain));

    // No other node kind gets a mirror, board parameters and system properties included.
    for (nodeType t : {NODE_BOARD_PARAM, NODE_SYSTEM_PROPERTY, NODE_CHANNEL, NODE_GROUP}) {
        KORUHVNode other;
        other.KORUHVPrepareNode("x", t, 2, -1, "", "", "");
        EXPECT_EQ(other.getMirrorNode(), nullptr) << t;
    }
}

TEST(Node, PrepareSetsLogFlagBySystemType)
{
    // System types from -2 to 17 are tried: only non-negative types log, except 2, 3, 8 and 12.
    // For example, -1 gives false, 0 true and 2 false. The rule is the same for all three node
    // kinds tried.
    for (int sysType = -2; sysType <= 17; ++sysType) {
        const bool logs = sysType >= 0 && sysType != 2 && sysType != 3 && sysType != 8 && sysType != 12;
        for (nodeType t : {NODE_SYSTEM, NODE_CHANNEL_PARAM, NODE_BOARD}) {
            KORUHVNode n;
            n.KORUHVPrepareNode("n", t, sysType, -1, "", "", "");
            EXPECT_EQ(n.getHasLogEnabled(), logs) << "system type " << sysType;
        }
    }
    // Prepare only turns logging on: a flag set beforehand survives a system type that would not
    // enable it.
    KORUHVNode kept;
    kept.setHasLogEnabled(true);
    kept.KORUHVPrepareNode("n", NODE_BOARD, 2, -1, "", "", "");
    EXPECT_TRUE(kept.getHasLogEnabled());
}

TEST(NodeTree, SystemTypePropagation)
{
    KORUHVNode sys;
    sys.KORUHVPrepareNode("s", NODE_SYSTEM, 13, 0, "", "", "");
    auto *board = new KORUHVNode();
    board->KORUHVPrepareNode("Board00", NODE_BOARD, -1, -1, "", "", "");
    // Adding a child copies the parent's system type into it, and addParameter does the same, so a
    // parameter two levels down also gets 13.
    sys.addChildNode(board);
    EXPECT_EQ(board->getSystemType(), 13);
    auto *param = new KORUHVNode();
    board->addParameter(param);
    EXPECT_EQ(param->getSystemType(), 13);
    // Every add and insert call ignores a null node, leaving one child and no parameters or
    // properties.
    sys.addChildNode(nullptr);
    sys.addParameter(nullptr);
    sys.addProperty(nullptr);
    sys.insertChildNode(nullptr, 0);
    EXPECT_EQ(sys.getChildren().size(), 1);
    EXPECT_TRUE(sys.getParameters().isEmpty());
    EXPECT_TRUE(sys.getProperties().isEmpty());

    KORUHVNode group; /* type 8: gathers nodes of other trees */
    // A group with its own system type does not overwrite a child's: board keeps 13 after joining.
    group.setSystemType(5);
    group.addChildNode(board);
    EXPECT_EQ(board->getSystemType(), 13);
    // Detaches board from the group before both locals are destroyed.
    group.removeChildNode(0);
}

TEST(NodeTree, RemoveAndInsertChildren)
{
    KORUHVNode sys;
    sys.KORUHVPrepareNode("s", NODE_SYSTEM, 2, 0, "", "", "");
    auto *a = new CountedNode();
    auto *b = new CountedNode();
    sys.addChildNode(a);
    sys.addChildNode(b);
    // Reset after the adds so only deletions caused by the calls below are counted.
    deletedNodes = 0;
    sys.removeChildNode(2); /* == count: ignored */
    // A negative index is ignored too.
    sys.removeChildNode(-1);
    EXPECT_EQ(sys.getChildren().size(), 2);
    sys.removeChildNode(0);
    // Removing a child does not delete it; it stays the caller's, here to be inserted again.
    EXPECT_EQ(deletedNodes, 0);
    EXPECT_EQ(sys.getChildren(), (QVector<KORUHVNode *>{b}));
    // insertChildNode places the node at the given index: index 1 in {b} puts a after b, and index
    // 0 then puts c first.
    sys.insertChildNode(a, 1);
    EXPECT_EQ(sys.getChildren(), (QVector<KORUHVNode *>{b, a}));
    auto *c = new KORUHVNode();
    sys.insertChildNode(c, 0);
    EXPECT_EQ(sys.getChildren(), (QVector<KORUHVNode *>{c, b, a}));
    /* An index past the end appends, so the node is still owned. */
    auto *d = new KORUHVNode();
    sys.insertChildNode(d, 10);
    EXPECT_EQ(sys.getChildren().last(), d);
}

TEST(NodeTree, SysHandleReachesChildrenAndParametersNotProperties)
{
    KORUHVNode sys;
    sys.KORUHVPrepareNode("s", NODE_SYSTEM, 2, 0, "", "", "");
    auto *board = new KORUHVNode();
    board->KORUHVPrepareNode("Board00", NODE_BOARD, -1, -1, "", "", "");
    auto *channel = new KORUHVNode();
    channel->KORUHVPrepareNode("Chan000", NODE_CHANNEL, -1, -1, "", "", "");
    // The channel parameter carries a property so the handle propagation below can be shown not to
    // reach properties.
    auto *chParam = channelParam("V0Set", DATA_FLOAT, 0);
    auto *sysProp = new KORUHVNode();
    KORUHVNodeProperty *prop = property("Minval", 0.0f);
    chParam->addProperty(prop);
    channel->addParameter(chParam);
    board->addChildNode(channel);
    sys.addChildNode(board);
    sys.addParameter(sysProp);
    // Set at the root after the tree is built. The handle flows to children and parameters at
    // every depth, including the system's own parameters, but a KORUHVNodeProperty keeps -1.
    sys.setSysHandle(7);
    for (KORUHVNode *n : {&sys, board, channel, chParam, sysProp})
        EXPECT_EQ(n->getSysHandle(), 7);
    EXPECT_EQ(prop->getHandle(), -1);
}

TEST(NodeTree, BoardNameReachesTwoLevels)
{
    KORUHVNode board;
    board.KORUHVPrepareNode("Board03", NODE_BOARD, -1, -1, "", "", "");
    auto *bdParam = new KORUHVNode();
    auto *channel = new KORUHVNode();
    channel->KORUHVPrepareNode("Chan000", NODE_CHANNEL, -1, -1, "", "", "");
    auto *chParam = channelParam("V0Set", DATA_FLOAT, 0);
    channel->addParameter(chParam);
    board.addParameter(bdParam);
    board.addChildNode(channel);
    // The board name reaches the board itself, its parameters, its channels and the channels'
    // parameters.
    board.updateBdNameForAllChildren("left crate");
    for (KORUHVNode *n : {&board, bdParam, channel, chParam})
        EXPECT_EQ(n->getBdName(), "left crate");
}

TEST(Node, InitParamOnlyOnce)
{
    KORUHVNode n;
    // An empty string does not count as set. The first non-empty value sticks and later ones are
    // ignored.
    n.setInitParam("");
    n.setInitParam("10.0.0.2");
    n.setInitParam("10.0.0.3");
    EXPECT_EQ(n.getInitParam(), "10.0.0.2");
}

TEST(NodeTree, ConnectionLossInvalidatesChildrenOnly)
{
    KORUHVNode sys;
    sys.KORUHVPrepareNode("s", NODE_SYSTEM, 2, 0, "", "", "");
    auto *sysProp = new KORUHVNode();
    sysProp->KORUHVPrepareNode("Name", NODE_SYSTEM_PROPERTY, -1, -1, "", "", "");
    // A system property with a good value, to show that losing the connection leaves parameters
    // alone.
    sysProp->setNodeValue(good(QString("crate")));
    sys.addParameter(sysProp);
    auto *board = new KORUHVNode();
    board->KORUHVPrepareNode("Board00", NODE_BOARD, -1, -1, "", "", "");
    // A second system child with no children of its own.
    auto *empty = new KORUHVNode();
    sys.addChildNode(board);
    sys.addChildNode(empty);
    auto *ch0 = new KORUHVNode();
    auto *ch1 = new KORUHVNode();
    ch0->KORUHVPrepareNode("Chan000", NODE_CHANNEL, -1, -1, "", "", "");
    ch1->KORUHVPrepareNode("Chan001", NODE_CHANNEL, -1, -1, "", "", "");
    board->addChildNode(ch0);
    board->addChildNode(ch1);
    auto *chParam = channelParam("V0Set", DATA_FLOAT, 0);
    chParam->setNodeValue(good(12.5f));
    ch0->addParameter(chParam);
    // Good values on the children and grandchildren that the connection loss should mark.
    for (KORUHVNode *n : {board, empty, ch0, ch1})
        n->setNodeValue(good(QVariant(1)));

    // CONN_OK leaves every value as it is.
    sys.setConnectionStatus(CONN_OK);
    for (KORUHVNode *n : {board, empty, ch0, ch1})
        EXPECT_EQ(n->getNodeValue().KORUHVGetQuality(), QUALITY_GOOD);

    // CONN_KO marks every child and grandchild read-failed and keeps its value. Parameters of the
    // system and of channels keep their quality.
    sys.setConnectionStatus(CONN_KO);
    EXPECT_EQ(sys.getConnectionStatus(), CONN_KO);
    for (KORUHVNode *n : {board, empty, ch0, ch1}) {
        EXPECT_EQ(n->getNodeValue().KORUHVGetQuality(), QUALITY_READ_FAILED);
        EXPECT_EQ(n->getNodeValue().KORUHVGetValue(), QVariant(1)); /* value kept */
    }
    // Both channels carry one timestamp, so a single time is taken for the whole tree.
    EXPECT_EQ(ch0->getNodeValue().KORUHVGetTimestamp(), ch1->getNodeValue().KORUHVGetTimestamp());
    EXPECT_EQ(sysProp->getNodeValue().KORUHVGetQuality(), QUALITY_GOOD);
    EXPECT_EQ(chParam->getNodeValue().KORUHVGetQuality(), QUALITY_GOOD);
}

TEST(NodeTree, DeletionCascadesExceptFromGroupingNodes)
{
    // Reset here because CountedNode's counter outlives earlier tests.
    deletedNodes = 0;
    int deletedProperties = 0;
    auto *sys = new CountedNode();
    sys->KORUHVPrepareNode("s", NODE_SYSTEM, 2, 0, "", "", "");
    auto *board = new CountedNode();
    board->KORUHVPrepareNode("Board00", NODE_BOARD, -1, -1, "", "", "");
    auto *channel = new CountedNode();
    channel->KORUHVPrepareNode("Chan000", NODE_CHANNEL, -1, -1, "", "", "");
    auto *chParam = new CountedNode();
    chParam->KORUHVPrepareNode("V0Set", NODE_CHANNEL_PARAM, -1, -1, "", "", "");
    KORUHVNodeProperty *prop = property("Minval", 0.0f);
    // The lambda holds deletedProperties by reference; it fires only inside this test, while the
    // local is alive.
    QObject::connect(prop, &QObject::destroyed, [&] { ++deletedProperties; });
    chParam->addProperty(prop);
    channel->addParameter(chParam);
    board->addChildNode(channel);
    sys->addChildNode(board);

    /* The mirror sits in a custom view; the node in the system's table. */
    QTableWidget view(1, 1);
    // The mirror goes into a plain table and the node into a QCustomTableWidget, so the test can
    // check that deleting the node takes both cells out of their tables.
    view.setItem(0, 0, chParam->getMirrorNode());
    QCustomTableWidget table(1, 1);
    table.setItem(0, 0, chParam);

    // A default node is a group. Deleting it frees none of its children, and the channel
    // parameter's mirror stays in its view.
    auto *group = new KORUHVNode(); /* custom-view root */
    group->addChildNode(channel);
    delete group;
    EXPECT_EQ(deletedNodes, 0);
    EXPECT_EQ(view.item(0, 0), chParam->getMirrorNode());

    // Deleting the system frees the board, channel and channel parameter plus the system itself
    // (four CountedNodes), the one property and the mirror.
    delete sys;
    EXPECT_EQ(deletedNodes, 4);
    EXPECT_EQ(deletedProperties, 1);
    EXPECT_EQ(view.item(0, 0), nullptr);  /* mirror deleted and out of its table */
    EXPECT_EQ(table.item(0, 0), nullptr); /* node out of its table */
}

TEST(BoardInfo, ValuesByName)
{
    KORUHVNode board;
    // Serial 0x12345 exceeds unsigned short and comes back as 0x2345. The two firmware parts are
    // joined with a dot, giving 01.05.
    board.setBdChCount(24);
    board.setBdModel("A1535");
    board.setBdDescr("24 Ch 3.5KV");
    board.setBdSerNr(0x12345);
    board.setBdFwRelMax("01");
    board.setBdFwRelMin("05");
    // The lookup reads from the board passed in, not from the node it is called on, which holds no
    // board data.
    KORUHVNode other;
    // Each name maps to one board field with the type shown. Names are case-sensitive, so chcount
    // gives an invalid value, still with good quality.
    const struct {
        const char *name;
        QVariant value;
    } cases[] = {
        {"ChCount", QVariant::fromValue<unsigned short>(24)},
        {"BdModel", QString("A1535")},
        {"BdDescr", QString("24 Ch 3.5KV")},
        {"SerNum", QVariant::fromValue<unsigned short>(0x2345)},
        {"FmwRel", QString("01.05")},
        {"chcount", QVariant()},
    };
    for (const auto &c : cases) {
        const KORUHVNodeValue v = other.KORUHVGetBoardInfoValue(&board, c.name);
        EXPECT_EQ(v.KORUHVGetValue(), c.value) << c.name;
        // The type is compared too, so an int of the same number would not match a ushort result.
        EXPECT_EQ(v.KORUHVGetValue().typeId(), c.value.typeId()) << c.name;
        EXPECT_EQ(v.KORUHVGetQuality(), QUALITY_GOOD) << c.name;
    }
    // A null board gives an invalid value with quality read-failed.
    const KORUHVNodeValue none = other.KORUHVGetBoardInfoValue(nullptr, "BdModel");
    EXPECT_FALSE(none.KORUHVGetValue().isValid());
    EXPECT_EQ(none.KORUHVGetQuality(), QUALITY_READ_FAILED);
}

// One expected cell text for a channel parameter, given its data and wrapper type, unit and
// decimals.
struct CellCase {
    nodeDataType dataType;
    unsigned wrapperType;
    QVariant value;
    QString unit;
    int decimals;
    QString text;
};

TEST(CellText, ByTypeWithUnit)
{
    // Floats round to the set decimals, then add a space and the unit: 12.3456 with 2 decimals and
    // V gives 12.35 V, and an empty unit leaves the trailing space. A binary word shows as eight
    // uppercase hex digits after the unit, so 255 becomes a space followed by 000000FF.
    const CellCase cases[] = {
        {DATA_FLOAT, 0, QVariant(12.3456f), "V", 2, "12.35 V"},
        {DATA_FLOAT, 0, QVariant(12.3456f), "", 2, "12.35 "},
        {DATA_FLOAT, 0, QVariant(1234567.0), "uA", 0, "1234567 uA"},
        {DATA_FLOAT, 0, QVariant(-0.5f), " V", 3, "-0.500  V"},
        {DATA_INT32, WRAPPER_TYPE_BINARY, QVariant(255), "", 2, " 000000FF"},
        {DATA_INT32, WRAPPER_TYPE_BINARY, QVariant(int(0x80000001)), "mask", 2, "mask 80000001"},
        {DATA_INT32, WRAPPER_TYPE_CHSTATUS, QVariant(1 << 1), "", 2, "Up "},
        {DATA_INT32, WRAPPER_TYPE_BDSTATUS, QVariant(3), "", 2, "3 "},
        {DATA_STRING, WRAPPER_TYPE_STRING, QVariant(QString("left")), "", 2, "left "},
        {DATA_UINT16, 0, QVariant(7), "sec", 2, "7 sec"},
    };
    for (const auto &c : cases) {
        // A fresh parameter per case; the unique_ptr deletes it, and its mirror with it, at the
        // end of each iteration.
        std::unique_ptr<KORUHVNode> n(channelParam("P", c.dataType, c.wrapperType));
        n->setSystemType(2);
        n->setExpUnitShortForm(c.unit);
        n->setNodeDecimals(c.decimals);
        n->setNodeValue(good(c.value));
        EXPECT_EQ(n->text(), c.text) << c.text.toStdString();
        // The mirror shows the same text as its node.
        EXPECT_EQ(n->getMirrorNode()->text(), c.text);
        /* The quality does not change the text. */
        n->setNodeValue(good(c.value, QUALITY_WRITE_FAILED));
        EXPECT_EQ(n->text(), c.text);
    }
}

TEST(CellText, OnOffAndEnumFromProperties)
{
    // An on/off value shows the text of its Onstate or Offstate property. Both an unsigned 1 and a
    // bool false are accepted.
    std::unique_ptr<KORUHVNode> onoff(channelParam("Trip", DATA_ONOFF, WRAPPER_TYPE_ONOFF));
    onoff->addProperty(property("Onstate", QString("Enabled")));
    onoff->addProperty(property("Offstate", QString("Disabled")));
    onoff->setNodeValue(good(QVariant(1u)));
    EXPECT_EQ(onoff->text(), "Enabled ");
    onoff->setNodeValue(good(QVariant(false)));
    EXPECT_EQ(onoff->text(), "Disabled ");

    std::unique_ptr<KORUHVNode> en(channelParam("Mode", DATA_ENUM, WRAPPER_TYPE_ENUM));
    en->addProperty(property("Minval", 0.0f));
    en->addProperty(property("Maxval", 1.0f));
    // With Minval 0, the value 1.0 picks entry 1 of the list, Fast.
    en->addProperty(property("Enum", QVariantList{QString("Slow"), QString("Fast")}));
    en->setNodeValue(good(QVariant(1.0f)));
    EXPECT_EQ(en->text(), "Fast ");
}

TEST(CellText, OnlyChannelParametersHaveText)
{
    // Every kind except a channel parameter keeps an empty text, while its value, quality and
    // timestamp are stored unchanged.
    for (nodeType t :
         {NODE_SYSTEM, NODE_SYSTEM_PROPERTY, NODE_BOARD, NODE_BOARD_PARAM, NODE_CHANNEL, NODE_GROUP}) {
        KORUHVNode n;
        n.KORUHVPrepareNode("P", t, -1, -1, "", "", "");
        n.setDataType(DATA_FLOAT);
        const QDateTime at = QDateTime::currentDateTime().addSecs(-5);
        n.setNodeValue(KORUHVNodeValue(QVariant(3.5f), QUALITY_READ_FAILED, at));
        EXPECT_TRUE(n.text().isEmpty()) << t;
        EXPECT_EQ(n.getNodeValue().KORUHVGetValue(), QVariant(3.5f));
        EXPECT_EQ(n.getNodeValue().KORUHVGetQuality(), QUALITY_READ_FAILED);
        EXPECT_EQ(n.getNodeValue().KORUHVGetTimestamp(), at);
    }
}

TEST(CellText, NewUnitShowsAtOnce)
{
    // Without a unit the text ends in a space. Setting the unit redraws the text from the stored
    // value.
    std::unique_ptr<KORUHVNode> n(channelParam("I0Set", DATA_FLOAT, 0));
    n->setNodeValue(good(2.0f));
    EXPECT_EQ(n->text(), "2.00 ");
    n->setExpUnitShortForm("uA");
    EXPECT_EQ(n->text(), "2.00 uA");
}

class PowerSwitch : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Three rows with the switch in the middle one, so the only header it colours is row 1.
        table = std::make_unique<QCustomTableWidget>(3, 1);
        pw = channelParam("Pw", DATA_ONOFF, WRAPPER_TYPE_ONOFF);
        pw->addProperty(property("Onstate", QString("On")));
        pw->addProperty(property("Offstate", QString("Off")));
        pw->setExpUnitShortForm("");
        table->setItem(1, 0, pw);
    }
    void TearDown() override
    {
        // The item is taken back from the table before deletion, so the table never deletes a node
        // the fixture also deletes.
        table->takeItem(1, 0);
        delete pw;
    }

    std::unique_ptr<QCustomTableWidget> table;
    KORUHVNode *pw = nullptr;
};

TEST_F(PowerSwitch, OnIsGreenBoldWithGreenHeaderOffIsBlackNormal)
{
    // With the exact name Pw and value 1, the text is green and bold and the row header turns
    // green with white text. With value 0, the text is black and normal and the header turns grey.
    pw->setNodeValue(good(QVariant(1u)));
    EXPECT_EQ(pw->text(), "On ");
    EXPECT_EQ(pw->foreground().color(), QColor(53, 169, 18));
    EXPECT_EQ(pw->font().weight(), QFont::Bold);
    ASSERT_NE(table->verticalHeaderItem(1), nullptr);
    EXPECT_EQ(table->verticalHeaderItem(1)->background().color(), QColor(53, 169, 18));
    EXPECT_EQ(table->verticalHeaderItem(1)->foreground().color(), QColor(Qt::white));

    pw->setNodeValue(good(QVariant(0u)));
    EXPECT_EQ(pw->text(), "Off ");
    EXPECT_EQ(pw->foreground().color(), QColor(0, 0, 0));
    EXPECT_EQ(pw->font().weight(), QFont::Normal);
    EXPECT_EQ(table->verticalHeaderItem(1)->background().color(), QColor(128, 128, 128));
}

TEST_F(PowerSwitch, MirrorColouredInItsOwnTable)
{
    // The mirror sits in row 3 of a second custom table, and it is that table's header row 3 that
    // turns green.
    QCustomTableWidget view(4, 1);
    view.setItem(3, 0, pw->getMirrorNode());
    QFont italic;
    italic.setItalic(true);
    pw->setFont(italic); /* the mirror starts from the node's own cell font */
    pw->setNodeValue(good(QVariant(true)));
    EXPECT_EQ(pw->getMirrorNode()->text(), "On ");
    EXPECT_EQ(pw->getMirrorNode()->foreground().color(), QColor(53, 169, 18));
    EXPECT_TRUE(pw->getMirrorNode()->font().italic());
    EXPECT_EQ(pw->getMirrorNode()->font().weight(), QFont::Bold);
    ASSERT_NE(view.verticalHeaderItem(3), nullptr);
    EXPECT_EQ(view.verticalHeaderItem(3)->background().color(), QColor(53, 169, 18));
    // Taken back so the view does not delete the mirror, which belongs to the node.
    view.takeItem(3, 0);
}

TEST(PowerSwitchName, OtherCaseKeepsItsColours)
{
    QCustomTableWidget table(1, 1);
    // The name match is case-sensitive: PW gets no foreground role, and no header item is created.
    KORUHVNode *pw = channelParam("PW", DATA_ONOFF, WRAPPER_TYPE_ONOFF);
    table.setItem(0, 0, pw);
    pw->setNodeValue(good(QVariant(1u)));
    EXPECT_FALSE(pw->data(Qt::ForegroundRole).isValid());
    EXPECT_EQ(table.verticalHeaderItem(0), nullptr);
    table.takeItem(0, 0);
    delete pw;
}

TEST(PowerSwitchName, OutsideACustomTableNoHeaderChange)
{
    QTableWidget plain(1, 1);
    // In a plain QTableWidget the cell is still coloured, but no header item is made.
    KORUHVNode *pw = channelParam("Pw", DATA_ONOFF, WRAPPER_TYPE_ONOFF);
    plain.setItem(0, 0, pw);
    pw->setNodeValue(good(QVariant(1u)));
    EXPECT_EQ(pw->foreground().color(), QColor(53, 169, 18));
    EXPECT_EQ(plain.verticalHeaderItem(0), nullptr);
    plain.takeItem(0, 0);
    delete pw;
}

// Being the current cell is not being edited: without an editor open on
// it, the current cell shows every new value of its node, as its mirror in
// the custom view does.
TEST(CurrentCell, TheCurrentCellFollowsItsNode)
{
    // Two rows, a float and a text parameter; no editor is ever opened on the current cell.
    QCustomTableWidget table(2, 1);
    KORUHVNode *v0 = channelParam("V0Set", DATA_FLOAT, 0);
    KORUHVNode *name = channelParam("Name", DATA_STRING, WRAPPER_TYPE_STRING);
    table.setItem(0, 0, v0);
    table.setItem(1, 0, name);
    v0->setNodeValue(good(1.0f));
    // Making v0 current does not stop its updates.
    table.setCurrentItem(v0);
    v0->setNodeValue(good(2.0f));
    EXPECT_EQ(v0->text(), "2.00 ");
    EXPECT_EQ(v0->getMirrorNode()->text(), "2.00 "); /* the mirror is in no table */
    /* A failed read leaves no number to show. */
    v0->setNodeValue(good(3.0f, QUALITY_READ_FAILED));
    // A read failure empties both texts, while the value stays stored with its quality.
    EXPECT_EQ(v0->text(), "");
    EXPECT_EQ(v0->getNodeValue().KORUHVGetQuality(), QUALITY_READ_FAILED);
    EXPECT_EQ(v0->getMirrorNode()->text(), "");

    // The same holds for a text parameter made current.
    table.setCurrentItem(name);
    name->setNodeValue(good(QStringLiteral("HV")));
    EXPECT_EQ(name->text(), "HV ");

    // Both cells are taken back before the nodes are deleted.
    table.takeItem(0, 0);
    table.takeItem(1, 0);
    delete v0;
    delete name;
}

TEST(CurrentCell, TheCurrentMirrorFollowsItsNode)
{
    // Node and mirror each sit in their own custom table and are current there; both still show
    // the new value.
    QCustomTableWidget own(1, 1);
    QCustomTableWidget view(1, 1);
    KORUHVNode *v0 = channelParam("V0Set", DATA_FLOAT, 0);
    own.setItem(0, 0, v0);
    view.setItem(0, 0, v0->getMirrorNode());
    v0->setNodeValue(good(1.0f));
    view.setCurrentItem(v0->getMirrorNode());
    own.setCurrentItem(v0);
    v0->setNodeValue(good(5.0f));
    EXPECT_EQ(v0->text(), "5.00 ");
    EXPECT_EQ(v0->getMirrorNode()->text(), "5.00 ");
    view.takeItem(0, 0);
    own.takeItem(0, 0);
    delete v0;
}

TEST(CustomTable, HeaderColoursIgnoreRowsOutsideTheTable)
{
    QCustomTableWidget table(2, 1);
    // Rows 2 and -1 are out of range in a two-row table and create no header item.
    table.setVerticalHeaderColorToGreen(2);
    table.setVerticalHeaderColorToBase(-1);
    EXPECT_EQ(table.verticalHeaderItem(0), nullptr);
    EXPECT_EQ(table.verticalHeaderItem(1), nullptr);
    table.setVerticalHeaderItem(1, new QTableWidgetItem("ch1"));
    // On an existing header item only the brushes change; its text stays.
    table.setVerticalHeaderColorToGreen(1);
    EXPECT_EQ(table.verticalHeaderItem(1)->text(), "ch1");
    EXPECT_EQ(table.verticalHeaderItem(1)->background(), table.getGreenHeaderBrush());
    table.setVerticalHeaderColorToBase(1);
    EXPECT_EQ(table.verticalHeaderItem(1)->background(), table.getBaseHeaderBrush());
    // The base brush keeps the white text.
    EXPECT_EQ(table.verticalHeaderItem(1)->foreground().color(), QColor(Qt::white));
}

} // namespace
