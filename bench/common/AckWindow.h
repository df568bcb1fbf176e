#pragma once
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "common/Message.h"
#include "common/WakeCount.h"

namespace zq::bench {

// Flow control for throughput runs that must lose nothing where the path
// has none of its own end to end (NATS core drops, a proxy refuses): the
// sender keeps at most `window` messages unanswered, and the receiver
// answers every AckEvery() messages with the count it has received. A
// window of 0 is no flow control at all: the sender floods.
class AckWindow {
public:
    explicit AckWindow(uint64_t window) : m_window(window) {}

    uint64_t Window() const { return m_window; }
    // A quarter of the window: the sender is never left idle waiting for
    // the first answer of a full window.
    uint64_t AckEvery() const { return std::max<uint64_t>(1, m_window / 4); }
    // Receiver side: whether the `received`-th message is answered.
    bool Answers(uint64_t received) const { return m_window > 0 && received % AckEvery() == 0; }

    // Sender side, from whatever thread takes the answers.
    void Acked(uint64_t count) {
        uint64_t seen = m_acked.load(std::memory_order_relaxed);
        while (count > seen && !m_acked.compare_exchange_weak(seen, count, std::memory_order_release)) {
        }
        m_wake.Bump();
    }
    // Waits until fewer than `window` of the `sent` messages are unanswered.
    // A message lost on the way is never answered: after `stall` without an
    // answer the sender goes on, and the stall is counted.
    void WaitRoom(uint64_t sent, std::chrono::milliseconds stall = std::chrono::milliseconds(500)) {
        if (m_window == 0) return;
        for (;;) {
            // Read before the count, so an answer in between is not slept through.
            const uint32_t seen = m_wake.Seen();
            if (sent - m_acked.load(std::memory_order_acquire) < m_window) return;
            if (!m_wake.WaitPast(seen, stall)) {
                if (sent - m_acked.load(std::memory_order_acquire) >= m_window) ++m_stalls;
                return;
            }
        }
    }
    uint64_t Stalls() const { return m_stalls; }

private:
    uint64_t m_window;
    std::atomic<uint64_t> m_acked{0};
    WakeCount m_wake;
    uint64_t m_stalls = 0;
};

// What a windowed sender did: messages taken, refused, when it started, its CPU.
struct WindowedTotals {
    uint64_t sent = 0;
    uint64_t refused = 0;
    uint64_t startNs = 0;
    double cpuSeconds = 0;
};

// Sends data messages of `size` bytes for `durationNs`, keeping `window`;
// `send(data, size)` gives false where the message was refused.
template <class Send>
WindowedTotals WindowedFlood(uint32_t size, uint64_t durationNs, AckWindow& window, Send send) {
    // The count sits at offset 8: 16 bytes at least.
    size = std::max<uint32_t>(size, kCountEnd);
    std::vector<uint8_t> data(size, 0x5A);
    data[0] = kDataTag;
    WindowedTotals t;
    const double cpuBefore = SelfCpuSeconds();
    t.startNs = NowNs();
    do {
        for (int i = 0; i < 64; ++i) {
            window.WaitRoom(t.sent);
            PutU64(data.data() + 8, t.sent);
            if (send(data.data(), size))
                ++t.sent;
            else
                ++t.refused;
        }
    } while (NowNs() - t.startNs < durationNs);
    t.cpuSeconds = SelfCpuSeconds() - cpuBefore;
    return t;
}

}  // namespace zq::bench
