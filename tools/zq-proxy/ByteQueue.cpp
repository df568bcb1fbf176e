/*
 * Keeps bytes in one vector between m_head and m_tail. Consuming only moves m_head, and Compact
 * slides the held bytes to the front only when Append or Tail needs room at the back.
 */
#include "ByteQueue.h"

#include <algorithm>
#include <cstring>

namespace zq::proxy {

void ByteQueue::Consume(size_t n) {
    m_head += std::min(n, Size());
    // Once everything is consumed both ends go back to 0, so the next write starts at the front
    // without a memmove.
    if (m_head == m_tail) m_head = m_tail = 0;
}

void ByteQueue::Compact() {
    if (m_head == 0) return;
    const size_t held = Size();
    if (held > 0) std::memmove(m_buf.data(), m_buf.data() + m_head, held);
    m_head = 0;
    m_tail = held;
}

void ByteQueue::Append(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return;
    if (m_buf.size() - m_tail < bytes.size()) {
        Compact();
        // Grows to at least double: a capacity of 100 with 90 held and 30 more arriving becomes
        // 200.
        if (m_buf.size() - m_tail < bytes.size()) m_buf.resize(std::max(m_buf.size() * 2, m_tail + bytes.size()));
    }
    std::memcpy(m_buf.data() + m_tail, bytes.data(), bytes.size());
    m_tail += bytes.size();
}

void ByteQueue::Release() {
    // Only an empty queue gives its storage back; swapping with a temporary frees the capacity,
    // which clear() would keep.
    if (!Empty()) return;
    m_head = m_tail = 0;
    std::vector<uint8_t>().swap(m_buf);
}

std::span<uint8_t> ByteQueue::Tail(size_t limit) {
    if (Size() >= limit) return {};
    Compact();
    // The room is limit minus what is held, even when Append has grown the buffer larger.
    if (m_buf.size() < limit) m_buf.resize(limit);
    return {m_buf.data() + m_tail, limit - m_tail};
}

}  // namespace zq::proxy
