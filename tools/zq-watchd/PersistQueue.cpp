/*
 * Buffers kept records from the link thread and writes them to the history database on a worker
 * thread. Push queues records under the mutex up to m_maxQueued and counts the rest as dropped.
 * Run wakes each second or on stop, swaps out the whole buffer and writes it in one call, and
 * prunes at most once a minute. The destructor sets m_stop and joins; Run makes one last write and
 * prune before it returns.
 */
#include "PersistQueue.h"

#include <chrono>

#include "WallClock.h"
#include "WatchLog.h"

namespace zq::watchd {

namespace {
constexpr auto kWriteEvery = std::chrono::seconds(1);
constexpr int64_t kPruneEveryMs = 60'000;
}  // namespace

// m_thread is declared last, so the worker starts only after every other member is built.
PersistQueue::PersistQueue(HistoryDb& db, WatchCounters& counters, int64_t retainMs, size_t maxQueued)
    : m_db(db), m_counters(counters), m_retainMs(retainMs), m_maxQueued(maxQueued), m_thread([this] { Run(); }) {}

PersistQueue::~PersistQueue() {
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void PersistQueue::Push(const WatchReport& report, int64_t timeMs) {
    const std::lock_guard lock(m_mutex);
    for (const WatchRecord& record : report.records) {
        // Each record is checked on its own, so part of a report can be queued and the rest
        // dropped.
        if (m_waiting.size() >= m_maxQueued) {
            m_counters.persistDropped.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        m_waiting.push_back({report.module, record, timeMs});
    }
}

void PersistQueue::Run() {
    // lastPrune starts at 0, so the first pass prunes.
    int64_t lastPrune = 0;
    bool failing = false;
    std::vector<StoredSample> batch;
    for (;;) {
        bool stop = false;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait_for(lock, kWriteEvery, [this] { return m_stop; });
            stop = m_stop;
            // The swap empties m_waiting, so the write runs outside the lock.
            batch.swap(m_waiting);
        }
        std::string error;
        if (!m_db.Write(batch, error)) {
            m_counters.persistDropped.fetch_add(batch.size(), std::memory_order_relaxed);
            // Only the first failure of a run is logged, but every dropped point is counted.
            if (!failing) LogLine("database: %zu points not written: %s", batch.size(), error.c_str());
            failing = true;
        } else if (failing && !batch.empty()) {
            LogLine("database: writing again");
            failing = false;
        }
        batch.clear();
        const int64_t now = WallClockMs();
        if (now - lastPrune >= kPruneEveryMs || stop) {
            lastPrune = now;
            if (m_db.Prune(now - m_retainMs, error) < 0) LogLine("database: pruning failed: %s", error.c_str());
        }
        if (stop) return;
    }
}

}  // namespace zq::watchd
