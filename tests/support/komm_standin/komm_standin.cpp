// A register stand-in of the outside communication library, written from
// the library's documented entries alone: libKORUComm.so with the open,
// close and register entries over plain register memory per device, the
// desktop unit's calibration mode on its control word, failures per
// register, and a log of every access. Tests drive it in process through
// the KommStandin_* entries; a program in another process through the
// command file named by KORUCOMM_STANDIN_FILE (lines appended while it runs):
//   device <id> <connType> <link> <node> <baseHex> board|unit
//   poke <id> <addrHex> <valueHex>
//   fail <id> <addrHex>|all on|off
//   calib <id> <codeHex> <scaleWordHex> <maxHex> <minHex>
//   delay <id> <ms>      (every call answers ms late; ms < 0: never, until set again)
// KORUCOMM_STANDIN_DELAY_MS gives the delay of a device that got none.
#include "komm_standin.h"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#define STANDIN_API extern "C" __attribute__((visibility("default")))

namespace {

struct Calibration {
    uint16_t scale = 1, maximum = 0, minimum = 0;
};

struct Device {
    int connType = 0, link = 0, node = 0;
    uint32_t base = 0;
    bool unit = false;
    std::map<uint32_t, uint16_t> regs;
    std::set<uint32_t> failing;
    bool allFail = false;
    std::map<uint32_t, int> reads, writes;
    std::map<uint16_t, Calibration> calibration;
    int calibrating = 0; // the unit's selected code, 0 = none
    uint32_t firmware = 0x00120305;
    bool delaySet = false;
    int delayMs = 0;
};

std::recursive_mutex g_lock;
std::map<int, Device> g_devices;
std::map<int, int> g_handles; // handle -> device id
int g_nextHandle = 1;
std::condition_variable_any g_delayChanged;
int g_waiting = 0;
size_t g_linesDone = 0;
time_t g_fileTime = 0;
long g_fileSize = -1;

bool fails(const Device &d, uint32_t a)
{
    return d.allFail || d.failing.count(a) != 0;
}

void runLine(const char *line)
{
    char word[16] = {};
    if (std::sscanf(line, "%15s", word) != 1)
        return;
    const std::string w = word;
    if (w == "device") {
        int id, ct, link, node;
        unsigned base;
        char kind[8] = {};
        if (std::sscanf(line, "%*s %d %d %d %d %x %7s", &id, &ct, &link, &node, &base, kind) == 6)
            KommStandin_AddDevice(id, ct, link, node, base, std::strcmp(kind, "unit") == 0);
    } else if (w == "poke") {
        int id;
        unsigned a, v;
        if (std::sscanf(line, "%*s %d %x %x", &id, &a, &v) == 3)
            KommStandin_Poke(id, a, uint16_t(v));
    } else if (w == "fail") {
        int id;
        char what[16] = {}, on[8] = {};
        if (std::sscanf(line, "%*s %d %15s %7s", &id, what, on) == 3) {
            const bool yes = std::strcmp(on, "on") == 0;
            if (std::strcmp(what, "all") == 0)
                KommStandin_FailAll(id, yes);
            else
                KommStandin_FailReads(id, uint32_t(std::strtoul(what, nullptr, 16)), yes);
        }
    } else if (w == "delay") {
        int id, ms;
        if (std::sscanf(line, "%*s %d %d", &id, &ms) == 2)
            KommStandin_SetDelay(id, ms);
    } else if (w == "calib") {
        int id;
        unsigned code, scale, mx, mn;
        if (std::sscanf(line, "%*s %d %x %x %x %x", &id, &code, &scale, &mx, &mn) == 5)
            KommStandin_SetCalibration(id, uint16_t(code), uint16_t(scale), uint16_t(mx), uint16_t(mn));
    }
}

// New lines of the command file, when one is named and it grew.
void readCommands()
{
    const char *path = std::getenv("KORUCOMM_STANDIN_FILE");
    if (!path || !*path)
        return;
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    if (st.st_mtime == g_fileTime && long(st.st_size) == g_fileSize)
        return;
    g_fileTime = st.st_mtime;
    g_fileSize = long(st.st_size);
    FILE *f = std::fopen(path, "r");
    if (!f)
        return;
    char line[256];
    size_t n = 0;
    while (std::fgets(line, sizeof line, f))
        if (n++ >= g_linesDone)
            runLine(line);
    g_linesDone = n;
    std::fclose(f);
}

Device *deviceOf(int handle)
{
    readCommands();
    auto h = g_handles.find(handle);
    if (h == g_handles.end())
        return nullptr;
    auto d = g_devices.find(h->second);
    return d == g_devices.end() ? nullptr : &d->second;
}

int read16(Device &d, uint32_t a, uint16_t *v)
{
    ++d.reads[a];
    if (fails(d, a))
        return -1;
    if (d.unit && d.calibrating && (a == 0x1038 || a == 0x1040 || a == 0x1044)) {
        const Calibration c = d.calibration[uint16_t(d.calibrating)];
        *v = a == 0x1038 ? c.scale : a == 0x1040 ? c.maximum : c.minimum;
        return 0;
    }
    auto r = d.regs.find(a);
    *v = r == d.regs.end() ? 0 : r->second;
    return 0;
}

int delayOf(const Device &d)
{
    if (d.delaySet)
        return d.delayMs;
    const char *env = std::getenv("KORUCOMM_STANDIN_DELAY_MS");
    return env && *env ? std::atoi(env) : 0;
}

// Holds the calling thread for the device's delay, outside the lock (other
// devices answer meanwhile); a device that never answers is held until its
// delay is set again (by a knob or a line of the command file).
void answerLate(int id)
{
    std::unique_lock<std::recursive_mutex> g(g_lock);
    readCommands();
    auto d = g_devices.find(id);
    if (d == g_devices.end())
        return;
    const int ms = delayOf(d->second);
    if (ms == 0)
        return;
    ++g_waiting;
    if (ms > 0) {
        g.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        g.lock();
    } else {
        while (g_devices.count(id) && delayOf(g_devices[id]) < 0) {
            g_delayChanged.wait_for(g, std::chrono::milliseconds(50));
            readCommands();
        }
    }
    --g_waiting;
}

// Devices whose register accesses stall (KommStandin_StallDevice): a call
// waits, holding nothing, until the stall ends (a hang guard ends it after
// two minutes). Unlike a delay, the open is not held.
std::mutex g_stallLock;
std::condition_variable g_stallCv;
std::set<int> g_stalled;

void answerLateOnHandle(int handle)
{
    int id = -1;
    {
        std::lock_guard<std::recursive_mutex> g(g_lock);
        auto h = g_handles.find(handle);
        if (h != g_handles.end())
            id = h->second;
    }
    if (id < 0)
        return;
    {
        std::unique_lock<std::mutex> g(g_stallLock);
        g_stallCv.wait_for(g, std::chrono::minutes(2), [&] { return g_stalled.count(id) == 0; });
    }
    answerLate(id);
}

} // namespace

