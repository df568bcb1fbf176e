#pragma once
#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zq::watchd {

// httplib's connections are served by a fixed number of threads with a
// bounded line of connections waiting for one. A connection beyond that
// line is handled at once on the accepting thread in shedding mode (the
// server answers 503 and closes), so a crowd of connections costs neither
// threads nor an unbounded queue.
class BoundedTaskQueue final : public httplib::TaskQueue {
public:
    BoundedTaskQueue(size_t threads, size_t maxWaiting);
    ~BoundedTaskQueue() override;

    void enqueue(std::function<void()> fn) override;
    void shutdown() override;

    // True on the thread running a job in shedding mode.
    static bool Shedding();

private:
    void Work();

    const size_t m_maxWaiting;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_jobs;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

}  // namespace zq::watchd
