/* What the two halves of the fake wrapper share: the scripted systems, the
 * queued opens and events and the recorded calls, behind one lock. The
 * script side (FakeWrapper.cpp) fills it, the KORUHV_* functions
 * (FakeWrapperApi.cpp) answer from it. */
#ifndef FAKEWRAPPER_STATE_H
#define FAKEWRAPPER_STATE_H

#include "FakeWrapper.h"

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace fakehv::internal {

struct OpenSystem {
    System script;
    bool open = true;
};

struct EventBatch {
    std::vector<EventRecord> events;
    KORUHV_SYSTEMSTATUS_t status;
    int failure = 0; /* non-zero: the call fails with it */
};

struct DeviceStream {
    bool frozen = false;
    int failure = 0; /* non-zero: the next read fails with it */
    int keepAliveMs = 0;
    int silenceMs = 0;
    std::chrono::steady_clock::time_point since; /* last keep-alive, or the freeze */
    std::deque<std::vector<EventRecord>> batches;
};

struct State {
    std::recursive_mutex lock;
    std::vector<OpenSystem> systems;
    std::deque<std::pair<System, int>> pendingInits;
    std::map<int, std::deque<EventBatch>> events;
    std::vector<Call> calls;
    bool streamsRead = false;
    bool reuseHandles = false;
    std::map<std::string, DeviceStream> streams;
};

State &state();

/* KORUHV_GetEventData on a socket with nothing queued for it while
 * streams are read (setStreamsRead); under the lock. */
int readDeviceStream(int socket, KORUHV_SYSTEMSTATUS_t *status, EventRecord **events, int *count);

} // namespace fakehv::internal

#endif
