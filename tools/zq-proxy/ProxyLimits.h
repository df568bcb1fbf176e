#pragma once
#include <chrono>
#include <cstddef>

namespace zq::proxy {

// How long the proxy waits for its peers and how much it holds for them,
// so that one misbehaving module cannot hurt the others. Every value is a
// setting of zq-proxy; tests use shorter ones.
struct ProxyLimits {
    using Ms = std::chrono::milliseconds;

    // A sender waits at most this long for one full receiver; after that the
    // receiver counts as blocked and packets for it are refused (code 5).
    Ms holdGrace{1000};
    // A receiver that took no byte for this long while packets wait for it
    // is disconnected and its id freed.
    Ms stallTimeout{30000};
    // A new connection must register within this time.
    Ms registerTimeout{10000};
    // A packet whose first bytes arrived must be complete within this time.
    Ms packetTimeout{30000};
    // A registered module that sends nothing for this long is gone (the
    // library sends an echo after 2 s without traffic).
    Ms silenceTimeout{20000};
    // Connections that have not registered yet; past it the oldest goes.
    size_t maxUnregistered = 256;
    // Connections one local user may hold, so that one cannot lock out the
    // others; 0: a quarter of what the descriptor limit allows.
    size_t maxConnectionsPerUser = 0;
    // Bytes waiting for receivers, over all of them; past it the receivers
    // holding the most are refused new packets (code 5).
    size_t outputBudget = size_t{64} << 20;
    // Monitors at most, and what their copies may hold in all: a budget of
    // their own, so watching never costs routing its budget.
    size_t maxMonitors = 8;
    size_t monitorBudget = size_t{8} << 20;
    // Descriptors kept free below the process limit for the proxy's own use
    // (its listener, logs, the settings files), so it never runs dry.
    size_t reservedDescriptors = 16;
};

}  // namespace zq::proxy
