/* Reading and writing parameters through the wrapper (the fake), and the
 * node's write-back of edited values and its subscriptions. */
#include "FakeWrapper.h"
#include "KORUHVNode.h"
#include "KORUHVUtils.h"
#include "model/AppGlobals.h"

#include "qt_gtest_print.h"

#include <gtest/gtest.h>

#include <climits>
#include <iterator>

namespace {

using fakehv::Raw;

/* One board in slot 2 with two channels; parameters added by the tests. */
class WrapperAccess : public ::testing::Test {
protected:
    // Each test starts from an empty fake holding one system with one board in slot 2 and two
    // channels, and stores its handle.
    void SetUp() override
    {
        fakehv::reset();
        fakehv::System sys;
        sys.addBoard(2, 2, "A1535", 77);
        handle = fakehv::addSystem(sys);
    }
    // Reset again so no system or call record leaks into the next test.
    void TearDown() override { fakehv::reset(); }

    // These are references into the fake's storage and stay valid until the next reset.
    fakehv::Board &board() { return fakehv::system(handle).crate[2]; }
    fakehv::Channel &channel(int ch) { return board().channels[ch]; }
    // Adds a board parameter with its wrapper type, raw value and the codes the fake returns on
    // get and set; 0 means success.
    void boardParam(const std::string &name, unsigned type, Raw value, int getCode = 0, int setCode = 0)
    {
        fakehv::Param p;
        p.type = type;
        p.value = value;
        p.getCode = getCode;
        p.setCode = setCode;
        board().params.emplace_back(name, p);
    }
    // Same as boardParam, but on channel 1, the channel every test reads and writes.
    void channelParam(const std::string &name, unsigned type, Raw value, int getCode = 0, int setCode = 0)
    {
        fakehv::Param p;
        p.type = type;
        p.value = value;
        p.getCode = getCode;
        p.setCode = setCode;
        channel(1).params.emplace_back(name, p);
    }
    // Same again for a property of the system itself.
    void sysProp(const std::string &name, unsigned type, Raw value, int getCode = 0, int setCode = 0)
    {
        fakehv::SysProp p;
        p.type = type;
        p.value = value;
        p.getCode = getCode;
        p.setCode = setCode;
        fakehv::system(handle).props.emplace_back(name, p);
    }
    // count counts the recorded calls of one wrapper function. last returns the latest one and
    // needs at least one recorded call.
    static size_t count(const char *function) { return fakehv::callsOf(function).size(); }
    static fakehv::Call last(const char *function) { return fakehv::callsOf(function).back(); }

