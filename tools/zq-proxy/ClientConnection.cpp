#include "ClientConnection.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>

#include "link/CmdHead.h"

namespace zq::proxy {
namespace {

std::string PeerText(const sockaddr_in& peer) {
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
}

}  // namespace

ClientConnection::ClientConnection(uint64_t id, platform::UniqueFd fd, const SocketEnds& ends, Clock::time_point now)
    : acceptedAt(now),
      lastInput(now),
      lastProgress(now),
      m_id(id),
      m_fd(std::move(fd)),
      m_ends(ends),
      m_peer(PeerText(ends.peer)) {}

ClientConnection::ReadResult ClientConnection::Read(Clock::time_point now) {
    std::span<uint8_t> room = m_in.Tail(kInputCapacity);
    if (room.empty()) return ReadResult::Full;
    for (;;) {
        const ssize_t got = ::recv(m_fd.Get(), room.data(), room.size(), 0);
        if (got > 0) {
            m_in.Commit(static_cast<size_t>(got));
            lastInput = now;
            return ReadResult::Data;
        }
        if (got == 0) return ReadResult::PeerClosed;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadResult::WouldBlock;
        return ReadResult::Failed;
    }
}

FrameCheck ClientConnection::PeekFrame(std::span<const uint8_t>& packet) const {
    static_assert(kInputCapacity <= UINT32_MAX);
    uint32_t total = 0;
    const FrameCheck check = CheckFrame(m_in.Data(), static_cast<uint32_t>(m_in.Size()), kMaxDiscardedPacket, total);
    if (check == FrameCheck::Complete || check == FrameCheck::Oversize) packet = {m_in.Data(), total};
    return check;
}

void ClientConnection::Queue(std::span<const uint8_t> bytes, Clock::time_point now) {
    // Waiting starts now: a receiver is judged by how long it leaves bytes waiting.
    if (m_out.Empty()) lastProgress = now;
    m_out.Append(bytes);
    if (!fullSince && OutputFull()) fullSince = now;
}

ClientConnection::FlushResult ClientConnection::Flush(Clock::time_point now) {
    while (!m_out.Empty()) {
        const ssize_t sent = ::send(m_fd.Get(), m_out.Data(), m_out.Size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            if (sent > 0) lastProgress = now;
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

void ClientConnection::ReleaseIdleBuffers() {
    m_in.Release();
    m_out.Release();
}

}  // namespace zq::proxy
