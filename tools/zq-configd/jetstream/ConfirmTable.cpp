/*
 * Keeps, under one mutex, each host's latest reported number and code per module. Record wakes any
 * waiters, Wait rescans the table on each wake, and Close releases every waiter for good.
 */
#include "jetstream/ConfirmTable.h"

#include "ConfigVersion.h"

namespace zq::configd {

void ConfirmTable::Record(const std::string& host, uint16_t module, uint64_t number, uint32_t code) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        Said& said = m_said[{host, module}];
        // An older number is dropped, so a late out-of-order confirmation cannot undo a newer one.
        // An equal number overwrites the code.
        if (number < said.number) return;
        said = {number, code};
    }
    m_changed.notify_all();
}

uint32_t ConfirmTable::Wait(uint16_t module, uint64_t number, const std::vector<std::string>& hosts,
                            Clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(m_lock);
    bool noSpace = false;
    bool failed = false;
    const auto allSaid = [&] {
        noSpace = failed = false;
        bool all = true;
        for (const std::string& host : hosts) {
            const auto it = m_said.find({host, module});
            if (it == m_said.end() || it->second.number < number) {
                all = false;
                continue;
            }
            noSpace = noSpace || it->second.code == kSyncNoSpace;
            failed = failed || it->second.code != kSyncDone;
        }
        return all;
    };
    // After Close, allSaid runs once more so the result reflects the final table. On timeout the
    // flags keep their values from the last scan, so a host's kSyncNoSpace still wins.
    const bool all = m_changed.wait_until(guard, deadline, [&] { return allSaid() || m_closed; }) && allSaid();
    if (noSpace) return kSyncNoSpace;
    return all && !failed ? kSyncDone : kSyncNotConfirmed;
}

void ConfirmTable::Close() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_closed = true;
    }
    m_changed.notify_all();
}

}  // namespace zq::configd
