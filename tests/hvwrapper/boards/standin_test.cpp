// The register backends against the tests' own stand-in of the
// communication library (written from the documented register maps, not the
// simulators' models): writes the library does not perform are never
// reported as done, and every name a list gives is one the library takes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "KORUHVWrapper.h"
#include "api_access.h"
#include "boards/board_hooks.h"
#include "event_server.h"
#include "local_events_hooks.h"
#include "standin_devices.h"

namespace {

constexpr int kW38XX = 5, kBQ71XX = 9, kLinkUsb = 3, kLinkOptlink = 4;
constexpr int kBoard = 1, kUnit = 2;
constexpr uint32_t kBase = 0xee000000;

class StandinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(knobs.load()) << dlerror();
        knobs.reset();
        koruhv::BoardTiming t;
        t.pollMs = 100;
        t.calibrationMs = 1;
        koruhv::Board_SetTimingForTests(t);
        knobs.addBoard(kBoard, 1, 2, kBase);
        knobs.addUnit(kUnit, 0, 1);
    }
    void TearDown() override
    {
        for (int h : handles)
            KORUHV_DeinitSystem(h);
        koruhv::Board_SetTimingForTests(koruhv::BoardTiming{});
        EXPECT_EQ(knobs.openHandles(), 0);
        knobs.unload();
    }
    int open(int type, int link, const char *address)
    {
        int h = -1;
        EXPECT_EQ(korutest::initSystem(type, link, address, &h), 0) << address;
        if (h >= 0)
            handles.push_back(h);
        return h;
    }
    standin::Knobs knobs;
    std::vector<int> handles;
};

// Every board write either reaches its register or says why not: a
// parameter the library has no way to write is refused as not supported
// and told not sent, with no register access; a writable board parameter is
// written to its board register.
TEST_F(StandinTest, ABoardWriteNeverReportsDoneWithoutWriting)
{
    const int board = open(kW38XX, kLinkOptlink, "1_2_ee000000");
    const int unit = open(kBQ71XX, kLinkUsb, "0_1");
    ASSERT_GE(board, 0);
    ASSERT_GE(unit, 0);
    const struct {
        const char *what;
        int handle;
        const char *name;
        uint32_t reg; // where the write would go (0: nowhere)
        int code;     // 0: written
        int cause;
    } cases[] = {
        {"board command", board, "ClrAlarm", 0x2012, 6, KORUHV_WRITE_NOT_SENT},
        {"board read-only parameter", board, "BdTemp", 0x14, 2, KORUHV_WRITE_NOT_SENT},
        {"unit: no board parameters", unit, "VSet", 0, 6, KORUHV_WRITE_NOT_SENT},
        {"writable board parameter", board, "BdIlk", 0x10, 0, KORUHV_WRITE_NO_CAUSE},
    };
    const unsigned short slot0 = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int before = c.reg ? knobs.accesses(c.handle == board ? kBoard : kUnit, c.reg, 1) : 0;
        float v = 7.0f;
        int32_t word = 1;
        void *value = std::strcmp(c.name, "ClrAlarm") == 0 ? static_cast<void *>(&word) : &v;
        EXPECT_EQ(KORUHV_SetBdParam(c.handle, 1, &slot0, c.name, value), c.code);
        EXPECT_EQ(KORUHV_GetWriteFailure(), c.cause);
        const int writes = c.reg ? knobs.accesses(c.handle == board ? kBoard : kUnit, c.reg, 1) - before : 0;
        EXPECT_EQ(writes, c.code == 0 ? 1 : 0);
    }
    EXPECT_EQ(knobs.peek(kBoard, 0x10), 7);
    float back = 0;
    ASSERT_EQ(KORUHV_GetBdParam(board, 1, &slot0, "BdIlk", &back), 0);
    EXPECT_FLOAT_EQ(back, 7.0f);
    // The command itself still runs by its own call.
    EXPECT_EQ(KORUHV_ExecComm(board, "ClrAlarm"), 0);
    EXPECT_EQ(knobs.peek(kBoard, 0x2012), 1);
}

