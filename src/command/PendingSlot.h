#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace zq {

// One family's pending request: the caller marks it and polls `result`; the
// link thread files the reply and completes it. The reply is written before
// `result` (release) and read after it (acquire). The buffer also has a lock,
// because a late reply may arrive while a caller copies an earlier one out.
struct PendingSlot {
    static constexpr uint32_t kNobody = 0xFFFFFFFF;

    explicit PendingSlot(size_t replySize) : reply(replySize, 0) {}

    std::atomic<uint32_t> sentAt{0};
    std::atomic<uint32_t> seq{0};
    std::atomic<int32_t> result{0};
    // The module the waiting caller asked: a status answer from any other
    // module is not taken for it.
    std::atomic<uint32_t> asked{kNobody};
    // The waiting caller's request has left with `seq`. Until then `seq` is
    // 0, which a failure report for a packet of sequence 0 must not match.
    std::atomic<bool> sent{false};

    std::mutex replyLock;
    std::vector<uint8_t> reply;  // allocated once, keeps the newest reply
    uint32_t replyLength = 0;    // bytes of the newest reply that were filed

    // A caller starts to wait for an answer from `module`. Done before the
    // request is queued, so an answer that comes at once is not missed.
    void Arm(uint32_t module, uint32_t now) {
        sent = false;
        seq = 0;
        asked = module;
        sentAt = now;
        result.store(-1, std::memory_order_release);
    }
    bool Waiting() const { return result.load(std::memory_order_acquire) == -1; }
    // No request of the caller is out any more.
    void Clear() {
        sent = false;
        sentAt = 0;
        seq = 0;
    }

    // Files bytes [from, from + n) of `payload` (of `length` bytes) at
    // `offset` of the buffer; what the payload lacks becomes zero.
    void File(size_t offset, const uint8_t* payload, uint32_t length, uint32_t from, size_t n) {
        std::memset(reply.data() + offset, 0, n);
        if (length > from) std::memcpy(reply.data() + offset, payload + from, std::min<size_t>(n, length - from));
    }
};

}  // namespace zq
