/* The devices the stand-in tests describe, as register contents written from
 * the documented register maps: a W38XX board (its parameter table, presence
 * masks, channel count and texts) and a BQ71XX unit (identification and the
 * calibration answers of its coded rows). The same contents go to the
 * stand-in in process (Knobs) or, for a program in another process, as
 * lines of its command file (commandLines). */
#ifndef STANDIN_DEVICES_H
#define STANDIN_DEVICES_H

#include "komm_standin.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace standin {

/* A parameter table entry of a W38XX board. */
struct W38xxParam {
    const char *name;
    uint8_t attr; /* bits 0-2 type, bits 5-6 mode (0 read-only, 1 writable, 2 command) */
    int8_t offset;
    uint16_t minimum, maximum, resolution;
    int8_t unit, exponent;
    bool board; /* in the board row, else in every channel's row */
};

constexpr uint8_t kWritable = 0x20, kCommand = 0x40;

/* The board of the tests: channel parameters (a ten-character name among
 * them) and board parameters, one writable ("BdIlk"), one command
 * ("ClrAlarm"). Channel c's register of an offset is offset + 128 (c + 1). */
inline std::vector<W38xxParam> testBoardParams()
{
    return {
        {"VSet", kWritable | 0, 0x00, 0, 30000, 10, 2, 0, false},
        {"VMon", 0, 0x02, 0, 30000, 10, 2, 0, false},
        {"Pw", kWritable | 1, 0x04, 0, 1, 1, 0, 0, false},
        {"ABCDEFGHIJ", 0, 0x06, 0, 1000, 1, 2, 0, false},
        {"BdIlk", kWritable | 0, 0x10, 0, 100, 1, 0, 0, true},
        {"ClrAlarm", kCommand | 4, 0x12, 0, 1, 1, 0, 0, true},
        {"BdTemp", 0, 0x14, 0, 100, 1, 0, 0, true},
    };
}

using Pokes = std::vector<std::pair<uint32_t, uint16_t>>;

inline void text(Pokes &p, uint32_t at, const char *s, int words)
{
    char buf[32] = {};
    std::snprintf(buf, sizeof buf, "%s", s);
    for (int w = 0; w < words; ++w)
        p.push_back({at + 2 * uint32_t(w), uint16_t(uint8_t(buf[2 * w]) | (uint8_t(buf[2 * w + 1]) << 8))});
}

/* The registers that describe a board with these parameters and channels. */
inline Pokes w38xxBoard(const std::vector<W38xxParam> &params, int channels, const char *description)
{
    Pokes p;
    uint32_t boardMask = 0, channelMask = 0;
    for (size_t i = 0; i < params.size(); ++i) {
        const W38xxParam &q = params[i];
        uint8_t e[32] = {};
        std::memcpy(e, q.name, strnlen(q.name, 10)); /* ten characters fill the field, no NUL */
        e[10] = q.attr;
        e[11] = uint8_t(q.offset);
        e[12] = uint8_t(q.minimum), e[13] = uint8_t(q.minimum >> 8);
        e[14] = uint8_t(q.maximum), e[15] = uint8_t(q.maximum >> 8);
        e[16] = uint8_t(q.resolution), e[17] = uint8_t(q.resolution >> 8);
        e[18] = uint8_t(q.unit), e[19] = uint8_t(q.exponent);
        for (int w = 0; w < 16; ++w)
            p.push_back(
                {0x4000 + 32 * uint32_t(i) + 2 * uint32_t(w), uint16_t(e[2 * w] | (e[2 * w + 1] << 8))});
        (q.board ? boardMask : channelMask) |= 1u << i;
    }
    for (int v = 0; v <= channels; ++v) {
        const uint32_t m = v == 0 ? boardMask : channelMask;
        p.push_back({0x4400 + 4 * uint32_t(v), uint16_t(m)});
        p.push_back({0x4400 + 4 * uint32_t(v) + 2, uint16_t(m >> 16)});
    }
    p.push_back({33024, uint16_t(channels)});
    text(p, 0x8102, description, 10);
    text(p, 0x8116, "W3800", 4);
    p.push_back({0x8120, 0x0004});
    p.push_back({0xA084, 0x0012});
    p.push_back({0xA080, 0x0034});
    return p;
}

/* Calibration answers of the BQ71XX unit's coded rows: code, scale word,
 * maximum, minimum. Volts in tenths, currents (uA) in hundredths. */
