#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "HistoryDb.h"
#include "SampleSink.h"
#include "WatchCounters.h"

namespace zq::watchd {

// Hands the kept records to the database from a thread of its own, once a
// second, so a slow disk never holds up the library's link thread. Points
// beyond `maxQueued` waiting are dropped and counted. Prunes points older
// than the retention once a minute.
class PersistQueue final : public SampleSink {
public:
    PersistQueue(HistoryDb& db, WatchCounters& counters, int64_t retainMs, size_t maxQueued = 1'000'000);
    ~PersistQueue() override;  // writes what waits, then stops
    PersistQueue(const PersistQueue&) = delete;
    PersistQueue& operator=(const PersistQueue&) = delete;

    void Push(const WatchReport& report, int64_t timeMs) override;

private:
    void Run();

    HistoryDb& m_db;
    WatchCounters& m_counters;
    const int64_t m_retainMs;
    const size_t m_maxQueued;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<StoredSample> m_waiting;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace zq::watchd
