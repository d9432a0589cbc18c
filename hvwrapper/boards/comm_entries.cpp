// Bounded calls into the outside communication library (see comm_entries.h).
#include "comm_entries.h"

#include "write_failure.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace koruhv {

namespace {

std::atomic<int> g_boundMs{0};

std::mutex g_lostLock;
std::set<std::pair<void *, int>> g_lost;
// Calls past their bound still inside a library, per library (under
// g_lostLock): such a library is never unloaded.
std::map<void *, int> g_stuck;
// Whether the calling thread's last bounded call reached the library (false
// when it was refused at once on a lost device).
thread_local bool t_lastCallRan = false;

// One call and what came of it (set by the thread that runs it). A call its
// caller gave up on (abandoned) counts in g_stuck until it ends.
struct CommJob {
    std::function<int()> call;
    void *library = nullptr;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool abandoned = false;
    int rc = -1;
};

void countStuck(void *library, int delta)
{
    std::lock_guard<std::mutex> g(g_lostLock);
    if ((g_stuck[library] += delta) <= 0)
        g_stuck.erase(library);
}

// Runs job on a thread of its own within ms: false when it did not end in
// time (the thread is left to it then). A call that ends in time leaves no
// thread behind.
bool runBounded(const std::shared_ptr<CommJob> &job, int ms)
{
    std::thread t;
    try {
        t = std::thread([job] {
            const int rc = job->call();
            std::lock_guard<std::mutex> g(job->m);
            job->rc = rc;
            job->done = true;
            if (job->abandoned)
                countStuck(job->library, -1);
            job->cv.notify_all();
        });
    } catch (...) {
        return false;
    }
    std::unique_lock<std::mutex> g(job->m);
    if (job->cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return job->done; })) {
        g.unlock();
        t.join();
        return true;
    }
    job->abandoned = true;
    countStuck(job->library, 1);
    g.unlock();
    t.detach();
    return false;
}

void markLost(void *library, int handle, bool lost)
{
    std::lock_guard<std::mutex> g(g_lostLock);
    if (lost)
        g_lost.emplace(library, handle);
    else
        g_lost.erase({library, handle});
}

} // namespace

int Comm_BoundMs()
{
    const int ms = g_boundMs.load();
    return ms > 0 ? ms : kCommBoundMs;
}

void Comm_SetBoundForTests(int ms)
{
    g_boundMs.store(ms);
}

bool Comm_Lost(void *library, int handle)
{
    std::lock_guard<std::mutex> g(g_lostLock);
    return g_lost.count({library, handle}) != 0;
}

int Comm_WriteFailed(int code)
{
    Write_NoteOutcome(t_lastCallRan, false);
    return code;
}

void Comm_Unload(void *library)
{
    if (!library)
        return;
    {
        std::lock_guard<std::mutex> g(g_lostLock);
        if (g_stuck.count(library))
            return; // a call is still inside: its code must stay
    }
    dlclose(library);
}

int Comm_Bounded(void *library, int handle, bool closing, std::function<int()> call)
{
    t_lastCallRan = false;
    if (!closing && Comm_Lost(library, handle))
        return -1;
    t_lastCallRan = true;
    auto job = std::make_shared<CommJob>();
    job->call = std::move(call);
    job->library = library;
    const bool ended = runBounded(job, Comm_BoundMs());
    if (closing) {
        markLost(library, handle, false);
        return ended ? job->rc : -1;
    }
    if (!ended) {
        if (handle >= 0)
            markLost(library, handle, true);
        return -1;
    }
    // A device marked lost by another thread meanwhile stays lost.
    return Comm_Lost(library, handle) ? -1 : job->rc;
}

int CommOpenDevice2::operator()(int connType, const void *linkArg, int node, uint32_t base, int *handle) const
{
    // The link argument is copied: a text for TCP/IP, else a link number.
    std::string text;
    int link = 0;
    if (linkArg && connType == 6)
        text = static_cast<const char *>(linkArg);
    else if (linkArg)
        std::memcpy(&link, linkArg, sizeof link);
    const bool given = linkArg != nullptr;
    auto out = std::make_shared<int>(-1);
    const auto fn = reinterpret_cast<CommOpenDevice2Fn>(symbol_);
    const int rc = Comm_Bounded(library_, -1, false, [=] {
        const void *arg = !given ? nullptr : connType == 6 ? static_cast<const void *>(text.c_str()) : &link;
        return fn(connType, arg, node, base, out.get());
    });
    if (rc == 0 && handle) {
        *handle = *out;
        markLost(library_, *out, false); // a handle number given anew
    }
    return rc;
}

int CommCloseDevice::operator()(int handle) const
{
    const auto fn = reinterpret_cast<CommCloseDeviceFn>(symbol_);
    return Comm_Bounded(library_, handle, true, [=] { return fn(handle); });
}

int CommRead16::operator()(int handle, uint32_t address, uint16_t *value) const
{
    auto out = std::make_shared<uint16_t>(0);
    const auto fn = reinterpret_cast<CommRead16Fn>(symbol_);
    const int rc = Comm_Bounded(library_, handle, false,
                                [=] { return fn(handle, address, value ? out.get() : nullptr); });
    if (rc == 0 && value)
        *value = *out;
    return rc;
}

int CommRead32::operator()(int handle, uint32_t address, uint32_t *value) const
{
    auto out = std::make_shared<uint32_t>(0);
    const auto fn = reinterpret_cast<CommRead32Fn>(symbol_);
    const int rc = Comm_Bounded(library_, handle, false,
                                [=] { return fn(handle, address, value ? out.get() : nullptr); });
    if (rc == 0 && value)
        *value = *out;
    return rc;
}

int CommWrite16::operator()(int handle, uint32_t address, uint16_t value) const
{
    const auto fn = reinterpret_cast<CommWrite16Fn>(symbol_);
    return Comm_Bounded(library_, handle, false, [=] { return fn(handle, address, value); });
}

int CommWrite32::operator()(int handle, uint32_t address, uint32_t value) const
{
    const auto fn = reinterpret_cast<CommWrite32Fn>(symbol_);
    return Comm_Bounded(library_, handle, false, [=] { return fn(handle, address, value); });
}

int CommMultiRead16::operator()(int handle, const uint32_t *addresses, int n, uint16_t *values,
                                int *errors) const
{
    const size_t count = n > 0 ? size_t(n) : 0;
    auto in = std::make_shared<std::vector<uint32_t>>(addresses ? addresses : nullptr,
                                                      addresses ? addresses + count : nullptr);
    auto vals = std::make_shared<std::vector<uint16_t>>(count);
    auto errs = std::make_shared<std::vector<int>>(count);
    const bool haveAddresses = addresses != nullptr, haveValues = values != nullptr,
               haveErrors = errors != nullptr;
    const auto fn = reinterpret_cast<CommMultiRead16Fn>(symbol_);
    const int rc = Comm_Bounded(library_, handle, false, [=] {
        return fn(handle, haveAddresses ? in->data() : nullptr, n, haveValues ? vals->data() : nullptr,
                  haveErrors ? errs->data() : nullptr);
    });
    // The values (and errors) come back as the entry left them, also when
    // it failed for some of them; none after the bound.
    if (rc != 0 && (handle < 0 || Comm_Lost(library_, handle)))
        return rc;
    if (values)
        std::memcpy(values, vals->data(), count * sizeof(uint16_t));
    if (errors)
        std::memcpy(errors, errs->data(), count * sizeof(int));
    return rc;
}

} // namespace koruhv
