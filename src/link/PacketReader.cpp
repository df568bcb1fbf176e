#include "link/PacketReader.h"

namespace zq {

PacketReader::PacketReader(uint32_t capacity) : m_ring(capacity) {}

FrameCheck PacketReader::Next(Packet& packet) {
    // Packets are read where they lie in the ring; only one that wraps round
    // its end is copied out first.
    const LoopBuffer::Runs held = m_ring.UsedRuns();
    if (held.Size() < kCmdHeadSize) return FrameCheck::NeedMore;
    const uint8_t* head = held.first;
    if (held.firstSize < kCmdHeadSize) {
        m_ring.Peek(m_area.data(), kCmdHeadSize);
        head = m_area.data();
    }
    uint32_t total = 0;
    const FrameCheck check = CheckFrame(head, held.Size(), m_ring.Capacity(), total);
    if (check == FrameCheck::Oversize) {
        // Dropped whole; what follows it is cut now, not after the next read.
        m_ring.Skip(total);
        return check;
    }
    if (check != FrameCheck::Complete) return check;
    const uint8_t* bytes = held.first;
    if (held.firstSize < total) {
        m_ring.Peek(m_area.data(), total);
        bytes = m_area.data();
    }
    packet.head = CmdHead::Decode(bytes);
    packet.bytes = {bytes, total};
    m_front = total;
    return check;
}

void PacketReader::Pop() {
    m_ring.Skip(m_front);
    m_front = 0;
}

void PacketReader::Clear() {
    m_ring.Skip(m_ring.UsedSize());
    m_front = 0;
}

}  // namespace zq