// A ten-character name fills its 10-byte slot without a NUL; the name as
// the list gives it reads and writes the parameter.
TEST_F(StandinTest, EveryListedNameIsTaken)
{
    const int board = open(kW38XX, kLinkOptlink, "1_2_ee000000");
    const int unit = open(kBQ71XX, kLinkUsb, "0_1");
    ASSERT_GE(board, 0);
    ASSERT_GE(unit, 0);
    knobs.poke(kBoard, 0x06 + 128, 321); // ABCDEFGHIJ of channel 0
    for (int h : {board, unit}) {
        char *names = nullptr;
        int count = 0;
        ASSERT_EQ(KORUHV_GetChParamInfo(h, 0, 0, &names, &count), 0);
        ASSERT_GT(count, 0);
        for (int i = 0; i < count; ++i) {
            const std::string name(names + 10 * i, strnlen(names + 10 * i, 10));
            SCOPED_TRACE(name);
            unsigned type = 99;
            EXPECT_EQ(KORUHV_GetChParamProp(h, 0, 0, name.c_str(), "Type", &type), 0);
            unsigned char value[4] = {};
            const unsigned short ch = 0;
            // The unit's channel 0 is in the high range: its "IMonL" has no value.
            const bool outsideRange = h == unit && name == "IMonL";
            EXPECT_EQ(KORUHV_GetChParam(h, 0, name.c_str(), 1, &ch, value), outsideRange ? 6 : 0);
            if (name == "ABCDEFGHIJ") {
                float f;
                std::memcpy(&f, value, 4);
                EXPECT_FLOAT_EQ(f, 321.0f);
            }
        }
        EXPECT_EQ(names[10 * count], '\0') << "the list ends in an empty slot";
        KORUHV_Free(names);
    }
}

