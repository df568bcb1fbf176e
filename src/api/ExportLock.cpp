#include "api/ExportLock.h"

#include <chrono>

#include "platform/LibraryClock.h"

namespace zq {

namespace {
// How often a waiter with a time-out looks at the library clock (which
// itself moves every 100 ms).
constexpr auto kClockLook = std::chrono::milliseconds(10);
}  // namespace

void ExportLock::lock() {
    std::unique_lock<std::mutex> guard(m_guard);
    ++m_waiting;
    m_freed.wait(guard, [this] { return !m_held; });
    --m_waiting;
    m_held = true;
}

void ExportLock::unlock() {
    {
        std::lock_guard<std::mutex> guard(m_guard);
        m_held = false;
    }
    // Every waiter looks: one whose time has run out gives the lock up, and
    // a wake meant for it must not be lost to the others.
    m_freed.notify_all();
}

bool ExportLock::TryLockWithin(uint32_t limitMs, uint32_t& remainingMs) {
    std::unique_lock<std::mutex> guard(m_guard);
    remainingMs = limitMs;
    if (!m_held) {
        m_held = true;
        return true;
    }
    LibraryClockRefresh();
    const uint32_t start = LibraryClockNow();
    ++m_waiting;
    while (m_held && LibraryClockNow() - start < limitMs) m_freed.wait_for(guard, kClockLook);
    --m_waiting;
    if (m_held) return false;
    remainingMs = LibraryClockLeft(start, limitMs);
    // Free, but too late for this call; the others were woken as well.
    if (remainingMs == 0) return false;
    m_held = true;
    return true;
}

int ExportLock::Callers() {
    std::lock_guard<std::mutex> guard(m_guard);
    return (m_held ? 1 : 0) + m_waiting;
}

}  // namespace zq