STANDIN_API void KommStandin_StallDevice(int id, int on)
{
    {
        std::lock_guard<std::mutex> g(g_stallLock);
        if (on)
            g_stalled.insert(id);
        else
            g_stalled.erase(id);
    }
    g_stallCv.notify_all();
}

STANDIN_API int KORUComm_OpenDevice2(int connType, const void *linkArg, int node, uint32_t base, int *handle)
{
    if (!linkArg || !handle)
        return -1;
    // The TCP/IP link argument is an address text; the others a link number.
    const int link = connType == 6 ? 0 : *static_cast<const int *>(linkArg);
    {
        std::unique_lock<std::recursive_mutex> g(g_lock);
        readCommands();
        int late = -1;
        for (auto &[id, d] : g_devices)
            if (d.connType == connType && d.link == link && d.node == node && d.base == base)
                late = id;
        g.unlock();
        if (late >= 0)
            answerLate(late);
    }
    std::lock_guard<std::recursive_mutex> g(g_lock);
    readCommands();
    for (auto &[id, d] : g_devices)
        if (d.connType == connType && d.link == link && d.node == node && d.base == base) {
            *handle = g_nextHandle++;
            g_handles[*handle] = id;
            return 0;
        }
    return -1;
}

STANDIN_API int KORUComm_CloseDevice(int handle)
{
    std::lock_guard<std::recursive_mutex> g(g_lock);
    return g_handles.erase(handle) ? 0 : -1;
}

STANDIN_API int KORUComm_Read16(int handle, uint32_t a, uint16_t *v)
{
    answerLateOnHandle(handle);
    std::lock_guard<std::recursive_mutex> g(g_lock);
    Device *d = deviceOf(handle);
    return d && v ? read16(*d, a, v) : -1;
}

STANDIN_API int KORUComm_Read32(int handle, uint32_t a, uint32_t *v)
{
    answerLateOnHandle(handle);
    std::lock_guard<std::recursive_mutex> g(g_lock);
    Device *d = deviceOf(handle);
    if (!d || !v)
        return -1;
    ++d->reads[a];
    if (fails(*d, a))
        return -1;
    if (d->unit && a == 0x8124) {
        *v = d->firmware;
        return 0;
    }
    uint16_t lo = 0, hi = 0;
    auto r = d->regs.find(a);
    lo = r == d->regs.end() ? 0 : r->second;
    r = d->regs.find(a + 2);
    hi = r == d->regs.end() ? 0 : r->second;
    *v = uint32_t(lo) | (uint32_t(hi) << 16);
    return 0;
}

