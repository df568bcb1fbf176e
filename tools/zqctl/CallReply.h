#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "InboundPacket.h"

// The reply `call` waits for: the first packet from the called module,
// offered on the library's link thread and taken on the main thread.
//
// A module of another host whose id is taken here answers from its alias,
// an id the callback cannot place by itself. So, when told to, this keeps
// the first packet of each other id (a few ids at a time) for the main
// thread, which asks the proxy whose ids they are.
namespace zqctl {

// A packet with its payload, kept past the callback.
struct Arrival {
    uint64_t timeUs = 0;
    uint32_t from = 0;
    std::optional<uint32_t> command;
    std::vector<uint8_t> payload;

    InboundPacket View() const { return {timeUs, from, command, payload}; }
};

class CallReply {
public:
    // Other ids kept at a time: a busy host costs a few lookups, never memory.
    static constexpr size_t kMaxStrays = 8;

    // Which of the packets from other ids is the reply, if one is; runs on
    // the main thread without this object's lock.
    using Picker = std::function<std::optional<size_t>(const std::vector<Arrival>&)>;

    // From now on takes a packet from `module` as the reply, and with
    // `keepStrays` keeps those from other ids for a Picker.
    void Arm(uint16_t module, bool keepStrays);
    // The library's callback hands every packet here.
    void Offer(uint32_t srcModule, const uint8_t* payload, uint32_t length);
    // Makes Wait look at its `stop` again.
    void Wake();

    // Waits until the reply is there, `stop` holds (asked with the lock
    // held) or `deadline` passes; packets from other ids go to `pick` as
    // they come. The reply, if one came.
    std::optional<Arrival> Wait(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& stop,
                                const Picker& pick);

private:
    std::mutex m_lock;
    std::condition_variable m_arrived;
    bool m_armed = false;
    bool m_keepStrays = false;
    uint16_t m_module = 0;
    std::optional<Arrival> m_reply;
    std::vector<Arrival> m_strays;  // distinct ids, not yet picked over
    std::set<uint32_t> m_notIt;     // ids a Picker has seen and passed over
};

}  // namespace zqctl
