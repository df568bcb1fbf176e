#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "link/CmdHead.h"
#include "link/LoopBuffer.h"

namespace zq {

// A whole packet where it lies: its header decoded, its bytes contiguous.
struct Packet {
    CmdHead head;
    std::span<const uint8_t> bytes;  // header and payload

    std::span<const uint8_t> Payload() const { return bytes.subspan(kCmdHeadSize); }
};

// Cuts a received byte stream into packets: the receive ring, the header
// check and the cutting, apart from any socket. Reads put bytes in (Room and
// Commit, or Write); Next hands out the packet at the front, Pop removes it.
// No lock: one thread at a time.
class PacketReader {
public:
    // `capacity`: the bytes the ring holds; a header that announces more
    // can never be completed and breaks the stream.
    explicit PacketReader(uint32_t capacity);

    PacketReader(const PacketReader&) = delete;
    PacketReader& operator=(const PacketReader&) = delete;

    // Where a read puts its bytes, then how many it put there.
    LoopBuffer::Room Room() { return m_ring.FreeRuns(); }
    void Commit(uint32_t n) { m_ring.Commit(n); }
    // Copies in as much as fits; returns how many bytes.
    uint32_t Write(const uint8_t* bytes, uint32_t n) { return m_ring.Write(bytes, n); }
    uint32_t FreeSize() const { return m_ring.FreeSize(); }

    // The front of the stream. Complete: `packet` is the next packet, valid
    // until Pop, which removes it. Oversize: a packet above the limit was
    // dropped whole. NeedMore: wait for the next read. BadMagic, TooLarge:
    // the stream cannot be read on.
    FrameCheck Next(Packet& packet);
    void Pop();
    // Drops everything held (the link closed).
    void Clear();

private:
    LoopBuffer m_ring;
    uint32_t m_front = 0;  // bytes of the packet Next handed out
    // A packet that wraps round the end of the ring is copied out here.
    std::array<uint8_t, kMaxPacketSize> m_area{};
};

}  // namespace zq
