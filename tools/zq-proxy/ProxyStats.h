#pragma once
#include <chrono>
#include <cstdint>
#include <ctime>

namespace zq::proxy {

// Running counts of the proxy, reported in its information records.
struct ProxyStats {
    std::time_t startedAt = std::time(nullptr);
    std::chrono::steady_clock::time_point startedTick = std::chrono::steady_clock::now();

    uint64_t connectionsAccepted = 0;
    uint64_t connectionsOpen = 0;
    uint64_t packetsReceived = 0;   // whole packets cut from clients
    uint64_t packetsRouted = 0;     // delivered to another module's connection
    uint64_t packetsForwarded = 0;  // handed to the fabric for another host or a device
    uint64_t packetsArrived = 0;    // came from the fabric, delivered here
    uint64_t packetsAnswered = 0;   // registrations and information requests answered
    uint64_t failuresReported = 0;  // transfer-failure reports sent
    uint64_t reportsDropped = 0;    // reports that could not go: their sender was blocked or gone
    uint64_t packetsDropped = 0;    // neither routed nor answered nor reported
    uint64_t sendersHeldBack = 0;   // times a sender waited for a full output queue
    uint64_t refusedBlocked = 0;    // packets refused because their receiver was blocked (code 5)
    uint64_t outputBytes = 0;       // bytes waiting in every connection's output, monitors' aside
    uint64_t monitorBytes = 0;      // bytes waiting for monitors (their own budget)
    uint64_t monitorCopiesDropped = 0;  // copies a monitor did not get: it was behind, or over the budget
    uint64_t monitorsRefused = 0;   // subscriptions refused: not allowed, or too many
    // The budget a connection's output counts in.
    uint64_t& OutputOf(bool monitor) { return monitor ? monitorBytes : outputBytes; }
    uint64_t connectionsTimedOut = 0;   // closed by a time-out: registration, packet, silence, stall
    uint64_t connectionsEvicted = 0;    // unregistered ones closed to make room, or refused at accept
    uint64_t connectionsRefusedPerUser = 0;  // refused at accept: their user held its quota

    uint32_t UptimeSeconds() const {
        const auto up = std::chrono::steady_clock::now() - startedTick;
        return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(up).count());
    }
};

}  // namespace zq::proxy
