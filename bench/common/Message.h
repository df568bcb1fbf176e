#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/ChildRole.h"
#include "common/ProcFigures.h"
#include "common/Stats.h"

// What the senders put in each payload, the same for every system measured:
// a tag byte, then a 64-bit count at offset 8. A data message counts up; the
// end message, sent after the last data message, tells how many were sent
// and when sending started. Where the sender keeps a window (AckWindow.h),
// the receiver answers with an ack message: the count it has received.
namespace zq::bench {

constexpr uint8_t kDataTag = 'D';
constexpr uint32_t kCountEnd = 16;  // a data message's count ends here
constexpr uint8_t kEndTag = 'E';
constexpr uint32_t kEndSize = 24;
constexpr uint32_t kAckCommand = 0x5A54;
constexpr uint8_t kAckTag = 'A';
constexpr uint32_t kAckSize = 16;

inline void PutU64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, sizeof v); }
inline uint64_t GetU64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void FillEnd(uint8_t* p, uint64_t sent, uint64_t startNs) {
    std::memset(p, 0, kEndSize);
    p[0] = kEndTag;
    PutU64(p + 8, sent);
    PutU64(p + 16, startNs);
}

inline void FillAck(uint8_t* p, uint64_t received) {
    std::memset(p, 0, kAckSize);
    p[0] = kAckTag;
    PutU64(p + 8, received);
}
// The count an ack message carries, or nothing for another message.
inline bool ReadAck(const uint8_t* p, uint32_t n, uint64_t& received) {
    if (n < kAckSize || p[0] != kAckTag) return false;
    received = GetU64(p + 8);
    return true;
}

// The receiving side's count. The clock is read at the first data message
// and at the end message, which follows the last data message on the same
// stream; reading it for every message would cost more than some systems
// take to deliver one.
struct Tally {
    uint64_t received = 0;
    uint64_t gaps = 0;  // a count that did not follow the one before: lost or reordered
    uint64_t expected = 0;
    uint64_t firstNs = 0;
    uint64_t lastNs = 0;
    bool ended = false;
    uint64_t sent = 0;
    uint64_t startNs = 0;

    void OnPayload(const uint8_t* p, uint32_t n) {
        if (n >= kCountEnd && p[0] == kDataTag) {
            const uint64_t count = GetU64(p + 8);
            if (count != expected) ++gaps;
            expected = count + 1;
            if (received++ == 0) firstNs = NowNs();
        } else if (n >= kEndSize && p[0] == kEndTag && !ended) {
            lastNs = NowNs();
            sent = GetU64(p + 8);
            startNs = GetU64(p + 16);
            ended = true;
        }
    }

    std::string ResultLine(double cpuSeconds) const {
        char line[256];
        std::snprintf(line, sizeof line, "RESULT received=%llu sent=%llu gaps=%llu start=%llu first=%llu last=%llu cpu=%.4f\n",
                      static_cast<unsigned long long>(received), static_cast<unsigned long long>(sent),
                      static_cast<unsigned long long>(gaps), static_cast<unsigned long long>(startNs),
                      static_cast<unsigned long long>(firstNs), static_cast<unsigned long long>(lastNs), cpuSeconds);
        return line;
    }
};

// What a sender did: data messages sent, when it started, its CPU time.
struct FloodTotals {
    bool ok = true;
    uint64_t sent = 0;
    uint64_t startNs = 0;
    double cpuSeconds = 0;

    std::string SentLine() const {
        char line[96];
        std::snprintf(line, sizeof line, "SENT sent=%llu cpu=%.4f\n", static_cast<unsigned long long>(sent), cpuSeconds);
        return line;
    }
};

// Sends data messages of `size` bytes for `durationNs`, reading the clock
// once every `batch` messages. `send(data, size)` and `endBatch()` give false
// on a failure, which ends the flood with ok false.
template <class Send, class EndBatch>
FloodTotals Flood(uint32_t size, uint64_t durationNs, uint32_t batch, Send send, EndBatch endBatch) {
    // The count sits at offset 8: 16 bytes at least.
    size = std::max<uint32_t>(size, kCountEnd);
    std::vector<uint8_t> data(size, 0x5A);
    data[0] = kDataTag;
    FloodTotals t;
    const double cpuBefore = SelfCpuSeconds();
    t.startNs = NowNs();
    do {
        for (uint32_t i = 0; i < batch; ++i) {
            PutU64(data.data() + 8, t.sent++);
            if (!send(data.data(), size)) t.ok = false;
        }
        if (!endBatch()) t.ok = false;
    } while (t.ok && NowNs() - t.startNs < durationNs);
    t.cpuSeconds = SelfCpuSeconds() - cpuBefore;
    return t;
}

// What a flood run measured, from the receiver's RESULT line and the
// sender's SENT line: the rate from the first send to the last arrival, the
// share lost, the count gaps and both ends' CPU per message. `count` and
// `startNs` come from whichever side tells them.
struct FloodFigures {
    bool ok = false;
    double rate = 0;       // delivered messages per second
    double lostShare = 0;  // of the messages sent
    double gaps = 0;       // counts that did not follow the one before: lost or reordered
    double sendCpuNs = 0, recvCpuNs = 0;

    void Read(const std::string& result, const std::string& sent, double count, double startNs) {
        const double received = Field(result, "received");
        const double seconds = (Field(result, "last") - startNs) / 1e9;
        ok = seconds > 0 && count > 0;
        rate = ok ? received / seconds : 0;
        lostShare = count > 0 ? (count - received) / count : 0;
        gaps = Field(result, "gaps");
        sendCpuNs = count > 0 ? Field(sent, "cpu") * 1e9 / count : 0;
        recvCpuNs = received > 0 ? Field(result, "cpu") * 1e9 / received : 0;
    }
};

}  // namespace zq::bench
