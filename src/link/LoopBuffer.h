#pragma once
#include <cstdint>
#include <vector>

namespace zq {

// A fixed ring of bytes. One byte of the storage always stays free, so equal
// read and write positions mean empty. A position may rest at the end of the
// storage; the next copy then goes on at its start. No lock: the owner
// serialises the calls.
class LoopBuffer {
public:
    explicit LoopBuffer(uint32_t capacity);
    virtual ~LoopBuffer() = default;

    LoopBuffer(const LoopBuffer&) = delete;
    LoopBuffer& operator=(const LoopBuffer&) = delete;

    uint32_t UsedSize() const;
    uint32_t FreeSize() const;

    // Copies in at most FreeSize bytes; returns how many.
    uint32_t Write(const uint8_t* src, uint32_t n);
    // Copies out min(n, UsedSize) bytes without removing them.
    uint32_t Peek(uint8_t* dst, uint32_t n) const;
    // Removes min(n, UsedSize) bytes.
    uint32_t Skip(uint32_t n);

    uint32_t Capacity() const { return m_size - 1; }

    // The held bytes where they lie, oldest first: one run, or two when they
    // wrap round the end of the storage. Valid until the next Skip.
    struct Runs {
        const uint8_t* first = nullptr;
        uint32_t firstSize = 0;
        const uint8_t* second = nullptr;
        uint32_t secondSize = 0;
        uint32_t Size() const { return firstSize + secondSize; }
    };
    Runs UsedRuns() const;

    // The free room where it lies, for a caller that fills it in place and
    // then commits what it wrote: at most FreeSize bytes in one or two runs.
    struct Room {
        uint8_t* first = nullptr;
        uint32_t firstSize = 0;
        uint8_t* second = nullptr;
        uint32_t secondSize = 0;
        uint32_t Size() const { return firstSize + secondSize; }
    };
    Room FreeRuns();
    // Takes n bytes written into FreeRuns() as held (at most FreeSize).
    uint32_t Commit(uint32_t n);

private:
    uint32_t Take(uint8_t* dst, uint32_t n, uint32_t& newRead) const;

    std::vector<uint8_t> m_storage;  // capacity + 1 bytes
    uint32_t m_size;                 // capacity + 1
    uint32_t m_write = 0;            // 0 .. m_size inclusive
    uint32_t m_read = 0;             // 0 .. m_size inclusive
};

}  // namespace zq
