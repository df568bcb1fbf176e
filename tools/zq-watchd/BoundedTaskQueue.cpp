/*
 * Implements httplib's task queue with a fixed pool of worker threads and a bounded deque of
 * waiting jobs. enqueue appends under the mutex and wakes one worker while fewer than maxWaiting
 * jobs wait; otherwise it runs the job at once on the calling thread with a thread-local flag set,
 * which the job reads through Shedding. shutdown marks the stop once, wakes every worker and joins
 * them, and workers finish the queued jobs before they return.
 */
#include "BoundedTaskQueue.h"

namespace zq::watchd {

namespace {
// Thread-local, so only the job running inline on the enqueuing thread sees true.
thread_local bool t_shedding = false;
}

BoundedTaskQueue::BoundedTaskQueue(size_t threads, size_t maxWaiting) : m_maxWaiting(maxWaiting) {
    for (size_t i = 0; i < threads; ++i) m_threads.emplace_back([this] { Work(); });
}

BoundedTaskQueue::~BoundedTaskQueue() { shutdown(); }

bool BoundedTaskQueue::Shedding() { return t_shedding; }

void BoundedTaskQueue::enqueue(std::function<void()> fn) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_jobs.size() < m_maxWaiting) {
            m_jobs.push_back(std::move(fn));
            m_ready.notify_one();
            return;
        }
    }
    // Runs outside the lock, so other enqueues and workers are not held up by the shed job.
    t_shedding = true;
    fn();
    t_shedding = false;
}

void BoundedTaskQueue::shutdown() {
    {
        const std::lock_guard lock(m_mutex);
        if (m_stop) return;
        m_stop = true;
    }
    m_ready.notify_all();
    for (std::thread& t : m_threads) t.join();
}

void BoundedTaskQueue::Work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_ready.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
            // What was accepted is served, also while stopping: each job ends by its deadlines.
            if (m_jobs.empty()) return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

}  // namespace zq::watchd
