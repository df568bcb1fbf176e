#include "ClientConnection.h"

#include <sys/socket.h>

#include <cerrno>

#include "link/CmdHead.h"

namespace zq::proxy {

ClientConnection::ClientConnection(uint64_t id, UniqueFd fd, std::string peer)
    : m_id(id), m_fd(std::move(fd)), m_peer(std::move(peer)), m_in(kInputCapacity) {}

ClientConnection::ReadResult ClientConnection::Read() {
    std::span<uint8_t> room = m_in.Tail(kInputCapacity);
    if (room.empty()) return ReadResult::WouldBlock;
    for (;;) {
        const ssize_t got = ::recv(m_fd.Get(), room.data(), room.size(), 0);
        if (got > 0) {
            m_in.Commit(static_cast<size_t>(got));
            return ReadResult::Data;
        }
        if (got == 0) return ReadResult::PeerClosed;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadResult::WouldBlock;
        return ReadResult::Failed;
    }
}

ClientConnection::Frame ClientConnection::PeekFrame(std::span<const uint8_t>& packet) const {
    const size_t held = m_in.Size();
    if (held < kCmdHeadSize) return Frame::NeedMore;
    const uint8_t* head = m_in.Data();
    if (ReadU32(head) != kCmdMagic) return Frame::BadMagic;
    // 64 bits: a length near 2^32 must not wrap into a short packet.
    const uint64_t total = static_cast<uint64_t>(ReadU32(head + 32)) + kCmdHeadSize;
    if (total > kMaxDiscardedPacket) return Frame::Impossible;
    if (held < total) return Frame::NeedMore;
    packet = {head, static_cast<size_t>(total)};
    return total > kMaxPacketSize ? Frame::Oversize : Frame::Complete;
}

ClientConnection::FlushResult ClientConnection::Flush() {
    while (!m_out.Empty()) {
        const ssize_t sent = ::send(m_fd.Get(), m_out.Data(), m_out.Size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            m_out.Consume(static_cast<size_t>(sent));
            // A short send means the socket is full: wait for it to drain.
            return m_out.Empty() ? FlushResult::Done : FlushResult::Pending;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return FlushResult::Pending;
        return FlushResult::Failed;
    }
    return FlushResult::Done;
}

}  // namespace zq::proxy
