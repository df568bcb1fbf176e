#pragma once
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>

namespace zq::bench {

// A count one thread raises and another sleeps on (a futex): the waiting
// side never spins, so it leaves the cores to the processes measured.
class WakeCount {
public:
    uint32_t Seen() const { return m_count.load(std::memory_order_acquire); }

    void Bump() {
        m_count.fetch_add(1, std::memory_order_release);
        syscall(SYS_futex, Word(), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }

    // Waits until the count moves past `seen`; false when `timeout` passed first.
    bool WaitPast(uint32_t seen, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (Seen() == seen) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            timespec wait{0, 100 * 1000 * 1000};
            syscall(SYS_futex, Word(), FUTEX_WAIT_PRIVATE, seen, &wait, nullptr, 0);
        }
        return true;
    }

private:
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    uint32_t* Word() { return reinterpret_cast<uint32_t*>(&m_count); }

    std::atomic<uint32_t> m_count{0};
};

}  // namespace zq::bench
