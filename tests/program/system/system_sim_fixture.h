// The fixture of the system folder's tests over the simulators: a crate or
// rack simulator on loopback with the library's hooks pointed at it, and
// the system opened through the real wrapper. A test closes what it built
// over the system before this fixture's TearDown closes the system, stops
// the simulator and restores the hooks.
#pragma once

// The simulators' headers first: they name members "slots", which Qt's
// keyword macro would swallow once a Qt header is in.
#include "crate/crate_sim.h"
#include "crate/crate_transport.h"
#include "crate/p8080_backend.h"
#include "crate/p8080_sim.h"

#include "KORUHVWrapper.h"
#include "fault_proxy.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>

namespace systest {

class SimSystemTest : public ::testing::Test {
protected:
    // A crate whose values change only when the test sets them.
    void startCrate(const char *address)
    {
        korusim::CrateSimOptions opts;
        opts.ramp = false;
        crate = std::make_unique<korusim::CrateSim>(korusim::CrateModel::smallCrate(), address, 0, opts);
        ASSERT_TRUE(crate->start()) << crate->errorText();
        koruhv::CrateTransport_SetPortForTest(crate->port());
    }
    void startRack(const char *address, korusim::P8080Model model, korusim::P8080SimOptions opts = {})
    {
        rack = std::make_unique<korusim::P8080Sim>(std::move(model), address, 0, opts);
        ASSERT_TRUE(rack->start()) << rack->errorText();
        key = rack->publicKeyPem();
        koruhv::P8080_SetPortForTest(rack->port());
        koruhv::P8080_SetPublicKeyForTest(key.c_str());
    }
    // Opens the system of that type on the address into handle.
    void open(int systemType, const char *address, const char *user = "admin", const char *password = "admin")
    {
        std::string a = address;
        ASSERT_EQ(KORUHV_InitSystem(systemType, 0, a.data(), user, password, &handle), 0) << a;
    }
    void TearDown() override
    {
        if (handle >= 0)
            KORUHV_DeinitSystem(handle);
        handle = -1;
        if (crate) {
            koruhv::CrateTransport_SetPortForTest(0);
            crate->stop();
        }
        if (rack) {
            koruhv::P8080_SetPortForTest(0);
            koruhv::P8080_SetPublicKeyForTest(nullptr);
            rack->stop();
        }
        peer.reset();
    }

    /* Puts a peer of the test in front of the crate, which answers the
     * words named with a failure status (5) while `failing` holds; the
     * library's hook is pointed at the peer. Call after startCrate. */
    void failCrateWords(std::set<std::string> words, const char *address)
    {
        failed = std::move(words);
        peer = std::make_unique<koru_test::FaultProxy>(koru_test::FaultProxy::framedBigEndian, address,
                                                       crate->port(), address);
        ASSERT_NE(peer->port(), 0);
        peer->setReplyFilter([this](std::string &frame) {
            /* keyword ':' session (4) ':' status (2) ':' ... */
            const size_t colon = frame.find(':', 4);
            if (!failing || colon == std::string::npos || frame.size() < colon + 1 + 4 + 1 ||
                !failed.count(frame.substr(4, colon - 4)))
                return;
            std::string body =
                frame.substr(4, colon + 1 + 4 + 1 - 4) + std::string{char(0), char(5)} + ":Failed";
            const uint32_t n = htonl(uint32_t(body.size()));
            frame = std::string(reinterpret_cast<const char *>(&n), 4) + body;
            ++answered;
        });
        koruhv::CrateTransport_SetPortForTest(peer->port());
    }

    std::set<std::string> failed;
    std::atomic<bool> failing{true};
    std::atomic<int> answered{0}; /* failures the peer gave */
    std::unique_ptr<koru_test::FaultProxy> peer;
    std::unique_ptr<korusim::CrateSim> crate;
    std::unique_ptr<korusim::P8080Sim> rack;
    std::string key;
    int handle = -1;
};

} // namespace systest
