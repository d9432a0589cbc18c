/* The script side of the fake wrapper: raw values, the scripted systems and
 * what tests queue and read back (FakeWrapper.h). */
#include "FakeWrapper.h"
#include "FakeWrapperState.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace fakehv {

namespace internal {

// Function-local static, so every caller shares one State, built on first use. Its recursive lock
// guards the fields the functions below read and change.
State &state()
{
    static State s;
    return s;
}

} // namespace internal

using internal::State;
using internal::state;

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Copies the in-memory bytes of v in host byte order: Raw::f32 and Raw::u32 each give four bytes,
// Raw::u16 two.
template <typename T> Raw rawOf(T v)
{
    Raw r;
    r.bytes.resize(sizeof v);
    std::memcpy(r.bytes.data(), &v, sizeof v);
    return r;
}

// Copies min(sizeof T, size) bytes into a zeroed T. A short Raw fills only the low-address bytes:
// two bytes read as u32 on a little-endian host give their u16 value.
template <typename T> T rawAs(const Raw &r)
{
    T v{};
    std::memcpy(&v, r.bytes.data(), std::min(sizeof v, r.bytes.size()));
    return v;
}

/* The value of the first (name, value) pair of that name, or null. */
template <typename T> T *named(std::vector<std::pair<std::string, T>> &list, const std::string &name)
{
    // Linear scan in list order; when a name appears twice, the first entry wins.
    for (auto &entry : list)
        if (entry.first == name)
            return &entry.second;
    return nullptr;
}

} // namespace

Raw Raw::f32(float v)
{
    return rawOf(v);
}
Raw Raw::u32(uint32_t v)
{
    return rawOf(v);
}
Raw Raw::i32(int32_t v)
{
    return rawOf(v);
}
Raw Raw::u16(uint16_t v)
{
    return rawOf(v);
}
Raw Raw::i16(int16_t v)
{
    return rawOf(v);
}

// Appends a zero terminator, so an empty string gives one zero byte.
Raw Raw::text(const std::string &s)
{
    Raw r;
    r.bytes.assign(s.begin(), s.end());
    r.bytes.push_back(0);
    return r;
}

// One fixed cell of cellSize bytes per text, each copied to at most cellSize-1 bytes so a zero
// always ends it. For example, {"ON","OFF"} with cellSize 4 gives "ON\0\0OFF\0".
Raw Raw::enumTexts(const std::vector<std::string> &texts, size_t cellSize)
{
    Raw r;
    r.bytes.assign(texts.size() * cellSize, 0);
    for (size_t i = 0; i < texts.size(); ++i)
        std::memcpy(r.bytes.data() + i * cellSize, texts[i].data(), std::min(texts[i].size(), cellSize - 1));
    return r;
}

float Raw::asF32() const
{
    return rawAs<float>(*this);
}
uint32_t Raw::asU32() const
{
    return rawAs<uint32_t>(*this);
}
int32_t Raw::asI32() const
{
    return rawAs<int32_t>(*this);
}
uint16_t Raw::asU16() const
{
    return rawAs<uint16_t>(*this);
}
int16_t Raw::asI16() const
{
    return rawAs<int16_t>(*this);
}

std::string Raw::asText() const
{
    // strnlen stops at the first zero or at the end of bytes, so a Raw without a terminator still
    // reads correctly.
    const auto *c = reinterpret_cast<const char *>(bytes.data());
    return std::string(c, strnlen(c, bytes.size()));
}

Param *Channel::find(const std::string &parameter)
{
    return named(params, parameter);
}

Param *Board::find(const std::string &parameter)
{
    return named(params, parameter);
}

// Grows crate to slot+1 with default boards, so slots may be sparse. Adding the same slot again
// overwrites its model, serial and count, and resizes channels, keeping existing entries up to the
// new count.
Board &System::addBoard(unsigned short slot, unsigned short channelCount, const std::string &model,
                        uint32_t serial)
{
    if (crate.size() <= slot)
        crate.resize(slot + 1u);
    Board &b = crate[slot];
    b.channelCount = channelCount;
    b.model = model;
    b.serial = serial;
    b.channels.resize(channelCount);
    return b;
}

