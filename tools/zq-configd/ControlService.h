#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "wire/ConfigControl.h"

namespace zq::configd {

class ConfigStore;
class ModuleSyncer;
class Outbox;
class SyncService;

// zqctl's config commands: history, show, diff, rollback. Answered one at a
// time on a thread of their own, so that a long sync does not hold a look
// at the history; a rollback is a sync of the module like any other.
class ControlService {
public:
    static constexpr size_t kMaxQueued = 64;

    ControlService(ConfigStore& store, ModuleSyncer& syncer, SyncService& syncs, Outbox& outbox,
                   std::chrono::milliseconds deadline);
    ~ControlService() { Stop(); }
    ControlService(const ControlService&) = delete;
    ControlService& operator=(const ControlService&) = delete;

    void Start();
    void Stop();
    // From the library's callback: never waits. False when too many wait.
    bool Submit(uint16_t requester, const wire::ConfigRequest& request);

    // The answer to one request (tests call it directly).
    wire::ConfigReply Answer(const wire::ConfigRequest& request);

private:
    void Run();
    void History(const wire::ConfigRequest& q, wire::ConfigReply& r);
    void Show(const wire::ConfigRequest& q, wire::ConfigReply& r);
    void Diff(const wire::ConfigRequest& q, wire::ConfigReply& r);
    void Rollback(const wire::ConfigRequest& q, wire::ConfigReply& r);

    ConfigStore& m_store;
    ModuleSyncer& m_syncer;
    SyncService& m_syncs;
    Outbox& m_outbox;
    const std::chrono::milliseconds m_deadline;

    std::mutex m_lock;
    std::condition_variable m_ready;
    std::deque<std::pair<uint16_t, wire::ConfigRequest>> m_queue;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace zq::configd
