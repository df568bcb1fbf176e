/*
 * Hands a call's reply from the library's link thread, which calls Offer for every packet, to the
 * main thread blocked in Wait, through one mutex and condition variable. Arm must come before the
 * command is sent, and Wait disarms. Packets from other ids queue as strays for the picker, which
 * runs unlocked and either names the reply or has the batch's ids marked as passed over.
 */
#include "CallReply.h"

#include <algorithm>
#include <utility>

#include "ArrivalClock.h"
#include "SessionList.h"
#include "command/CallbackHead.h"
#include "link/CmdHead.h"

namespace zqctl {

void CallReply::Arm(uint16_t module, bool keepStrays) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_module = module;
    m_keepStrays = keepStrays;
    m_armed = true;
}

void CallReply::Offer(uint32_t srcModule, const uint8_t* payload, uint32_t length) {
    const uint64_t now = NowMicros();
    std::optional<uint32_t> command;
    if (const auto head = AgreeingHead(zq::CallbackHead(), srcModule, length)) command = head->command;
    std::lock_guard<std::mutex> guard(m_lock);
    // Only the first reply counts: once m_reply is set, later packets are dropped.
    if (!m_armed || m_reply) return;
    // The sessions lists asked while picking are not the reply, whatever was called.
    if (m_keepStrays && srcModule == zq::MODULE_PROXY && command == kCmdSessionsReply) return;
    if (srcModule == m_module) {
        m_reply = Arrival{now, srcModule, command, std::vector<uint8_t>(payload, payload + length)};
        m_arrived.notify_one();
        return;
    }
    // Only the local proxy speaks as module 0, so it is never an alias.
    if (!m_keepStrays || srcModule == zq::MODULE_PROXY || m_strays.size() >= kMaxStrays ||
        m_notIt.contains(srcModule) ||
        std::any_of(m_strays.begin(), m_strays.end(), [&](const Arrival& a) { return a.from == srcModule; }))
        return;
    m_strays.push_back(Arrival{now, srcModule, command, std::vector<uint8_t>(payload, payload + length)});
    m_arrived.notify_one();
}

void CallReply::Wake() {
    // Notifying under the lock keeps a Wait that has just checked stop from missing the wake.
    std::lock_guard<std::mutex> guard(m_lock);
    m_arrived.notify_one();
}

std::optional<Arrival> CallReply::Wait(std::chrono::steady_clock::time_point deadline,
                                       const std::function<bool()>& stop, const Picker& pick) {
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_reply && !stop()) {
        if (m_strays.empty()) {
            // wait_until returns false only when the deadline passed and the predicate still
            // fails.
            if (!m_arrived.wait_until(lock, deadline, [&] { return m_reply || !m_strays.empty() || stop(); })) break;
            continue;
        }
        // The lookups wait for the link thread, which takes this lock for
        // every packet: they run without it.
        std::vector<Arrival> strays = std::exchange(m_strays, {});
        lock.unlock();
        const std::optional<size_t> found = pick(strays);
        lock.lock();
        if (found && *found < strays.size()) {
            // A reply from the module itself that arrived while the picker ran wins over the
            // picked alias.
            if (!m_reply) m_reply = std::move(strays[*found]);
        } else {
            // No pick: every id in this batch is passed over for good, so its later packets are
            // not kept again.
            for (const Arrival& a : strays) m_notIt.insert(a.from);
        }
    }
    m_armed = false;
    return std::exchange(m_reply, std::nullopt);
}

}  // namespace zqctl