struct Calib {
    uint16_t code, scale, maximum, minimum;
};
inline std::vector<Calib> unitCalibration()
{
    return {
        {0xB0, 10, 40000, 0},  /* VSet: 0.1 V steps */
        {0xB1, 100, 50000, 0}, /* ISet: exponent 0, 0.01 steps */
        {0xB2, 0, 500, 1},     /* ramps: raw limits (firmware at RampUp) */
        {0xB3, 10, 40000, 0},  /* VMax */
        {0xB4, 10, 40000, 0},  /* VMon */
        {0xB5, 100, 50000, 0}, /* IMonH (IMonL: ten times) */
    };
}

/* The stand-in's knobs, resolved in the copy the wrapper loads. */
struct Knobs {
    void *lib = nullptr;
    decltype(&KommStandin_Reset) reset = nullptr;
    decltype(&KommStandin_AddDevice) add = nullptr;
    decltype(&KommStandin_Poke) poke = nullptr;
    decltype(&KommStandin_Peek) peek = nullptr;
    decltype(&KommStandin_FailReads) failReads = nullptr;
    decltype(&KommStandin_FailAll) failAll = nullptr;
    decltype(&KommStandin_Accesses) accesses = nullptr;
    decltype(&KommStandin_OpenHandles) openHandles = nullptr;
    decltype(&KommStandin_SetCalibration) calibrate = nullptr;
    decltype(&KommStandin_StallDevice) stall = nullptr;
    decltype(&KommStandin_SetDelay) delay = nullptr;
    decltype(&KommStandin_Waiting) waiting = nullptr;

    bool load()
    {
        lib = dlopen("libKORUComm.so", RTLD_LAZY);
        if (!lib)
            return false;
#define STANDIN_KNOB(field, name) field = reinterpret_cast<decltype(field)>(dlsym(lib, #name))
        STANDIN_KNOB(reset, KommStandin_Reset);
        STANDIN_KNOB(add, KommStandin_AddDevice);
        STANDIN_KNOB(poke, KommStandin_Poke);
        STANDIN_KNOB(peek, KommStandin_Peek);
        STANDIN_KNOB(failReads, KommStandin_FailReads);
        STANDIN_KNOB(failAll, KommStandin_FailAll);
        STANDIN_KNOB(accesses, KommStandin_Accesses);
        STANDIN_KNOB(openHandles, KommStandin_OpenHandles);
        STANDIN_KNOB(calibrate, KommStandin_SetCalibration);
        STANDIN_KNOB(stall, KommStandin_StallDevice);
        STANDIN_KNOB(delay, KommStandin_SetDelay);
        STANDIN_KNOB(waiting, KommStandin_Waiting);
#undef STANDIN_KNOB
        return reset && add && poke && peek && failReads && failAll && accesses && openHandles && calibrate &&
               stall && delay && waiting;
    }
    void unload()
    {
        if (lib)
            dlclose(lib);
        lib = nullptr;
    }
    /* A W38XX board (connection type 1, the optical link) at link, node, base. */
    void addBoard(int id, int link, int node, uint32_t base, const char *description = "HV board",
                  const std::vector<W38xxParam> &params = testBoardParams())
    {
        add(id, 1, link, node, base, 0);
        for (const auto &[a, v] : w38xxBoard(params, 2, description))
            poke(id, a, v);
    }
    /* A BQ71XX unit over USB (connection type 0) at link, node. */
    void addUnit(int id, int link, int node)
    {
        add(id, 0, link, node, 0, 1);
        for (const Calib &c : unitCalibration())
            calibrate(id, c.code, c.scale, c.maximum, c.minimum);
    }
};

/* The same devices as lines of the stand-in's command file. */
inline std::string boardLines(int id, int link, int node, uint32_t base, const char *description)
{
    char line[96];
    std::snprintf(line, sizeof line, "device %d 1 %d %d %x board\n", id, link, node, base);
    std::string s = line;
    for (const auto &[a, v] : w38xxBoard(testBoardParams(), 2, description)) {
        std::snprintf(line, sizeof line, "poke %d %x %x\n", id, a, v);
        s += line;
    }
    return s;
}
inline std::string unitLines(int id, int link, int node)
{
    char line[96];
    std::snprintf(line, sizeof line, "device %d 0 %d %d 0 unit\n", id, link, node);
    std::string s = line;
    for (const Calib &c : unitCalibration()) {
        std::snprintf(line, sizeof line, "calib %d %x %x %x %x\n", id, c.code, c.scale, c.maximum, c.minimum);
        s += line;
    }
    return s;
}

} // namespace standin

#endif