SysProp *System::findProp(const std::string &property)
{
    return named(props, property);
}

// Clears all scripted state under the lock. The beforeChannelWrite hook lives outside State and
// survives this call.
void reset()
{
    State &s = state();
    Guard guard(s.lock);
    s.systems.clear();
    s.pendingInits.clear();
    s.events.clear();
    s.calls.clear();
    s.streamsRead = false;
    s.reuseHandles = false;
    s.streams.clear();
}

void setReuseHandles(bool reuse)
{
    Guard guard(state().lock);
    state().reuseHandles = reuse;
}

// The handle is an index into systems. With reuseHandles, the first entry whose open flag is false
// is replaced; otherwise the system is appended. For example, [open, closed] returns 1.
int addSystem(const System &system)
{
    State &s = state();
    Guard guard(s.lock);
    if (s.reuseHandles)
        for (size_t h = 0; h < s.systems.size(); ++h)
            if (!s.systems[h].open) {
                s.systems[h] = {system, true};
                return static_cast<int>(h);
            }
    s.systems.push_back({system, true});
    return static_cast<int>(s.systems.size()) - 1;
}

// at() throws std::out_of_range for an unknown handle. The returned reference points into the
// vector and is used after the guard is released, so an appending addSystem can move it.
System &system(int handle)
{
    Guard guard(state().lock);
    return state().systems.at(static_cast<size_t>(handle)).script;
}

void queueInit(const System &system, int code)
{
    Guard guard(state().lock);
    state().pendingInits.emplace_back(system, code);
}

// Each socket has its own FIFO of entries; a code of 0 marks a normal batch, while
// queueEventFailure below queues an empty batch carrying its code.
void queueEvents(int socket, const std::vector<EventRecord> &events, const KORUHV_SYSTEMSTATUS_t &status)
{
    Guard guard(state().lock);
    state().events[socket].push_back({events, status, 0});
}

void queueEventFailure(int socket, int code)
{
    Guard guard(state().lock);
    state().events[socket].push_back({{}, KORUHV_SYSTEMSTATUS_t{}, code});
}

/* One batch of a device stream as the library would hand it out (see
 * setStreamsRead). */
int internal::readDeviceStream(int socket, KORUHV_SYSTEMSTATUS_t *status, EventRecord **events, int *count)
{
    // Drains whatever is pending without blocking. An orderly close gives KORUHV_ERR_EVENT_SOCKET,
    // would-block or EINTR ends the drain, and any other error gives KORUHV_ERR_NO_EVENT_READER.
    char sink[4096];
    for (;;) {
        const ssize_t n = ::recv(socket, sink, sizeof sink, MSG_DONTWAIT);
        if (n == 0)
            return KORUHV_ERR_EVENT_SOCKET;
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                break;
            return KORUHV_ERR_NO_EVENT_READER; /* no socket (any more) */
        }
    }
    auto it = internal::state().streams.find(streamKey(socket));
    if (it == internal::state().streams.end())
        return KORUHV_ERR_NO_EVENT_READER;
    internal::DeviceStream &d = it->second;
    const auto now = std::chrono::steady_clock::now();
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - d.since).count();
    std::vector<EventRecord> batch;
    // Order of precedence: a pending failure is returned once and cleared; then queued batches,
    // oldest first; then a frozen stream times out once silenceMs has passed; then a keep-alive
    // empty batch; otherwise nothing. Example: with keepAliveMs 1000 and 1200 ms elapsed, this
    // returns 0 with count 0 and restarts the clock.
    if (d.failure) {
        const int code = d.failure;
        d.failure = 0;
        return code;
    }
    if (!d.batches.empty()) {
        batch = d.batches.front();
        d.batches.pop_front();
    } else if (d.frozen) {
        return d.silenceMs > 0 && since >= d.silenceMs ? KORUHV_ERR_EVENT_TIMEOUT
                                                       : KORUHV_ERR_NO_EVENT_READER;
    } else if (d.keepAliveMs > 0 && since >= d.keepAliveMs) {
        d.since = now;
    } else {
        return KORUHV_ERR_NO_EVENT_READER;
    }
    if (status)
        *status = KORUHV_SYSTEMSTATUS_t{};
    // Allocates at least one element, so the caller always receives a non-null array even for an
    // empty batch. The caller owns it and releases it with free.
    auto *array =
        static_cast<EventRecord *>(std::calloc(batch.empty() ? 1 : batch.size(), sizeof(EventRecord)));
    if (!batch.empty())
        std::memcpy(array, batch.data(), batch.size() * sizeof(EventRecord));
    *events = array;
    *count = static_cast<int>(batch.size());
    return 0;
}

