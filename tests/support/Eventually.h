#pragma once
#include <chrono>
#include <functional>
#include <thread>

namespace zq::test {

// Polls `done` every few milliseconds until it holds or `timeout` passes;
// whether it held. For outcomes that another process or thread brings
// about at a time the test does not know.
inline bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace zq::test
