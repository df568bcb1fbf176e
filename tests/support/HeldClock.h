#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/Clock.h"
#include "platform/LibraryClock.h"

namespace zq::test {

// The library clock in the test's hands while this object lives: the
// link's 10 s retry, its 2 s echo, the connect and query time-outs pass
// when the test says. The clock starts at the system tick and goes on at
// `pace` library milliseconds per real one (0 stands still); Advance jumps.
class HeldClock {
public:
    explicit HeldClock(uint32_t pace = 1) : m_pace(pace) {
        HoldLibraryClock(platform::SystemTickMs());
        m_ticker = std::thread([this] { Tick(); });
    }
    ~HeldClock() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        m_ticker.join();
        ReleaseLibraryClock();
    }
    HeldClock(const HeldClock&) = delete;
    HeldClock& operator=(const HeldClock&) = delete;

    void Advance(std::chrono::milliseconds by) { AdvanceLibraryClock(static_cast<uint32_t>(by.count())); }
    void SetPace(uint32_t pace) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_pace = pace;
    }
    static uint32_t Now() { return LibraryClockNow(); }
    // Library milliseconds since `since`, a reading of Now().
    static uint32_t Since(uint32_t since) { return LibraryClockNow() - since; }
    // Lets a link thread take a few turns (100 ms each at most), so that a
    // timer due on the moved clock has run: before a test checks that
    // nothing came of it.
    static void LetTimersRun() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

private:
    void Tick() {
        using Steady = std::chrono::steady_clock;
        std::unique_lock<std::mutex> guard(m_lock);
        auto last = Steady::now();
        uint64_t microseconds = 0;  // library time not yet added, in µs
        while (!m_wake.wait_for(guard, std::chrono::milliseconds(5), [this] { return m_stop; })) {
            const auto now = Steady::now();
            microseconds += static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - last).count()) * m_pace;
            last = now;
            AdvanceLibraryClock(static_cast<uint32_t>(microseconds / 1000));
            microseconds %= 1000;
        }
    }

    std::mutex m_lock;  // guards m_pace and m_stop
    std::condition_variable m_wake;
    uint32_t m_pace;
    bool m_stop = false;
    std::thread m_ticker;
};

}  // namespace zq::test
