#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace zq::watchd {

// Keeps a flood of one kind of line from filling the journal: the first
// line of a kind is said, then at most one per interval, telling how many
// were held back meanwhile.
class LogThrottle {
public:
    static constexpr size_t kKinds = 16;
    explicit LogThrottle(int64_t intervalMs = 10000) : m_intervalMs(intervalMs) {}

    // Whether a line of `kind` (below kKinds) may be said at `nowMs`; if so,
    // `held` is set to the lines of that kind held back since the last one.
    bool Allow(size_t kind, int64_t nowMs, uint64_t& held);

private:
    struct State {
        bool said = false;
        int64_t lastMs = 0;
        uint64_t held = 0;
    };
    const int64_t m_intervalMs;
    std::mutex m_mutex;
    std::array<State, kKinds> m_states{};
};

}  // namespace zq::watchd
