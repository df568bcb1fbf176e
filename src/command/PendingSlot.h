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
    explicit PendingSlot(size_t replySize) : reply(replySize, 0) {}

    std::atomic<uint32_t> sentAt{0};
    std::atomic<uint32_t> seq{0};
    std::atomic<int32_t> result{0};

    std::mutex replyLock;
    std::vector<uint8_t> reply;  // allocated once, keeps the newest reply
    uint32_t replyLength = 0;    // bytes of the newest reply that were filed

    // Files bytes [from, from + n) of `payload` (of `length` bytes) at
    // `offset` of the buffer; what the payload lacks becomes zero.
    void File(size_t offset, const uint8_t* payload, uint32_t length, uint32_t from, size_t n) {
        std::memset(reply.data() + offset, 0, n);
        if (length > from) std::memcpy(reply.data() + offset, payload + from, std::min<size_t>(n, length - from));
    }
};

}  // namespace zq
