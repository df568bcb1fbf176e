#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zq::proxy {

// A FIFO of bytes kept contiguous, so whole packets can be cut from it and
// one send can take everything that is pending. Bytes are taken from the
// front and added at the back; the front gap is closed only when space is
// needed, so most consumes cost nothing.
class ByteQueue {
public:
    explicit ByteQueue(size_t initialCapacity = 0) : m_buf(initialCapacity) {}

    const uint8_t* Data() const { return m_buf.data() + m_head; }
    size_t Size() const { return m_tail - m_head; }
    bool Empty() const { return m_head == m_tail; }

    // Removes n bytes from the front (n <= Size()).
    void Consume(size_t n);
    // Adds bytes at the back, growing the storage when needed.
    void Append(std::span<const uint8_t> bytes);
    // Room at the back for a direct read of at most `limit` bytes held in
    // all; empty when the queue already holds that many.
    std::span<uint8_t> Tail(size_t limit);
    // Marks n bytes written into Tail() as held.
    void Commit(size_t n) { m_tail += n; }
    void Clear() { m_head = m_tail = 0; }
    // Gives the storage back when nothing is held, so an idle connection
    // costs no buffer.
    void Release();
    size_t Capacity() const { return m_buf.capacity(); }

private:
    void Compact();

    std::vector<uint8_t> m_buf;
    size_t m_head = 0;
    size_t m_tail = 0;
};

}  // namespace zq::proxy
