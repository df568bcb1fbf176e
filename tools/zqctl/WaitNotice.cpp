/*
 * Shows a waiting notice from a helper thread that is started only when stderr is a terminal. The
 * destructor sets m_done under the lock, wakes the thread and joins it, so the notice never
 * outlives the object.
 */
#include "WaitNotice.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace zqctl {

WaitNotice::WaitNotice(std::string what) : m_what(std::move(what)) {
    // Without a thread, the destructor returns at once.
    if (isatty(STDERR_FILENO) == 1) m_thread = std::thread(&WaitNotice::Run, this);
}

WaitNotice::~WaitNotice() {
    if (!m_thread.joinable()) return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Set under the lock so Run's predicate cannot miss it between its check and its wait.
        m_done = true;
    }
    m_ended.notify_one();
    m_thread.join();
}

void WaitNotice::Run() {
    std::unique_lock<std::mutex> lock(m_lock);
    // If the wait ends within a second, nothing is printed.
    if (m_ended.wait_for(lock, std::chrono::seconds(1), [this] { return m_done; })) return;
    std::fprintf(stderr, "zqctl: waiting for %s...", m_what.c_str());
    std::fflush(stderr);
    // The lock is released while waiting, so the destructor can set m_done.
    m_ended.wait(lock, [this] { return m_done; });
    // Back to the start of the line and clear it.
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

}  // namespace zqctl
