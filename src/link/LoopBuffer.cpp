/*
 * Keeps bytes in a ring of capacity plus one slots, with a write position that advances as bytes
 * are added and a read position that advances as they are removed. Write copies bytes in, and
 * Commit accepts bytes filled in place through FreeRuns. Peek and Skip share Take, which works out
 * the count and the end position without moving anything, so only Skip changes the read position.
 */
#include "link/LoopBuffer.h"

#include <algorithm>
#include <cstring>

namespace zq {

LoopBuffer::LoopBuffer(uint32_t capacity) : m_storage(static_cast<size_t>(capacity) + 1, 0), m_size(capacity + 1) {}

uint32_t LoopBuffer::UsedSize() const {
    // Wrapped case by example: capacity 7 gives m_size 8, and with read 6 and write 2 the held
    // bytes lie at 6, 7, 0 and 1, so 8 - 4 = 4.
    return m_write >= m_read ? m_write - m_read : m_size - (m_read - m_write);
}

uint32_t LoopBuffer::FreeSize() const {
    return m_write >= m_read ? m_size - (m_write - m_read) - 1 : m_read - m_write - 1;
}

uint32_t LoopBuffer::Write(const uint8_t* src, uint32_t n) {
    // Never more than fits, so a careless count can neither overwrite held
    // bytes nor fill the byte that tells full from empty.
    n = std::min(n, FreeSize());
    if (n == 0) return 0;
    if (m_write < m_read) {
        std::memcpy(&m_storage[m_write], src, n);
        m_write += n;
        return n;
    }
    // The write position may rest at m_size, which leaves tail 0 and sends all n bytes to the
    // start of the storage.
    const uint32_t tail = m_size - m_write;
    if (n <= tail) {
        std::memcpy(m_storage.data() + m_write, src, n);
        m_write += n;
        return n;
    }
    std::memcpy(m_storage.data() + m_write, src, tail);
    const uint32_t k = n - tail;  // fits before the read position: n <= FreeSize
    std::memcpy(m_storage.data(), src + tail, k);
    m_write = k;
    return tail + k;
}

// Reports the count and where the read position would land without changing either position; a
// null dst only computes them, which is how Skip uses it.
uint32_t LoopBuffer::Take(uint8_t* dst, uint32_t n, uint32_t& newRead) const {
    if (m_write >= m_read) {
        const uint32_t k = std::min(n, m_write - m_read);
        if (dst != nullptr && k > 0) std::memcpy(dst, m_storage.data() + m_read, k);
        newRead = m_read + k;
        return k;
    }
    const uint32_t tail = m_size - m_read;
    if (n <= tail) {
        if (dst != nullptr && n > 0) std::memcpy(dst, m_storage.data() + m_read, n);
        newRead = m_read + n;
        return n;
    }
    const uint32_t front = std::min(n - tail, m_write);
    if (dst != nullptr) {
        if (tail > 0) std::memcpy(dst, m_storage.data() + m_read, tail);
        if (front > 0) std::memcpy(dst + tail, m_storage.data(), front);
    }
    newRead = front;
    return tail + front;
}

uint32_t LoopBuffer::Peek(uint8_t* dst, uint32_t n) const {
    uint32_t ignored = 0;
    return Take(dst, n, ignored);
}

LoopBuffer::Runs LoopBuffer::UsedRuns() const {
    Runs runs;
    runs.first = m_storage.data() + m_read;
    if (m_write >= m_read) {
        runs.firstSize = m_write - m_read;
    } else {
        runs.firstSize = m_size - m_read;
        runs.second = m_storage.data();
        runs.secondSize = m_write;
    }
    return runs;
}

LoopBuffer::Room LoopBuffer::FreeRuns() {
    Room room;
    room.first = m_storage.data() + m_write;
    if (m_write < m_read) {
        room.firstSize = m_read - m_write - 1;
        return room;
    }
    // Up to the end of the storage, then before the read position; the byte
    // just before it always stays free.
    if (m_read == 0) {
        // With read at 0, filling to the end would put write at m_size, and UsedSize would then
        // report m_size, one more than the capacity.
        room.firstSize = m_size - 1 - m_write;
        return room;
    }
    room.firstSize = m_size - m_write;
    room.second = m_storage.data();
    room.secondSize = m_read - 1;
    return room;
}

uint32_t LoopBuffer::Commit(uint32_t n) {
    const Room room = FreeRuns();
    n = std::min(n, room.Size());
    // Past the first run the write position wraps, landing n - firstSize bytes into the start of
    // the storage.
    if (n <= room.firstSize)
        m_write += n;
    else
        m_write = n - room.firstSize;
    return n;
}

uint32_t LoopBuffer::Skip(uint32_t n) {
    uint32_t newRead = m_read;
    const uint32_t k = Take(nullptr, n, newRead);
    m_read = newRead;
    return k;
}

}  // namespace zq
