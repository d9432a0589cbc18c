/* A scripted stand-in for libkoruhvwrapper: implements the KORUHV_* C API of
 * KORUHVWrapper.h over systems described in C++, and records every call with
 * its arguments. For tests of the program side (model, views, application):
 * link `korufakewrapper` in place of the real wrapper.
 *
 *   fakehv::reset();
 *   fakehv::System sys;
 *   sys.props.push_back({"Name", {fakehv::SYSPROP_TEXT, 0, fakehv::Raw::text("crate")}});
 *   fakehv::Board &b = sys.addBoard(0, 2);            // slot 0, 2 channels
 *   b.params.push_back({"BdStatus", {3, 0, fakehv::Raw::u32(0)}});
 *   b.channels[0].params.push_back({"V0Set", {0, 2, fakehv::Raw::f32(12.5f)}});
 *   int h = fakehv::addSystem(sys);
 *   ... code under test calls KORUHV_* with handle h ...
 *   fakehv::callsOf("KORUHV_SetChParam")  // what was written
 *
 * Reads copy the scripted raw bytes into the caller's buffer; successful
 * writes store the written bytes as the new value. Codes: per item (getCode,
 * setCode, ...), or per function for a whole system (System::codes, checked
 * first). Unknown items answer UNKNOWN_ITEM, closed or unknown handles
 * KORUHV_ERR_NOT_OPEN. All functions are serialised by one lock. */
#ifndef FAKEWRAPPER_H
#define FAKEWRAPPER_H

#include "KORUHVWrapper.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fakehv {

/* Code of a call that names a parameter, property, slot or channel that the
 * script does not have. */
constexpr int UNKNOWN_ITEM = 7;

/* System-property types of the wrapper. */
enum : unsigned {
    SYSPROP_TEXT = 0,
    SYSPROP_FLOAT = 1,
    SYSPROP_U16 = 2,
    SYSPROP_U32 = 3,
    SYSPROP_I16 = 4,
    SYSPROP_I32 = 5,
    SYSPROP_ONOFF = 6
};

/* Raw bytes as the wrapper writes them into a caller's buffer. */
struct Raw {
    std::vector<unsigned char> bytes;

    static Raw f32(float v);
    static Raw u32(uint32_t v);
    static Raw i32(int32_t v);
    static Raw u16(uint16_t v);
    static Raw i16(int16_t v);
    /* The text and its NUL. */
    static Raw text(const std::string &s);
    /* Consecutive cells of cellSize bytes, each a NUL-terminated text (the
     * form of an "Enum" property). */
    static Raw enumTexts(const std::vector<std::string> &texts, size_t cellSize = 15);

    float asF32() const;
    uint32_t asU32() const;
    int32_t asI32() const;
    uint16_t asU16() const;
    int16_t asI16() const;
    /* Up to the first NUL (or the end). */
    std::string asText() const;
};

/* A board or channel parameter. "Type" and "Mode" properties are answered
 * from type and mode unless props holds them. */
struct Param {
    unsigned type = 0;
    unsigned mode = 2;
    Raw value;
    std::map<std::string, Raw> props = {};
    int getCode = 0;
    int setCode = 0;
    std::map<std::string, int> propCodes = {};
    /* A numeric parameter with a step above 0 takes a written value to its
     * nearest step and gives that back in the caller's cell, as a device
     * that writes back the value it took. */
    float step = 0.f;
};

using NamedParam = std::pair<std::string, Param>;

struct Channel {
    std::string name;
    int nameCode = 0;    /* KORUHV_GetChName */
    int setNameCode = 0; /* KORUHV_SetChName */
    int paramInfoCode = 0;
    std::vector<NamedParam> params;
    Param *find(const std::string &parameter);
};

struct Board {
    unsigned short channelCount = 0; /* 0: empty slot */
    std::string model;
    std::string description;
    uint32_t serial = 0;
    uint8_t fwMinor = 0;
    uint8_t fwMajor = 0;
    int paramInfoCode = 0;
    int presenceCode = 0; /* KORUHV_TestBdPresence */
    std::vector<NamedParam> params;
    std::vector<Channel> channels; /* channelCount entries */
    Param *find(const std::string &parameter);
};

struct SysProp {
    unsigned type = SYSPROP_TEXT;
    unsigned mode = 0;
    Raw value;
    int infoCode = 0;
    int getCode = 0;
    int setCode = 0;
};

using NamedSysProp = std::pair<std::string, SysProp>;

