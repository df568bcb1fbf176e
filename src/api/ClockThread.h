#pragma once
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zq {

// Keeps the library clock: stores the system tick every 100 ms while running.
// While a test holds the clock (LibraryClock.h) its stores change nothing.
class ClockThread {
public:
    ClockThread() = default;
    ~ClockThread() { Stop(); }

    ClockThread(const ClockThread&) = delete;
    ClockThread& operator=(const ClockThread&) = delete;

    // Starts the thread unless it already runs. False when it cannot start.
    bool Start();
    // Ends the thread and waits until it has left its loop.
    void Stop();
    bool Running();

private:
    void Loop();

    std::mutex m_lock;  // guards m_running; the wake-up of Stop waits on it
    std::condition_variable m_wake;
    bool m_running = false;
    std::thread m_thread;
};

}  // namespace zq