STANDIN_API int KORUComm_Write16(int handle, uint32_t a, uint16_t v)
{
    answerLateOnHandle(handle);
    std::lock_guard<std::recursive_mutex> g(g_lock);
    Device *d = deviceOf(handle);
    if (!d)
        return -1;
    ++d->writes[a];
    if (d->allFail)
        return -1;
    // The unit's control word takes a calibration code or a control value.
    if (d->unit && a == 0x1034 && d->calibration.count(v)) {
        d->calibrating = v;
        return 0;
    }
    if (d->unit && a == 0x1034)
        d->calibrating = 0;
    d->regs[a] = v;
    return 0;
}

STANDIN_API int KORUComm_Write32(int handle, uint32_t a, uint32_t v)
{
    return KORUComm_Write16(handle, a, uint16_t(v)) || KORUComm_Write16(handle, a + 2, uint16_t(v >> 16));
}

STANDIN_API int KORUComm_MultiRead16(int handle, const uint32_t *addresses, int n, uint16_t *values,
                                     int *errors)
{
    answerLateOnHandle(handle);
    std::lock_guard<std::recursive_mutex> g(g_lock);
    Device *d = deviceOf(handle);
    if (!d || n < 0 || (n && (!addresses || !values)))
        return -1;
    int rc = 0;
    for (int i = 0; i < n; ++i) {
        const int e = read16(*d, addresses[i], &values[i]);
        if (errors)
            errors[i] = e;
        if (e)
            rc = -1;
    }
    return rc;
}

STANDIN_API int KORUComm_MultiRead32(int handle, int n, const uint32_t *addresses, uint32_t *values)
{
    for (int i = 0; i < n; ++i)
        if (KORUComm_Read32(handle, addresses[i], &values[i]))
            return -1;
    return 0;
}

STANDIN_API void KommStandin_SetDelay(int id, int ms)
{
    std::lock_guard<std::recursive_mutex> g(g_lock);
    auto d = g_devices.find(id);
    if (d == g_devices.end())
        return;
    d->second.delaySet = true;
    d->second.delayMs = ms;
    g_delayChanged.notify_all();
}

STANDIN_API int KommStandin_Waiting(void)
{
    std::lock_guard<std::recursive_mutex> g(g_lock);
    return g_waiting;
}

STANDIN_API void KommStandin_Reset(void)
{
    std::lock_guard<std::recursive_mutex> g(g_lock);
    g_devices.clear();
    g_handles.clear();
    g_delayChanged.notify_all();
}

STANDIN_API void KommStandin_AddDevice(int id, int connType, int link, int node, uint32_t base, int unit)
{
    std::lock_guard<std::recursive_mutex> g(g_lock);
    Device d;
    d.connType = connType;
    d.link = link;
    d.node = node;
    d.base = base;
    d.unit = unit != 0;
    if (d.unit)
        d.regs[0x8140] = 0x000A; // the unit's identification
    g_devices[id] = d;
}

STANDIN_API void KommStandin_Poke(int id, uint32_t a, uint16_t v)
{
    std::lock_guard<std::recursive_mutex> g(g_lock);
    g_devices[id].regs[a] = v;
}

STANDIN_API uint16_t KommStandin_Peek(int id, uint32_t a)
{
    std::lock_guard<std::recursive_mutex> g(g_lock);
    return g_devices[id].regs[a];
}

STANDIN_API void KommStandin_FailReads(int id, uint32_t a, int on)
{
    std::lock_guard<std::recursive_mutex> g(g_lock);
    if (on)
        g_devices[id].failing.insert(a);
    else
        g_devices[id].failing.erase(a);
}

STANDIN_API void KommStandin_FailAll(int id, int on)
{
    std::lock_guard<std::recursive_mutex> g(g_lock);
    g_devices[id].allFail = on != 0;
}

STANDIN_API int KommStandin_Accesses(int id, uint32_t a, int writes)
{
    std::lock_guard<std::recursive_mutex> g(g_lock);
    const Device &d = g_devices[id];
    const auto &log = writes ? d.writes : d.reads;
    auto it = log.find(a);
    return it == log.end() ? 0 : it->second;
}

STANDIN_API int KommStandin_OpenHandles(void)
{
    std::lock_guard<std::recursive_mutex> g(g_lock);
    return int(g_handles.size());
}

STANDIN_API void KommStandin_SetCalibration(int id, uint16_t code, uint16_t scale, uint16_t maximum,
                                            uint16_t minimum)
{
    std::lock_guard<std::recursive_mutex> g(g_lock);
    g_devices[id].calibration[code] = Calibration{scale, maximum, minimum};
}
