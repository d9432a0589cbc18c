// A network bridge of the tests' own, written from the wire protocol alone:
// it answers a read with the low 16 bits of its address (a register read with
// 0), a write cycle with its status, and a register write with nothing. Knobs
// make it answer one reply late, or send a frame nobody asked for.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace vmetest {

class LatePeer {
public:
    ~LatePeer() { stop(); }
    // Listens on address with an ephemeral port; serves one connection at a time.
    bool start(const std::string &address);
    void stop();
    uint16_t port() const { return port_; }

    // The next VME cycle's reply goes out this many milliseconds late (once).
    std::atomic<int> lateMs{0};
    // The next register write is answered all the same (a frame nobody awaits).
    std::atomic<bool> answerNextWrite{false};
    // Replies sent so far.
    std::atomic<int> sent{0};

private:
    void loop();
    void serve(int fd);

    int listen_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

} // namespace vmetest
