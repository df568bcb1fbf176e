#include "ByteQueue.h"

#include <algorithm>
#include <cstring>

namespace zq::proxy {

void ByteQueue::Consume(size_t n) {
    m_head += std::min(n, Size());
    if (m_head == m_tail) m_head = m_tail = 0;
}

void ByteQueue::Compact() {
    if (m_head == 0) return;
    const size_t held = Size();
    if (held > 0) std::memmove(m_buf.get(), m_buf.get() + m_head, held);
    m_head = 0;
    m_tail = held;
}

void ByteQueue::Grow(size_t needed) {
    const size_t capacity = std::max(m_capacity * 2, needed);
    std::unique_ptr<uint8_t[]> bigger(new uint8_t[capacity]);
    if (!Empty()) std::memcpy(bigger.get(), m_buf.get() + m_head, Size());
    m_tail = Size();
    m_head = 0;
    m_buf = std::move(bigger);
    m_capacity = capacity;
}

void ByteQueue::Append(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return;
    if (m_capacity - m_tail < bytes.size()) {
        Compact();
        if (m_capacity - m_tail < bytes.size()) Grow(m_tail + bytes.size());
    }
    std::memcpy(m_buf.get() + m_tail, bytes.data(), bytes.size());
    m_tail += bytes.size();
}

void ByteQueue::Release() {
    if (!Empty()) return;
    m_head = m_tail = 0;
    m_buf.reset();
    m_capacity = 0;
}

std::span<uint8_t> ByteQueue::Tail(size_t limit) {
    if (Size() >= limit) return {};
    Compact();
    if (m_capacity < limit) Grow(limit);
    return {m_buf.get() + m_tail, limit - m_tail};
}

}  // namespace zq::proxy