// A command runs only by its own call, at its command register: written as
// a channel parameter, a system property or a board parameter it is refused
// unsent, with no register written at all (not the parameter's own register,
// where the value would be taken for done). "Mode" gives 2 for it as for any
// parameter that is not read-only; the command list names it.
TEST_F(StandinTest, ACommandIsNeverWrittenAsAValue)
{
    constexpr int kCmdBoard = 3;
    auto params = standin::testBoardParams();
    params.push_back({"ChKill", standin::kCommand | 4, 0x20, 0, 1, 1, 0, 0, false});
    knobs.add(kCmdBoard, 1, 2, 0, 0xdd000000, 0);
    for (const auto &[a, v] : standin::w38xxBoard(params, 2, "HV board"))
        knobs.poke(kCmdBoard, a, v);
    const int board = open(kW38XX, kLinkOptlink, "2_0_dd000000");
    const int unit = open(kBQ71XX, kLinkUsb, "0_1");
    ASSERT_GE(board, 0);
    ASSERT_GE(unit, 0);
    auto writes = [&] {
        int n = 0;
        for (uint32_t a : {0x20u + 128 * 2, 0x20u, 0x2020u, 0x12u, 0x2012u})
            n += knobs.accesses(kCmdBoard, a, 1);
        return n;
    };
    const unsigned short ch1 = 1, slot0 = 0;
    const struct {
        const char *what;
        std::function<int(void *)> write;
    } cases[] = {
        {"channel command", [&](void *v) { return KORUHV_SetChParam(board, 0, "ChKill", 1, &ch1, v); }},
        {"command as system property", [&](void *v) { return KORUHV_SetSysProp(board, "ClrAlarm", v); }},
        {"command as board parameter",
         [&](void *v) { return KORUHV_SetBdParam(board, 1, &slot0, "ClrAlarm", v); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int before = writes();
        int32_t one = 1;
        EXPECT_EQ(c.write(&one), 6);
        EXPECT_EQ(KORUHV_GetWriteFailure(), KORUHV_WRITE_NOT_SENT);
        EXPECT_EQ(writes(), before);
    }
    // Run by its own call, the command reaches its command register.
    EXPECT_EQ(KORUHV_ExecComm(board, "ChKill"), 0);
    EXPECT_EQ(knobs.peek(kCmdBoard, 0x2020), 1);

    unsigned short n = 0;
    char *list = nullptr;
    ASSERT_EQ(KORUHV_GetExecCommList(board, &n, &list), 0);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(list, "ClrAlarm");
    EXPECT_STREQ(list + std::strlen(list) + 1, "ChKill");
    KORUHV_Free(list);

    const struct {
        int handle;
        bool boardLevel;
        const char *name;
        int32_t mode;
    } modes[] = {
        {board, true, "ClrAlarm", 2}, {board, false, "ChKill", 2}, {board, true, "BdIlk", 2},
        {board, true, "BdTemp", 0},   {board, false, "VMon", 0},   {board, false, "VSet", 2},
        {unit, false, "VSet", 2},     {unit, false, "VMon", 0},
    };
    for (const auto &m : modes) {
        SCOPED_TRACE(m.name);
        int32_t mode = -1;
        const int rc = m.boardLevel ? KORUHV_GetBdParamProp(m.handle, 0, m.name, "Mode", &mode)
                                    : KORUHV_GetChParamProp(m.handle, 0, 0, m.name, "Mode", &mode);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(mode, m.mode);
    }
}

// One register whose reads fail hides its own value only: the board's
// other values keep coming with what the registers hold, and the stream
// goes on past the silence time (the subscriber ages that one value; the
// system stays connected). A W38XX board and a BQ71XX unit alike.
TEST_F(StandinTest, OneUnreadableRegisterHidesOnlyItsOwnValue)
{
    koruhv::BoardTiming t = koruhv::Board_Timing();
    t.silenceMs = 1000;
    koruhv::Board_SetTimingForTests(t);
    const int board = open(kW38XX, kLinkOptlink, "1_2_ee000000");
    const int unit = open(kBQ71XX, kLinkUsb, "0_1");
    ASSERT_GE(board, 0);
    ASSERT_GE(unit, 0);
    const struct {
        const char *what;
        int handle, id;
        uint32_t failing, shown; // "VMon" of channels 1 and 0
        float scale;             // raw units per volt
    } cases[] = {
        {"W38XX board", board, kBoard, 0x02 + 128 * 2, 0x02 + 128, 10.0f},
        {"BQ71XX unit", unit, kUnit, 0x1140, 0x1040, 10.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        korutest::EventServer server;
        char r[2] = {};
        ASSERT_EQ(KORUHV_SubscribeChannelParams(c.handle, server.apiPort(), 0, 0, "VMon", 1, r), 0);
        ASSERT_EQ(KORUHV_SubscribeChannelParams(c.handle, server.apiPort(), 0, 1, "VMon", 1, r), 0);
        const int fd = server.accept(korutest::kWait, nullptr);
        ASSERT_GE(fd, 0);
        knobs.failReads(c.id, c.failing, 1);
        koruhv::LocalEvents_SetReadWaitForTests(3000);
        for (const uint16_t raw : {1234, 2345}) {
            knobs.poke(c.id, c.shown, raw);
            const korutest::Batch b =
                korutest::EventServer::readUntil(fd, korutest::kWait, [&](const korutest::Batch &x) {
                    const EventRecord *v = korutest::find(x, "VMon", 0);
                    return v && v->value.FloatValue == raw / c.scale;
                });
            ASSERT_EQ(b.rc, 0) << "the readable value stopped with the unreadable one";
            EXPECT_EQ(korutest::find(b, "VMon", 1), nullptr);
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
        while (std::chrono::steady_clock::now() < until) {
            const korutest::Batch b = korutest::EventServer::read(fd);
            ASSERT_EQ(b.rc, 0) << "the stream of a device that answers ended";
            EXPECT_EQ(korutest::find(b, "VMon", 1), nullptr);
        }
        koruhv::LocalEvents_SetReadWaitForTests(0);
        knobs.failReads(c.id, c.failing, 0);
        KORUHV_UnSubscribeChannelParams(c.handle, server.apiPort(), 0, 0, "VMon", 1, r);
        KORUHV_UnSubscribeChannelParams(c.handle, server.apiPort(), 0, 1, "VMon", 1, r);
    }
}

// The unit's current range of every channel is read from its control word
// at open and followed through every word of it read, written or polled:
// only the monitor of the range a channel is in gives a value. A read of
// the other fails with 6 before any register is read and writes no cell; a
// subscription gets no record of it (never 0.0 in its place).
TEST_F(StandinTest, OnlyTheMonitorOfTheUnitsRangeIsHandedOut)
{
    // Before the open: channel 1 in the low range (and on), channel 0 high.
    knobs.poke(kUnit, 0x1134, 0x0005);
    for (const uint32_t monitor : {0x1044u, 0x1144u})
        knobs.poke(kUnit, monitor, 1234);
    const int unit = open(kBQ71XX, kLinkUsb, "0_1");
    ASSERT_GE(unit, 0);
    const auto rangeOf = [&](unsigned short ch, bool low) {
        const char *given = low ? "IMonL" : "IMonH";
        const char *other = low ? "IMonH" : "IMonL";
        float v = -1.0f;
        EXPECT_EQ(KORUHV_GetChParam(unit, 0, given, 1, &ch, &v), 0) << given << ch;
        EXPECT_FLOAT_EQ(v, low ? 1.234f : 12.34f) << given << ch;
        const int reads = knobs.accesses(kUnit, 0x1044 + 0x100u * ch, 0);
        float cell = -7.0f;
        EXPECT_EQ(KORUHV_GetChParam(unit, 0, other, 1, &ch, &cell), 6) << other << ch;
        EXPECT_EQ(cell, -7.0f) << other << ch;
        EXPECT_EQ(knobs.accesses(kUnit, 0x1044 + 0x100u * ch, 0), reads) << "a register was read";
    };
    const auto setRange = [&](unsigned short ch, int32_t low) {
        ASSERT_EQ(KORUHV_SetChParam(unit, 0, "IMRange", 1, &ch, &low), 0);
    };
    const auto readPw = [&](unsigned short ch) {
        int32_t pw = -1;
        ASSERT_EQ(KORUHV_GetChParam(unit, 0, "Pw", 1, &ch, &pw), 0);
    };
    const struct {
        const char *what;
        std::function<void()> change;
        bool low0, low1; // the ranges of channels 0 and 1 after it
    } cases[] = {
        {"read at open", [] {}, false, true},
        {"switched by the caller", [&] { setRange(0, 1); }, true, true},
        {"switched on the unit, seen in a read of its control word",
         [&] {
             knobs.poke(kUnit, 0x1134, 0x0001);
             readPw(1);
         },
         true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        rangeOf(0, c.low0);
        rangeOf(1, c.low1);
    }
    // A list with one channel outside the monitor's range is refused whole.
    const unsigned short both[2] = {0, 1};
    float cells[2] = {-1.0f, -2.0f};
    EXPECT_EQ(KORUHV_GetChParam(unit, 0, "IMonL", 2, both, cells), 6);
    EXPECT_EQ(cells[0], -1.0f);
    EXPECT_EQ(cells[1], -2.0f);

    // Events: a range switched on the unit is followed by the poll of the
    // control word, and only the monitor of the range is sent.
    korutest::EventServer server;
    char r[3] = {};
    ASSERT_EQ(KORUHV_SubscribeChannelParams(unit, server.apiPort(), 0, 1, "IMRange:IMonL:IMonH", 3, r), 0);
    const int fd = server.accept(korutest::kWait, nullptr);
    ASSERT_GE(fd, 0);
    for (const bool low : {false, true, false}) {
        SCOPED_TRACE(low ? "low range" : "high range");
        knobs.poke(kUnit, 0x1134, low ? 0x0004 : 0x0000);
        const char *given = low ? "IMonL" : "IMonH";
        const char *other = low ? "IMonH" : "IMonL";
        // The batch of the cycle the range changed in may still hold the other.
        const korutest::Batch b =
            korutest::EventServer::readUntil(fd, korutest::kWait, [&](const korutest::Batch &x) {
                const EventRecord *range = korutest::find(x, "IMRange", 1);
                return range && range->value.IntValue == (low ? 1 : 0) && korutest::find(x, given, 1);
            });
        ASSERT_EQ(b.rc, 0);
        EXPECT_EQ(b.records.size(), 2u);
        EXPECT_FLOAT_EQ(korutest::find(b, given, 1)->value.FloatValue, low ? 1.234f : 12.34f);
        EXPECT_EQ(korutest::find(b, other, 1), nullptr);
    }
    KORUHV_UnSubscribeChannelParams(unit, server.apiPort(), 0, 1, "IMRange:IMonL:IMonH", 3, r);
}

// Two rows that could name one board: each either opens a board of its
// own (its own event identification, its writes on its own registers) or
// is refused as already open. Boards at one number on two links, and J6280
// rows that differ by node alone.
TEST_F(StandinTest, ASecondRowNeverSharesTheFirstsStreamOrBoard)
{
    constexpr int kUsbTwin = 3, kJ6280Node0 = 4, kJ6280Node1 = 5;
    knobs.add(kUsbTwin, 0, 1, 2, kBase, 0); // USB link 1 node 2: the OPTLINK board's numbers
    for (const auto &[a, v] : standin::w38xxBoard(standin::testBoardParams(), 2, "USB board"))
        knobs.poke(kUsbTwin, a, v);
    for (const int id : {kJ6280Node0, kJ6280Node1}) {
        knobs.add(id, 2, 1, id == kJ6280Node0 ? 0 : 1, kBase, 0);
        for (const auto &[a, v] : standin::w38xxBoard(standin::testBoardParams(), 2, "J6280 board"))
            knobs.poke(id, a, v);
    }
    const struct {
        const char *what;
        int firstLink;
        const char *first;
        int secondLink;
        const char *second;
        int firstId, secondId; // the boards the rows name
    } cases[] = {
        {"one number on two links", kLinkOptlink, "1_2_ee000000", kLinkUsb, "1_2_ee000000", kBoard, kUsbTwin},
        {"J6280 rows that differ by node", 7, "1_0_ee000000", 7, "1_1_ee000000", kJ6280Node0, kJ6280Node1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int first = open(kW38XX, c.firstLink, c.first);
        ASSERT_GE(first, 0);
        int second = -1;
        const int rc = korutest::initSystem(kW38XX, c.secondLink, c.second, &second);
        if (rc != 0) {
            EXPECT_EQ(rc, KORUHV_ERR_ALREADY_OPEN) << "refused for another reason";
            KORUHV_DeinitSystem(first);
            handles.clear();
            continue;
        }
        handles.push_back(second);
        // Its writes reach its own board alone.
        const float before = knobs.peek(c.firstId, 0x80);
        float v = 123.4f;
        const unsigned short ch0 = 0;
        EXPECT_EQ(KORUHV_SetChParam(second, 0, "VSet", 1, &ch0, &v), 0);
        EXPECT_EQ(knobs.peek(c.secondId, 0x80), 1234) << "the write missed the second row's board";
        EXPECT_EQ(knobs.peek(c.firstId, 0x80), before) << "the write landed on the first row's board";
        // Its stream names it apart from the first's.
        korutest::EventServer server;
        char r[2] = {};
        std::string identFirst, identSecond;
        ASSERT_EQ(KORUHV_SubscribeChannelParams(first, server.apiPort(), 0, 0, "VMon", 1, r), 0);
        ASSERT_GE(server.accept(korutest::kWait, &identFirst), 0);
        ASSERT_EQ(KORUHV_SubscribeChannelParams(second, server.apiPort(), 0, 0, "VMon", 1, r), 0);
        ASSERT_GE(server.accept(korutest::kWait, &identSecond), 0);
        EXPECT_NE(identFirst, identSecond) << "two streams no subscriber can tell apart";
        for (int h : handles)
            KORUHV_DeinitSystem(h);
        handles.clear();
    }
}

} // namespace
