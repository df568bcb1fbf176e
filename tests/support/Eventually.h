#pragma once
#include <chrono>
#include <functional>
#include <thread>

namespace zq::test {

// Polls `done` every `every` until it holds or `timeout` passes; whether it
// held. For outcomes that another process or thread brings about at a time
// the test does not know. A check that costs much (a process run, a round
// trip) is polled less often.
inline bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                       std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(every);
    }
}

}  // namespace zq::test