    // Stays -1 until SetUp registers the system.
    int handle = -1;
};

// One read: wrapper type, raw cell, fake result code, and the expected variant type, value and
// quality.
struct ReadCase {
    unsigned type;
    Raw raw;
    int code;
    QMetaType::Type metaType;
    QVariant value;
    nodeValueQuality quality;
};

TEST_F(WrapperAccess, ReadBoardAndChannelParametersByType)
{
    // Type 0 reads a float, 1 an unsigned, and 2, 3, 4 and 6 a signed int, so 0xFFFFFFFF becomes
    // -1 and 0x80000000 becomes INT_MIN. A nonzero code from the wrapper gives Int 0 marked
    // read-failed, whatever the type.
    const ReadCase cases[] = {
        {0, Raw::f32(12.5f), 0, QMetaType::Float, QVariant(12.5f), QUALITY_GOOD},
        {1, Raw::u32(1), 0, QMetaType::UInt, QVariant(1u), QUALITY_GOOD},
        {2, Raw::u32(0x80000004u), 0, QMetaType::Int, QVariant(int(0x80000004u)), QUALITY_GOOD},
        {3, Raw::u32(0xFFFFFFFFu), 0, QMetaType::Int, QVariant(-1), QUALITY_GOOD},
        {4, Raw::u32(0x80000000u), 0, QMetaType::Int, QVariant(INT_MIN), QUALITY_GOOD},
        {6, Raw::u32(2), 0, QMetaType::Int, QVariant(2), QUALITY_GOOD},
        {0, Raw::f32(12.5f), 5, QMetaType::Int, QVariant(0), QUALITY_READ_FAILED},
        {4, Raw::u32(9), 4098, QMetaType::Int, QVariant(0), QUALITY_READ_FAILED},
    };
    int i = 0;
    for (const auto &c : cases) {
        // Distinct names P0, P1 and so on keep each case's parameter apart, since earlier ones
        // stay in the fake.
        const std::string name = "P" + std::to_string(i++);
        boardParam(name, c.type, c.raw, c.code);
        channelParam(name, c.type, c.raw, c.code);
        const QDateTime before = QDateTime::currentDateTime();
        const KORUHVNodeValue b =
            KORUHVUtils::KORUHVGetBoardParameterChanged(handle, 2, QString::fromStdString(name), c.type);
        const KORUHVNodeValue ch =
            KORUHVUtils::KORUHVGetChannelParameterChanged(handle, 2, QString::fromStdString(name), 1, c.type);
        for (const KORUHVNodeValue &v : {b, ch}) {
            EXPECT_EQ(v.KORUHVGetValue().typeId(), c.metaType) << name;
            EXPECT_EQ(v.KORUHVGetValue(), c.value) << name;
            EXPECT_EQ(v.KORUHVGetQuality(), c.quality) << name;
            EXPECT_GE(v.KORUHVGetTimestamp(), before);
        }
        // Board reads pass the slot as a one-element list. Channel reads pass the slot alone and
        // the channel index as the list.
        const fakehv::Call bc = last("KORUHV_GetBdParam");
        EXPECT_EQ(bc.name, name);
        EXPECT_EQ(bc.list, (std::vector<unsigned short>{2}));
        const fakehv::Call cc = last("KORUHV_GetChParam");
        EXPECT_EQ(cc.slot, 2);
        EXPECT_EQ(cc.list, (std::vector<unsigned short>{1}));
    }
}

TEST_F(WrapperAccess, TypesThatAreNotReadNeverReachTheWrapper)
{
    // Types 5, 7 and 100 are never read. Board reads report not-supported, while channel reads and
    // system properties (types 7, 9 and 102) report read-failed, and no wrapper call is made at
    // all.
    for (unsigned type : {5u, 7u, 100u}) {
        // A text parameter that is not read stays an empty text: never a 0
        // the device did not give.
        const QVariant unread = type == 5u ? QVariant(QString()) : QVariant(0);
        const KORUHVNodeValue b = KORUHVUtils::KORUHVGetBoardParameterChanged(handle, 2, "Label", type);
        EXPECT_EQ(b.KORUHVGetValue(), unread) << type;
        EXPECT_EQ(b.KORUHVGetValue().typeId(), unread.typeId()) << type;
        EXPECT_EQ(b.KORUHVGetQuality(), QUALITY_NOT_SUPPORTED) << type;
        const KORUHVNodeValue ch = KORUHVUtils::KORUHVGetChannelParameterChanged(handle, 2, "Label", 1, type);
        EXPECT_EQ(ch.KORUHVGetValue(), unread) << type;
        EXPECT_EQ(ch.KORUHVGetValue().typeId(), unread.typeId()) << type;
        EXPECT_EQ(ch.KORUHVGetQuality(), QUALITY_READ_FAILED) << type;
        const KORUHVNodeValue s = KORUHVUtils::KORUHVGetSystemPropertyChanged(handle, "Label", type + 2);
        EXPECT_EQ(s.KORUHVGetQuality(), QUALITY_READ_FAILED) << type;
    }
    EXPECT_TRUE(fakehv::calls().empty());
}

TEST_F(WrapperAccess, ChannelNameIsReadThroughItsOwnCall)
{
    // The fake's channel name differs from the float of the name parameter, so the two read paths
    // give different results.
    channel(1).name = "left-arm";
    channelParam("name", 0, Raw::f32(1.0f));
    // Name in exactly this case is read through KORUHV_GetChName for both wrapper types tried,
    // never through KORUHV_GetChParam.
    for (unsigned type : {0u, 5u}) {
        const KORUHVNodeValue v = KORUHVUtils::KORUHVGetChannelParameterChanged(handle, 2, "Name", 1, type);
        EXPECT_EQ(v.KORUHVGetValue(), QVariant(QString("left-arm")));
        EXPECT_EQ(v.KORUHVGetQuality(), QUALITY_GOOD);
    }
    EXPECT_EQ(count("KORUHV_GetChName"), 2u);
    EXPECT_EQ(last("KORUHV_GetChName").list, (std::vector<unsigned short>{1}));
    EXPECT_EQ(count("KORUHV_GetChParam"), 0u);

    /* Another letter case is an ordinary parameter. */
    const KORUHVNodeValue lower = KORUHVUtils::KORUHVGetChannelParameterChanged(handle, 2, "name", 1, 0);
    EXPECT_EQ(lower.KORUHVGetValue(), QVariant(1.0f));
    EXPECT_EQ(count("KORUHV_GetChParam"), 1u);

    // A nonzero name code gives an empty QString, not Int 0, marked read-failed.
    channel(1).nameCode = 3;
    const KORUHVNodeValue failed = KORUHVUtils::KORUHVGetChannelParameterChanged(handle, 2, "Name", 1, 5);
    EXPECT_EQ(failed.KORUHVGetValue().typeId(), QMetaType::QString);
    EXPECT_TRUE(failed.KORUHVGetValue().toString().isEmpty());
    EXPECT_EQ(failed.KORUHVGetQuality(), QUALITY_READ_FAILED);
}

TEST_F(WrapperAccess, ReadSystemPropertiesByType)
{
    Raw wide; /* a backend storing a 64-bit integer: only the start counts */
    wide.bytes = {0x34, 0x12, 0x78, 0x56, 0xAA, 0xBB, 0xCC, 0xDD};
    // Type 0 is text, 1 float, 2 unsigned short, 3 unsigned, 4 and 6 short, and 5 int. Narrow
    // types take the leading little-endian bytes of the wider cell: 0x34, 0x12 give 0x1234, and
    // the first four bytes give 0x56781234. Any nonzero code gives Int 0, read-failed.
    const ReadCase cases[] = {
        {0, Raw::text("HX4400 crate"), 0, QMetaType::QString, QVariant(QString("HX4400 crate")),
         QUALITY_GOOD},
        {1, Raw::f32(0.25f), 0, QMetaType::Float, QVariant(0.25f), QUALITY_GOOD},
        {2, wide, 0, QMetaType::UShort, QVariant::fromValue<unsigned short>(0x1234), QUALITY_GOOD},
        {3, Raw::u32(0xFFFFFFFFu), 0, QMetaType::UInt, QVariant(0xFFFFFFFFu), QUALITY_GOOD},
        {4, Raw::i16(-2), 0, QMetaType::Short, QVariant::fromValue<short>(-2), QUALITY_GOOD},
        {5, wide, 0, QMetaType::Int, QVariant(0x56781234), QUALITY_GOOD},
        {6, Raw::i16(1), 0, QMetaType::Short, QVariant::fromValue<short>(1), QUALITY_GOOD},
        {0, Raw::text("x"), 9, QMetaType::Int, QVariant(0), QUALITY_READ_FAILED},
        {1, Raw::f32(1.0f), 4098, QMetaType::Int, QVariant(0), QUALITY_READ_FAILED},
    };
    int i = 0;
    for (const auto &c : cases) {
        const std::string name = "S" + std::to_string(i++);
        sysProp(name, c.type, c.raw, c.code);
        const KORUHVNodeValue v =
            KORUHVUtils::KORUHVGetSystemPropertyChanged(handle, QString::fromStdString(name), c.type);
        EXPECT_EQ(v.KORUHVGetValue().typeId(), c.metaType) << name;
        EXPECT_EQ(v.KORUHVGetValue(), c.value) << name;
        EXPECT_EQ(v.KORUHVGetQuality(), c.quality) << name;
    }
    // One KORUHV_GetSysProp call per case, failed reads included.
    EXPECT_EQ(count("KORUHV_GetSysProp"), std::size(cases));
}

TEST_F(WrapperAccess, LatinOneTextsBothWays)
{
    // The byte 0xFC read as text becomes the character U+00FC, and that character is written back
    // as the single byte 0xFC.
    sysProp("Owner", 0, Raw::text("M\xfcller"));
    EXPECT_EQ(KORUHVUtils::KORUHVGetSystemPropertyChanged(handle, "Owner", 0).KORUHVGetValue().toString(),
              QString("M") + QChar(0xFC) + "ller");
    EXPECT_EQ(
        KORUHVUtils::KORUHVSetSystemPropertyChanged(handle, "Owner", 0, QString("Gr") + QChar(0xFC) + "n"),
        0);
    EXPECT_EQ(last("KORUHV_SetSysProp").value.asText(), "Gr\xfcn");
}

/* ---- writes ---- */

struct ChannelWriteCase {
    unsigned type;
    QVariant value;
    int code;          /* expected result */
    uint32_t sentBits; /* the cell handed to the wrapper, when written */
};

TEST_F(WrapperAccess, WriteChannelParameterCells)
{
    // Type 1 takes a bool or the text 1. Type 4 keeps bit 31 of 0x80000000 and takes both
    // 4294967295 and -1 as all 32 bits set. Type 6 takes 3.0 or 2.0 as whole numbers. Type 3 trims
    // spaces, so " 12 " sends 12.
    const ChannelWriteCase cases[] = {
        {1, QVariant(true), 0, 1u},
        {1, QVariant(QString("1")), 0, 1u},
        {2, QVariant(7), 0, 7u},
        {4, QVariant(0x80000000u), 0, 0x80000000u}, /* bit 31 kept */
        {4, QVariant(QString("4294967295")), 0, 0xFFFFFFFFu},
        {4, QVariant(-1), 0, 0xFFFFFFFFu},
        {6, QVariant(3.0f), 0, 3u},
        {6, QVariant(QString("2.0")), 0, 2u},
        {3, QVariant(QString(" 12 ")), 0, 12u},
    };
    int i = 0;
    for (const auto &c : cases) {
        const std::string name = "W" + std::to_string(i++);
        // A fresh parameter per case, named W0, W1 and so on, so the fake records each write
        // separately.
        channelParam(name, c.type, Raw::u32(0));
        QVariant v = c.value;
        EXPECT_EQ(KORUHVUtils::KORUHVSetChannelParameterChanged(handle, 2, QString::fromStdString(name), 1,
                                                                c.type, &v),
                  c.code)
            << name;
        const fakehv::Call call = last("KORUHV_SetChParam");
        EXPECT_EQ(call.name, name);
        EXPECT_EQ(call.slot, 2);
        EXPECT_EQ(call.list, (std::vector<unsigned short>{1}));
        EXPECT_EQ(call.value.asU32(), c.sentBits) << name;
        EXPECT_EQ(v, c.value) << name; /* only numeric parameters replace the variant */
    }
}

TEST_F(WrapperAccess, WriteNumericChannelParameterKeepsTheFloatSent)
{
    channelParam("V0Set", 0, Raw::f32(0.0f));
    // A type-0 write parses the text as a float, sends 12.5 and replaces the caller's variant with
    // that float.
    QVariant v(QString("12.5"));
    EXPECT_EQ(KORUHVUtils::KORUHVSetChannelParameterChanged(handle, 2, "V0Set", 1, 0, &v), 0);
    EXPECT_FLOAT_EQ(last("KORUHV_SetChParam").value.asF32(), 12.5f);
    EXPECT_EQ(v.typeId(), QMetaType::Float);
    EXPECT_EQ(v, QVariant(12.5f));

    /* Also when the wrapper refuses it. */
    channel(1).find("V0Set")->setCode = 5;
    // Even when refused with code 5, the double 0.1 comes back as the float sent, 0.1f, and the
    // code is returned unchanged.
    QVariant d(0.1);
    EXPECT_EQ(KORUHVUtils::KORUHVSetChannelParameterChanged(handle, 2, "V0Set", 1, 0, &d), 5);
    EXPECT_EQ(d.typeId(), QMetaType::Float);
    EXPECT_EQ(d, QVariant(0.1f));
}

TEST_F(WrapperAccess, WriteChannelNameAndUnwrittenTypes)
{
    // Name goes to KORUHV_SetChName with the channel in the list. It changes the fake's name and
    // leaves the variant as given.
    QVariant name(QString("beam-left"));
    EXPECT_EQ(KORUHVUtils::KORUHVSetChannelParameterChanged(handle, 2, "Name", 1, 0, &name), 0);
    EXPECT_EQ(last("KORUHV_SetChName").name, "beam-left");
    EXPECT_EQ(last("KORUHV_SetChName").list, (std::vector<unsigned short>{1}));
    EXPECT_EQ(channel(1).name, "beam-left");
    EXPECT_EQ(name, QVariant(QString("beam-left")));
    EXPECT_EQ(count("KORUHV_SetChParam"), 0u);

    // The wrapper carries 11 characters: a longer name is refused whole,
    // never cut into another name than the one asked for.
    fakehv::clearCalls();
    // Eleven characters are written. Twenty are refused with KORUHV_MODEL_BAD_VALUE before any
    // call, so the call count stays at one and the name is unchanged.
    QVariant longest(QString("abcdefghijk"));
    EXPECT_EQ(KORUHVUtils::KORUHVSetChannelParameterChanged(handle, 2, "Name", 1, 0, &longest), 0);
    EXPECT_EQ(channel(1).name, "abcdefghijk");
    QVariant tooLong(QString("abcdefghijklmnopqrst"));
    EXPECT_EQ(KORUHVUtils::KORUHVSetChannelParameterChanged(handle, 2, "Name", 1, 0, &tooLong),
              KORUHV_MODEL_BAD_VALUE);
    EXPECT_EQ(count("KORUHV_SetChName"), 1u);
    EXPECT_EQ(channel(1).name, "abcdefghijk");

    fakehv::clearCalls();
    // Types 5, 7 and 42 on channels, and 7, 9 and 44 on boards and system properties, return
    // KORUHV_MODEL_NOT_WRITTEN without a call.
    for (unsigned type : {5u, 7u, 42u}) {
        QVariant v(QString("x"));
        EXPECT_EQ(KORUHVUtils::KORUHVSetChannelParameterChanged(handle, 2, "Label", 1, type, &v),
                  KORUHV_MODEL_NOT_WRITTEN);
        EXPECT_EQ(KORUHVUtils::KORUHVSetBoardParameterChanged(handle, 2, "Label", type + 2, QString("x")),
                  KORUHV_MODEL_NOT_WRITTEN);
        EXPECT_EQ(KORUHVUtils::KORUHVSetSystemPropertyChanged(handle, "Label", type + 2, QString("x")),
                  KORUHV_MODEL_NOT_WRITTEN);
    }
    EXPECT_TRUE(fakehv::calls().empty());
}

/* A value that does not convert is refused, never sent as 0. */
TEST_F(WrapperAccess, BadValuesAreRefusedBeforeAnyCall)
{
    // Each case fails to convert for its type: text, an empty string, NaN, a float beyond range, a
    // comma decimal or an invalid variant for a float; On or -1 for type 1; values beyond 32 bits;
    // a fractional or word value for type 6; a list; and the non-numeric FFZZ.
    const struct {
        unsigned type;
        QVariant value;
    } cases[] = {
        {0, QString("abc")},
        {0, QString("")},
        {0, QString("nan")},
        {0, QString("1e39")},
        {0, QString("12,5")},
        {0, QVariant()},
        {1, QString("On")},
        {1, QVariant(-1)},
        {2, QString("abc")},
        {4, QString("4294967296")},
        {4, QVariant(qlonglong(-2147483649LL))},
        {6, QString("1.5")},
        {6, QString("Fast")},
        {3, QVariant(QVariantList{1})},
        {4, QString("FFZZ")},
    };
    // Channel and board writes are both refused with KORUHV_MODEL_BAD_VALUE, and the caller's
    // variant stays untouched.
    for (const auto &c : cases) {
        channelParam("X", c.type, Raw::u32(0));
        boardParam("X", c.type, Raw::u32(0));
        QVariant v = c.value;
        EXPECT_EQ(KORUHVUtils::KORUHVSetChannelParameterChanged(handle, 2, "X", 1, c.type, &v),
                  KORUHV_MODEL_BAD_VALUE)
            << c.type << " " << c.value.toString().toStdString();
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(KORUHVUtils::KORUHVSetBoardParameterChanged(handle, 2, "X", c.type, c.value),
                  KORUHV_MODEL_BAD_VALUE);
        // The X parameters are cleared each round so the next case adds one fresh parameter of its
        // own type.
        channel(1).params.clear();
        board().params.clear();
    }
    // No case reached the wrapper.
    EXPECT_TRUE(fakehv::calls().empty());
}

TEST_F(WrapperAccess, WriteBoardParameters)
{
    boardParam("HVMax", 0, Raw::f32(0.0f));
    boardParam("Label", 5, Raw::text(""));
    boardParam("Mask", 4, Raw::u32(0));
    const QVariant value(QString("12.5"));
    // The text 12.5 is sent as a float to slot 2, a label goes as text, and 2147483648 goes as the
    // 32-bit mask 0x80000000.
    EXPECT_EQ(KORUHVUtils::KORUHVSetBoardParameterChanged(handle, 2, "HVMax", 0, value), 0);
    EXPECT_FLOAT_EQ(last("KORUHV_SetBdParam").value.asF32(), 12.5f);
    EXPECT_EQ(last("KORUHV_SetBdParam").list, (std::vector<unsigned short>{2}));
    EXPECT_EQ(KORUHVUtils::KORUHVSetBoardParameterChanged(handle, 2, "Label", 5, QString("upper row")), 0);
    EXPECT_EQ(last("KORUHV_SetBdParam").value.asText(), "upper row");
    EXPECT_EQ(KORUHVUtils::KORUHVSetBoardParameterChanged(handle, 2, "Mask", 4, QString("2147483648")), 0);
    EXPECT_EQ(last("KORUHV_SetBdParam").value.asU32(), 0x80000000u);
    /* A character Latin-1 cannot carry would reach the device as '?'. */
    EXPECT_EQ(
        KORUHVUtils::KORUHVSetBoardParameterChanged(handle, 2, "Label", 5, QString::fromUtf8("\xe2\x82\xac")),
        KORUHV_MODEL_BAD_VALUE);
    // A nonzero set code from the wrapper, here 12, is returned as it is.
    board().find("HVMax")->setCode = 12;
    EXPECT_EQ(KORUHVUtils::KORUHVSetBoardParameterChanged(handle, 2, "HVMax", 0, 3.0f), 12);
}

// One system write: type, value, expected code and, on success, the raw bytes sent.
struct SysWriteCase {
    unsigned type;
    QVariant value;
    int code;
    Raw sent;
};

TEST_F(WrapperAccess, WriteSystemProperties)
{
    // Type 2 takes 0 to 65535 and refuses 65536 and -1. Type 3 refuses -1. Type 4 sends -1 as
    // 0xFFFF but refuses 32768. Type 5 sends a 32-bit int, and type 6 sends a bool as the u16 1.
    // Type 0 text takes 79 characters and refuses 80.
    const SysWriteCase cases[] = {
        {1, QVariant(QString("0.5")), 0, Raw::f32(0.5f)},
        {2, QVariant(65535), 0, Raw::u16(0xFFFF)},
        {2, QVariant(65536), KORUHV_MODEL_BAD_VALUE, {}}, /* would be sent as 0 */
        {2, QVariant(-1), KORUHV_MODEL_BAD_VALUE, {}},
        {3, QVariant(QString("4294967295")), 0, Raw::u32(0xFFFFFFFFu)},
        {3, QVariant(-1), KORUHV_MODEL_BAD_VALUE, {}},
        {4, QVariant(-1), 0, Raw::u16(0xFFFF)},
        {4, QVariant(32768), KORUHV_MODEL_BAD_VALUE, {}},
        {5, QVariant(65536), 0, Raw::i32(65536)},
        {5, QVariant(QString("x")), KORUHV_MODEL_BAD_VALUE, {}},
        {6, QVariant(true), 0, Raw::u16(1)},
        {0, QVariant(QString(79, 'a')), 0, Raw::text(std::string(79, 'a'))},
        {0, QVariant(QString(80, 'a')), KORUHV_MODEL_BAD_VALUE, {}}, /* refused, not cut */
    };
    int i = 0;
    for (const auto &c : cases) {
        const std::string name = "S" + std::to_string(i++);
        sysProp(name, c.type, Raw::u32(0));
        // Cleared after adding the property, so the count below sees only this case's write.
        fakehv::clearCalls();
        EXPECT_EQ(KORUHVUtils::KORUHVSetSystemPropertyChanged(handle, QString::fromStdString(name), c.type,
                                                              c.value),
                  c.code)
            << name;
        // A refused value makes no call at all. An accepted one makes exactly one, with the
        // expected bytes.
        if (c.code == 0) {
            ASSERT_EQ(count("KORUHV_SetSysProp"), 1u);
            EXPECT_EQ(last("KORUHV_SetSysProp").value.bytes, c.sent.bytes) << name;
        } else {
            EXPECT_EQ(count("KORUHV_SetSysProp"), 0u) << name;
        }
    }
    // S0 was written successfully above; a set code of 33 now comes back as the result.
    fakehv::system(handle).findProp("S0")->setCode = 33;
    EXPECT_EQ(KORUHVUtils::KORUHVSetSystemPropertyChanged(handle, "S0", 1, 1.0f), 33);
}

/* ---- the node's write-back of an edited value ---- */

class EditedValue : public WrapperAccess {
protected:
    // Adds V0Set as a float on channel 1 and prepares a node to write it in slot 2, channel 1,
    // with unit V and a good value of 1.0 stamped a minute ago. Calls are cleared so each test
    // sees only its own.
    void SetUp() override
    {
        WrapperAccess::SetUp();
        channelParam("V0Set", 0, Raw::f32(1.0f));
        node.KORUHVPrepareNode("V0Set", NODE_CHANNEL_PARAM, 2, -1, "", "", "");
        node.setDataType(DATA_FLOAT);
        node.setAccessRights(ACCESS_READ_WRITE);
        node.setParWrapperType(0);
        node.setSysHandle(handle);
        node.setBdSlotNr(2);
        node.setChIdx(1);
        node.setExpUnitShortForm("V");
        node.setNodeValue(KORUHVNodeValue(QVariant(1.0f), QUALITY_GOOD, old));
        fakehv::clearCalls();
    }