void setStreamsRead(bool on)
{
    Guard guard(state().lock);
    state().streamsRead = on;
}

std::string streamKey(int socket, bool local)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    const int rc = local ? ::getsockname(socket, reinterpret_cast<sockaddr *>(&a), &len)
                         : ::getpeername(socket, reinterpret_cast<sockaddr *>(&a), &len);
    if (rc != 0 || a.sin_family != AF_INET)
        return "fd:" + std::to_string(socket);
    char text[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

// Creates the entry when missing, unfreezes it and restarts its clock. Queued batches and any
// pending failure are kept.
void answerStream(const std::string &key, int keepAliveMs, int silenceMs)
{
    Guard guard(state().lock);
    internal::DeviceStream &d = state().streams[key];
    d.frozen = false;
    d.keepAliveMs = keepAliveMs;
    d.silenceMs = silenceMs;
    d.since = std::chrono::steady_clock::now();
}

// Restarting since here makes silenceMs count from the moment of freezing.
void freezeStream(const std::string &key)
{
    Guard guard(state().lock);
    internal::DeviceStream &d = state().streams[key];
    d.frozen = true;
    d.since = std::chrono::steady_clock::now();
}

void failStream(const std::string &key, int code)
{
    Guard guard(state().lock);
    state().streams[key].failure = code;
}

void forgetStream(const std::string &key)
{
    Guard guard(state().lock);
    state().streams.erase(key);
}

void queueStreamEvents(const std::string &key, const std::vector<EventRecord> &events)
{
    Guard guard(state().lock);
    state().streams[key].batches.push_back(events);
}

size_t streamEventsWaiting(const std::string &key)
{
    Guard guard(state().lock);
    const auto it = state().streams.find(key);
    return it == state().streams.end() ? 0 : it->second.batches.size();
}

// rfind with position 0 is a prefix test: this collects the port of every recorded call whose name
// starts with "KORUHV_Subscribe", in call order.
std::vector<short> announcedPorts()
{
    Guard guard(state().lock);
    std::vector<short> out;
    for (const auto &c : state().calls)
        if (c.function.rfind("KORUHV_Subscribe", 0) == 0)
            out.push_back(c.port);
    return out;
}

std::vector<Call> calls()
{
    Guard guard(state().lock);
    return state().calls;
}

std::vector<Call> callsOf(const std::string &function)
{
    Guard guard(state().lock);
    std::vector<Call> out;
    for (const auto &c : state().calls)
        if (c.function == function)
            out.push_back(c);
    return out;
}

// A separate static std::function, not part of State: it takes no lock, reset leaves it alone, and
// it is empty until setBeforeChannelWrite fills it.
std::function<void()> &beforeChannelWrite()
{
    static std::function<void()> hook;
    return hook;
}

void setBeforeChannelWrite(std::function<void()> hook)
{
    beforeChannelWrite() = std::move(hook);
}

void clearCalls()
{
    Guard guard(state().lock);
    state().calls.clear();
}

// Zeroing first leaves unused bytes of the name and value at zero. The name is cut to
// KORUHV_EVENT_NAME_SIZE-1 bytes to keep its terminator, and value bytes beyond the size of the
// value field are dropped.
EventRecord valueEvent(int system, int board, int channel, const std::string &name, const Raw &value)
{
    EventRecord e;
    std::memset(&e, 0, sizeof e);
    e.type = 0;
    e.system = system;
    e.board = board;
    e.channel = channel;
    std::strncpy(e.name, name.c_str(), KORUHV_EVENT_NAME_SIZE - 1);
    std::memcpy(e.value.StringValue, value.bytes.data(), std::min(value.bytes.size(), sizeof e.value));
    return e;
}

} // namespace fakehv