struct System {
    std::vector<NamedSysProp> props;
    int propListCode = 0;
    std::vector<Board> crate; /* index = slot; channelCount 0 is an empty slot */
    int crateMapCode = 0;
    std::vector<std::string> commands;
    std::map<std::string, int> commandCodes;
    std::string errorText;
    /* What KORUHV_GetWriteFailure gives after a failed write to this system
     * (KORUHV_WRITE_REFUSED, _NO_ANSWER, _NOT_SENT; 0: no cause known). */
    int writeFailure = 0;
    /* What KORUHV_GetInitFailure gives after the open of this system. */
    int initFailure = 0;
    /* Forced code per exported function name, e.g. {"KORUHV_GetChParam", 5}. */
    std::map<std::string, int> codes;
    /* Parameter names that subscribe calls refuse (code byte 1 at their place). */
    std::vector<std::string> refusedSubscriptions;
    /* Answer of KORUHV_GetSysProp(handle, "EventDataSocket") (a P8080's own
     * event socket); -1: not a property of this system. */
    int eventDataSocket = -1;

    /* Makes the slot (growing the crate) a board with that many channels. */
    Board &addBoard(unsigned short slot, unsigned short channelCount, const std::string &model = "A1535",
                    uint32_t serial = 0);
    SysProp *findProp(const std::string &property);
};

/* One recorded call. Fields that a function does not have stay at their
 * defaults. value holds the bytes a set call handed over (read by the
 * scripted item's type; empty when the item is unknown). */
struct Call {
    std::string function;
    int handle = -1;
    int slot = -1;
    int channel = -1;
    std::string name;                 /* parameter, property, command or channel name */
    std::string property;             /* property name of a ...ParamProp call */
    std::vector<unsigned short> list; /* slot or channel list */
    Raw value;
    short port = 0;
    unsigned count = 0;
    std::string items; /* names joined by ':' of subscriptions */
    int systemType = -1, linkType = -1;
    std::string address, user, password;
};

/* Forget every system, pending open, event and recorded call. */
void reset();
/* Adds an open system; returns its handle. */
int addSystem(const System &system);
/* As the library does: the next systems take the lowest closed handle
 * again (until reset()); otherwise every system gets a new one. */
void setReuseHandles(bool reuse);
/* The script of an open system, to change it between calls (the reference
 * holds until the next addSystem or KORUHV_InitSystem). */
System &system(int handle);
/* The next KORUHV_InitSystem opens this system (code 0) or fails with the
 * code; without one queued, it opens an empty system. */
void queueInit(const System &system, int code = 0);
/* Events that KORUHV_GetEventData hands out for the socket, one batch per
 * call; with nothing queued it answers KORUHV_ERR_NO_EVENT_READER. */
void queueEvents(int socket, const std::vector<EventRecord> &events,
                 const KORUHV_SYSTEMSTATUS_t &status = {});

/* The next KORUHV_GetEventData on the socket fails with this code (after
 * the batches queued before it). */
void queueEventFailure(int socket, int code);
/* Device streams over real sockets, for tests that run devices of their
 * own (the operator-sequence walk). While streams are read, every
 * KORUHV_GetEventData on a socket with nothing queued for it reads what
 * the peer sent (and drops it: no batch this fake knows) and fails with
 * KORUHV_ERR_EVENT_SOCKET once the peer closed, as the library does on an
 * ended stream. A device stream is named by streamKey of the socket the
 * wrapper reads; while its device answers it gives an empty batch (a
 * keep-alive) at most every keepAliveMs (0: none); once frozen it gives
 * nothing, and after silenceMs (0: never) the read fails with
 * KORUHV_ERR_EVENT_TIMEOUT, the library's bound on a silent device.
 * Batches queued for a key come first. reset() forgets all of it. */
void setStreamsRead(bool on);
/* "address:port" of a TCP socket's other end (of the local end with
 * local true); "fd:N" for any other socket. */
std::string streamKey(int socket, bool local = false);
void answerStream(const std::string &key, int keepAliveMs, int silenceMs);
void freezeStream(const std::string &key);
/* The next read of the stream fails with the code (the library ends it). */
void failStream(const std::string &key, int code);
void forgetStream(const std::string &key);
void queueStreamEvents(const std::string &key, const std::vector<EventRecord> &events);
/* Batches queued for the key that no read has taken yet. */
size_t streamEventsWaiting(const std::string &key);

/* Every port announced by a subscribe call, in call order. */
std::vector<short> announcedPorts();

std::vector<Call> calls();
std::vector<Call> callsOf(const std::string &function);
void clearCalls();

/* Runs on the calling thread before each KORUHV_SetChParam, outside the
 * fake's lock (a device that stops right after taking a write: the hook
 * lets the window show it lost meanwhile); empty: none. Set while no call
 * runs. */
void setBeforeChannelWrite(std::function<void()> hook);
std::function<void()> &beforeChannelWrite();

/* Helper for tests: an event record of a value change. */
EventRecord valueEvent(int system, int board, int channel, const std::string &name, const Raw &value);

} // namespace fakehv

#endif