    // Declared before node, so it is initialised first; SetUp uses it for the node's starting
    // timestamp.
    const QDateTime old = QDateTime::currentDateTime().addSecs(-60);
    KORUHVNode node;
};

TEST_F(EditedValue, SuccessStoresTheFloatSent)
{
    const QDateTime before = QDateTime::currentDateTime();
    // Writing 12.25 returns 0 and stores the float sent as a good value with a new timestamp, and
    // the text follows.
    EXPECT_EQ(node.setNodeEditedValue(QString("12.25")), 0);
    const KORUHVNodeValue v = node.getNodeValue();
    EXPECT_EQ(v.KORUHVGetValue().typeId(), QMetaType::Float);
    EXPECT_EQ(v.KORUHVGetValue(), QVariant(12.25f));
    EXPECT_EQ(v.KORUHVGetQuality(), QUALITY_GOOD);
    EXPECT_GE(v.KORUHVGetTimestamp(), before);
    EXPECT_EQ(node.text(), "12.25 V");
    EXPECT_FLOAT_EQ(last("KORUHV_SetChParam").value.asF32(), 12.25f);
}

TEST_F(EditedValue, RefusedWriteKeepsTheOldValueMarked)
{
    // The wrapper refuses with code 5. The node returns 5 and keeps its value and timestamp,
    // marking only the quality.
    channel(1).find("V0Set")->setCode = 5;
    EXPECT_EQ(node.setNodeEditedValue(QString("12.25")), 5);
    const KORUHVNodeValue v = node.getNodeValue();
    EXPECT_EQ(v.KORUHVGetValue(), QVariant(1.0f));
    EXPECT_EQ(v.KORUHVGetQuality(), QUALITY_WRITE_FAILED);
    EXPECT_EQ(v.KORUHVGetTimestamp(), old);
    EXPECT_EQ(node.text(), "1.00 V");
}

TEST_F(EditedValue, UnparsableValueIsNotWrittenAndMarked)
{
    // 1.2.3, inf and abc return KORUHV_MODEL_BAD_VALUE without any wrapper call, and the kept
    // value is marked as a failed write.
    for (const char *text : {"abc", "1.2.3", "inf"}) {
        EXPECT_EQ(node.setNodeEditedValue(QString(text)), KORUHV_MODEL_BAD_VALUE) << text;
        EXPECT_EQ(node.getNodeValue().KORUHVGetValue(), QVariant(1.0f));
        EXPECT_EQ(node.getNodeValue().KORUHVGetQuality(), QUALITY_WRITE_FAILED);
        EXPECT_EQ(node.text(), "1.00 V");
    }
    EXPECT_TRUE(fakehv::calls().empty());
}

TEST_F(EditedValue, EmptyTextWritesNothingAndKeepsTheQuality)
{
    // With typed text standing in the cell, an empty string or an invalid variant returns -1,
    // writes nothing, keeps the quality and puts back the current value's text.
    node.setText("typed");
    EXPECT_EQ(node.setNodeEditedValue(QString()), -1);
    EXPECT_EQ(node.setNodeEditedValue(QVariant()), -1);
    EXPECT_EQ(node.getNodeValue().KORUHVGetQuality(), QUALITY_GOOD);
    EXPECT_EQ(node.text(), "1.00 V"); /* shows the current value again */
    EXPECT_TRUE(fakehv::calls().empty());
}

TEST_F(EditedValue, NodeKindsThatAreNotWritten)
{
    // None of these kinds is written: each returns -1 and marks its value as a failed write, with
    // no call.
    for (nodeType t : {NODE_CHANNEL, NODE_BOARD, NODE_SYSTEM, NODE_SYSTEM_PSEUDO_PARAM, NODE_GROUP}) {
        KORUHVNode n;
        n.KORUHVPrepareNode("V0Set", t, -1, -1, "", "", "");
        n.setSysHandle(handle);
        EXPECT_EQ(n.setNodeEditedValue(QString("3")), -1) << t;
        EXPECT_EQ(n.getNodeValue().KORUHVGetQuality(), QUALITY_WRITE_FAILED) << t;
    }
    EXPECT_TRUE(fakehv::calls().empty());
}

TEST_F(EditedValue, BoardParameterAndSystemProperty)
{
    // A board parameter of wrapper type 1 writes through KORUHV_SetBdParam and stores the unsigned
    // value.
    boardParam("BdIlk", 1, Raw::u32(0));
    KORUHVNode bd;
    bd.KORUHVPrepareNode("BdIlk", NODE_BOARD_PARAM, 2, -1, "", "", "");
    bd.setParWrapperType(1);
    bd.setSysHandle(handle);
    bd.setBdSlotNr(2);
    EXPECT_EQ(bd.setNodeEditedValue(QVariant(1u)), 0);
    EXPECT_EQ(bd.getNodeValue().KORUHVGetValue(), QVariant(1u));
    EXPECT_EQ(last("KORUHV_SetBdParam").value.asU32(), 1u);

    // With set code 9 on the system property, the node returns 9, keeps its old unsigned short and
    // marks the write failed.
    sysProp("HvFanSpeed", 2, Raw::u16(0), 0, 9);
    KORUHVNode sp;
    sp.KORUHVPrepareNode("HvFanSpeed", NODE_SYSTEM_PROPERTY, 2, -1, "", "", "");
    sp.setParWrapperType(2);
    sp.setSysHandle(handle);
    sp.setNodeValue(KORUHVNodeValue(QVariant::fromValue<unsigned short>(1), QUALITY_GOOD, old));
    EXPECT_EQ(sp.setNodeEditedValue(QVariant(2)), 9);
    EXPECT_EQ(sp.getNodeValue().KORUHVGetQuality(), QUALITY_WRITE_FAILED);
    EXPECT_EQ(sp.getNodeValue().KORUHVGetValue(), QVariant::fromValue<unsigned short>(1));
    EXPECT_EQ(last("KORUHV_SetSysProp").name, "HvFanSpeed");
}

/* ---- per-node subscriptions ---- */

TEST_F(WrapperAccess, SubscriptionOfOneNodeUsesTheEventServerPort)
{
    // Each kind subscribes and unsubscribes through its own function. Slot and channel are -1
    // where the kind has none.
    const struct {
        nodeType type;
        bool subscribe;
        const char *function;
        int slot;
        int channel;
    } cases[] = {
        {NODE_CHANNEL_PARAM, true, "KORUHV_SubscribeChannelParams", 2, 1},
        {NODE_CHANNEL_PARAM, false, "KORUHV_UnSubscribeChannelParams", 2, 1},
        {NODE_BOARD_PARAM, true, "KORUHV_SubscribeBoardParams", 2, -1},
        {NODE_BOARD_PARAM, false, "KORUHV_UnSubscribeBoardParams", 2, -1},
        {NODE_SYSTEM_PROPERTY, true, "KORUHV_SubscribeSystemParams", -1, -1},
        {NODE_SYSTEM_PROPERTY, false, "KORUHV_UnSubscribeSystemParams", -1, -1},
    };
    // The event server port starts at 4400, and every call below carries it.
    ASSERT_EQ(tcpPort.load(), 4400);
    for (const auto &c : cases) {
        KORUHVNode n;
        n.KORUHVPrepareNode("VMon", c.type, -1, -1, "", "", "");
        n.setSysHandle(handle);
        n.setBdSlotNr(2);
        n.setChIdx(1);
        fakehv::clearCalls();
        EXPECT_EQ(c.subscribe ? n.KORUHVSubscribeNode() : n.KORUHVUnSubscribeNode(), 0);
        // Exactly one call is made, with the node's name as the only item.
        ASSERT_EQ(fakehv::calls().size(), 1u);
        const fakehv::Call call = fakehv::calls().front();
        EXPECT_EQ(call.function, c.function);
        EXPECT_EQ(call.port, 4400);
        EXPECT_EQ(call.items, "VMon");
        EXPECT_EQ(call.count, 1u);
        EXPECT_EQ(call.slot, c.slot);
        EXPECT_EQ(call.channel, c.channel);
    }
    /* A port the server moved to above 32767 travels as the same 16 bits. */
    tcpPort = 40000;
    KORUHVNode high;
    high.KORUHVPrepareNode("VMon", NODE_BOARD_PARAM, -1, -1, "", "", "");
    high.setSysHandle(handle);
    fakehv::clearCalls();
    EXPECT_EQ(high.KORUHVSubscribeNode(), 0);
    // Read back as unsigned short so the 16 bits are compared against 40000.
    EXPECT_EQ(static_cast<unsigned short>(fakehv::calls().front().port), 40000);
    // Restored so later tests find the default port.
    tcpPort = 4400;

    // The fake's per-function code makes subscribing return 22, which
    // KORUHVSubscriptionForNode(true) passes on.
    fakehv::system(handle).codes["KORUHV_SubscribeChannelParams"] = 22;
    KORUHVNode ch;
    ch.KORUHVPrepareNode("VMon", NODE_CHANNEL_PARAM, -1, -1, "", "", "");
    ch.setSysHandle(handle);
    EXPECT_EQ(ch.KORUHVSubscriptionForNode(true), 22);

    fakehv::clearCalls();
    KORUHVNode channelNode;
    channelNode.KORUHVPrepareNode("Chan001", NODE_CHANNEL, -1, -1, "", "", "");
    // A channel node has no subscription, so it returns -1 and makes no call.
    EXPECT_EQ(channelNode.KORUHVSubscribeNode(), -1);
    EXPECT_TRUE(fakehv::calls().empty());
}

TEST(AppGlobals, MainWindowIsNullUntilRegistered)
{
    // Nothing is registered at the start.
    EXPECT_EQ(getMainWindow(), nullptr);
    // A minimal implementation that records the arguments of its one override.
    struct Window : MainWindowServices {
        void removeBoardFromGroups(int h, unsigned short s) override { last = {h, s}; }
        std::pair<int, unsigned short> last{-1, 0};
    } window;
    setMainWindow(&window);
    getMainWindow()->removeBoardFromGroups(3, 7);
    EXPECT_EQ(window.last, (std::pair<int, unsigned short>{3, 7}));
    // Cleared so the pointer to this local does not outlive it.
    setMainWindow(nullptr);
    EXPECT_EQ(getMainWindow(), nullptr);
}

} // namespace
