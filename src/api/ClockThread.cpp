#include "api/ClockThread.h"

#include <chrono>
#include <exception>

#include "platform/LibraryClock.h"

namespace zq {

bool ClockThread::Start() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_running) return true;
    if (m_thread.joinable()) m_thread.join();
    m_running = true;
    try {
        m_thread = std::thread(&ClockThread::Loop, this);
    } catch (const std::exception&) {  // no thread, or no memory for one
        m_running = false;
        return false;
    }
    return true;
}

void ClockThread::Stop() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_running = false;
    }
    // Woken at once rather than after its 100 ms sleep, so END_ZQ_CMDER is quick.
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

bool ClockThread::Running() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_running;
}

void ClockThread::Loop() {
    std::unique_lock<std::mutex> guard(m_lock);
    while (m_running) {
        LibraryClockRefresh();
        m_wake.wait_for(guard, std::chrono::milliseconds(100), [this] { return !m_running; });
    }
}

}  // namespace zq
