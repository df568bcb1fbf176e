#pragma once
#include <atomic>
#include <cstdint>
#include <span>

namespace zq::configd {

class ControlService;
class ServiceLog;
class SyncService;

// What reaches module 5 through the library's callback, which is told the
// sender and the payload but not the command: zqctl's config requests name
// themselves (magic and mark), everything else from a module must be a sync
// request. A payload that is neither is counted, logged now and then, and
// dropped without an answer: the library never sends one, so its sender is
// no library caller waiting for a reply.
class PacketSorter {
public:
    PacketSorter(SyncService& syncs, ControlService& control, ServiceLog& log)
        : m_syncs(syncs), m_control(control), m_log(log) {}

    // On the library's link thread: never waits.
    void Sort(uint32_t srcModule, std::span<const uint8_t> payload);

    uint64_t Malformed() const { return m_malformed.load(); }

private:
    SyncService& m_syncs;
    ControlService& m_control;
    ServiceLog& m_log;
    std::atomic<uint64_t> m_malformed{0};
    std::atomic<uint64_t> m_controlDropped{0};
};

}  // namespace zq::configd
