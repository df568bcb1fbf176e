#pragma once
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "SyncWire.h"

namespace zq::configd {

class Outbox;

// Sync requests from modules: each listed module is one sync, run by a few
// workers; the reply goes when every one has its code or at the deadline,
// whichever comes first (those without a code by then get 4). A module
// whose sync still waits or runs gets 3; past `queue` syncs waiting or
// running, 1.
class SyncService {
public:
    using Clock = std::chrono::steady_clock;
    // Syncs one module: the folder becomes a version, the channel takes it.
    using ModuleSync = std::function<uint32_t(uint16_t module, uint32_t value1, uint32_t value2, Clock::time_point deadline)>;

    struct Settings {
        size_t queue = 64;
        std::chrono::milliseconds deadline{2500};
        size_t workers = 4;
    };

    SyncService(Settings settings, ModuleSync sync, Outbox& outbox);
    ~SyncService() { Stop(); }
    SyncService(const SyncService&) = delete;
    SyncService& operator=(const SyncService&) = delete;

    void Start();
    void Stop();

    // From the library's callback: never waits.
    void Submit(uint16_t requester, SyncRequest request);

    // Runs `work` on the caller's thread as a sync of `module`, unless one
    // waits or runs: then 3.
    uint32_t RunExclusive(uint16_t module, const std::function<uint32_t()>& work);

private:
    struct Pending {
        uint16_t requester = 0;
        SyncRequest request;
        std::vector<SyncResult> results;
        std::vector<bool> done;
        size_t left = 0;
        Clock::time_point deadline;
        bool replied = false;
    };
    struct Task {
        std::shared_ptr<Pending> pending;
        size_t index;
    };

    void Work();
    void Watch();
    void Finish(Pending& p, size_t index, uint32_t code);  // with the lock held
    void Reply(Pending& p);                                // with the lock held

    const Settings m_settings;
    const ModuleSync m_sync;
    Outbox& m_outbox;

    std::mutex m_lock;
    std::condition_variable m_tasksReady;
    std::condition_variable m_deadlinesChanged;
    std::deque<Task> m_tasks;
    std::vector<std::shared_ptr<Pending>> m_unanswered;
    std::bitset<65536> m_busy;
    size_t m_active = 0;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

}  // namespace zq::configd
