#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zq {

// The lock of one export family, held for the whole of a call, so that the
// family's calls run one at a time. A call that takes a time-out waits for
// it only within that time-out, measured on the library clock, so that a
// crowd of callers of one family cannot make the last of them wait the sum
// of the others' time-outs.
class ExportLock {
public:
    ExportLock() = default;
    ExportLock(const ExportLock&) = delete;
    ExportLock& operator=(const ExportLock&) = delete;

    // Waits as long as it takes (the calls without a time-out).
    void lock();
    void unlock();

    // Takes the lock unless `limitMs` pass first. `remainingMs` is what the
    // call has left of its limit: all of it when the lock was free at once,
    // else what is left once it was taken. False, with nothing held, when
    // the limit passed first, or nothing of it is left by the time the lock
    // comes free: such a call has no time to ask anything in.
    bool TryLockWithin(uint32_t limitMs, uint32_t& remainingMs);

    // The calls that hold the lock or wait for it now.
    int Callers();

private:
    std::mutex m_guard;  // guards m_held and m_waiting
    std::condition_variable m_freed;
    bool m_held = false;
    int m_waiting = 0;
};

}  // namespace zq
