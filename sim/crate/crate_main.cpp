// koru-sim crate: serves one simulated crate until SIGINT or SIGTERM.
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "crate/crate_sim.h"
#include "crate/server_mode.h"
#include "sim_modes.h"

namespace {

// Prints to stderr only; it is handed to the ServerMode below as its usage callback.
void usage()
{
    std::fprintf(
        stderr, "usage: koru-sim crate --address 127.0.0.N [--port 2200] [--user U --password P]\n"
                "                      [--preset full|small] [--tick MS] [--keepalive MS] [--no-ramp]\n"
                "                      [--switch-on N [--volts V]] [--pull-slot N --pull-after S]\n"
                "  serves an HX4400 crate mainframe on the given loopback address (127.0.0.2 and up)\n"
                "  --switch-on N: the first N channels of every board start switched on with V0Set V volts\n"
                "                 (default 500), so their VMon ramps up at RUp volts per second\n"
                "  --pull-slot N --pull-after S: the board of slot N is pulled S seconds after the start\n"
                "                 (a live-insertion event), as an operator pulls one from a running crate\n");
}

// Switches on the first n channels of every board at the given set voltage,
// so that the ramp moves their VMon from the start.
void switchOnChannels(korusim::CrateModel &model, unsigned n, double volts)
{
    // Slots are optionals; an empty one holds no board and is skipped.
    for (auto &slot : model.slots) {
        if (!slot)
            continue;
        korusim::CrateBoard &b = *slot;
        // The count is bounded per board: --switch-on 30 switches on all 12 channels of a
        // 12-channel board and the first 30 of a 48-channel one.
        for (unsigned c = 0; c < n && c < b.channels; ++c) {
            // A copy of the channel's current list, so a channel that already has its own
            // descriptors (channel 1 of the small crate's slot 2) keeps them, and the shared
            // channelParams of the other channels stay untouched.
            std::vector<korusim::CrateParam> params = b.paramsOf(c);
            for (auto &p : params) {
                if (p.name == "Pw")
                    p.initialRaw = 1;
                // Scaled with the channel's own descriptor: 500 V is raw 5000 on the standard
                // V0Set (factor 10, decimals 1), raw 50000 on the small crate's channel 1 (factor
                // 100, decimals 2).
                if (p.name == "V0Set")
                    p.initialRaw = korusim::valueToRaw(p, volts);
            }
            // initialRaw lives in the descriptor, so each switched-on channel needs a list of its
            // own; the other channels keep the shared one.
            b.channelParamsOverride[c] = params;
        }
    }
}

} // namespace

int runCrateSim(int argc, char **argv)
{
    // Filled by the option setters below through their by-reference captures; pullSlot -1 means no
    // board is pulled.
    unsigned switchOn = 0;
    double volts = 500.0;
    int pullSlot = -1;
    int pullAfter = 0;
    const korusim::ServerMode mode{"crate",
                                   2200,
                                   {"full", "small"},
                                   usage,
                                   {{"--switch-on", true, 0, 1000,
                                     [&](long v) {
                                         switchOn = unsigned(v);
                                         return -1;
                                     }},
                                    {"--volts", true, 0, 3000,
                                     [&](long v) {
                                         volts = double(v);
                                         return -1;
                                     }},
                                    {"--pull-slot", true, 0, 15,
                                     [&](long v) {
                                         pullSlot = int(v);
                                         return -1;
                                     }},
                                    {"--pull-after", true, 0, 86400, [&](long v) {
                                         pullAfter = int(v);
                                         return -1;
                                     }}}};
    korusim::ServerModeArgs args;
    // A code of zero or more ends the program with it before anything is built; a negative one
    // lets it go on.
    if (const int code = korusim::parseServerMode(mode, argc, argv, args); code >= 0)
        return code;
    korusim::CrateSimOptions opt;
    korusim::applyServerMode(args, opt);
    // Done before the simulator and the puller thread are created; the set is handed to
    // serveUntilStopped further down.
    const sigset_t stopSignals = korusim::blockStopSignals();
    // Any preset other than "small" builds the full crate.
    korusim::CrateModel model =
        args.preset == "small" ? korusim::CrateModel::smallCrate() : korusim::CrateModel::fullCrate();
    // --volts alone changes nothing: it only takes effect together with --switch-on.
    if (switchOn > 0)
        switchOnChannels(model, switchOn, volts);
    korusim::CrateSim sim(model, args.address, uint16_t(args.port), opt);
    // The timed pull runs beside the server and ends with it (woken early).
    std::mutex m;
    std::condition_variable cv;
    bool stopping = false;
    std::thread puller;
    // Without --pull-slot no thread starts, --pull-after is ignored, and puller stays unjoinable.
    if (pullSlot >= 0)
        puller = std::thread([&] {
            std::unique_lock lk(m);
            // wait_for with a predicate returns false only when the time ran out with stopping
            // still false, so a stop before pullAfter seconds skips the pull; with --pull-after 0
            // the board is pulled at once. The removal runs with m held, so the main thread's
            // setting of stopping waits for it.
            if (!cv.wait_for(lk, std::chrono::seconds(pullAfter), [&] { return stopping; })) {
                sim.removeBoard(unsigned(pullSlot));
                std::fprintf(stderr, "crate simulator: the board of slot %d was pulled\n", pullSlot);
            }
        });
    // Blocks while the crate is served; its result becomes the program's exit code.
    const int code = korusim::serveUntilStopped(mode, sim, stopSignals, [&] {
        return "crate simulator listening on " + sim.address() + ":" + std::to_string(sim.port());
    });
    {
        // Set under the mutex so the puller cannot check the predicate, miss the change and then
        // sleep out the whole delay.
        std::lock_guard lk(m);
        stopping = true;
    }
    cv.notify_all();
    // Joined before returning because the thread refers to sim, m, cv and stopping, all locals of
    // this function; destroying a still joinable std::thread would call std::terminate.
    if (puller.joinable())
        puller.join();
    return code;
}
