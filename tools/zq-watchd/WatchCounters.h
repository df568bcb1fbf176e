#pragma once
#include <array>
#include <atomic>
#include <cstdint>

#include "RejectReason.h"

namespace zq::watchd {

// What /metrics counts besides the values. Written by the intake, read by
// the HTTP threads.
struct WatchCounters {
    std::atomic<uint64_t> reports{0};             // every report that arrived, refused ones too
    std::atomic<uint64_t> records{0};             // records kept
    std::atomic<uint64_t> unknownAttributes{0};   // attributes ignored in reports that were read
    std::atomic<uint64_t> persistDropped{0};      // points not written to the database
    std::atomic<uint64_t> httpShed{0};            // connections answered 503: every thread and place taken
    std::array<std::atomic<uint64_t>, kRejectReasonCount> rejected{};

    void Reject(RejectReason reason) { rejected[static_cast<size_t>(reason)].fetch_add(1, std::memory_order_relaxed); }
    uint64_t Rejected(RejectReason reason) const {
        return rejected[static_cast<size_t>(reason)].load(std::memory_order_relaxed);
    }
};

}  // namespace zq::watchd
