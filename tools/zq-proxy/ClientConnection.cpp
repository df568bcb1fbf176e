/*
 * Holds one accepted client socket with its input and output byte queues and the timestamps the
 * proxy uses to judge it. Read appends one recv into the input queue, and PeekFrame reports
 * whether a whole packet sits at its front. Queue and Flush move outgoing bytes to the socket.
 * While the output is full (fullSince set), Took records each wait between successful sends that
 * lasts kStarvingGap or more, and StarvedWithin sums those waits within a recent window to tell
 * how long a receiver has held data up.
 */
#include "ClientConnection.h"

#include <arpa/inet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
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

// All three clocks start at acceptance, so a new connection counts as neither idle nor stalled.
ClientConnection::ClientConnection(uint64_t id, platform::UniqueFd fd, const SocketEnds& ends, Clock::time_point now)
    : acceptedAt(now),
      lastInput(now),
      lastProgress(now),
      m_id(id),
      m_fd(std::move(fd)),
      m_ends(ends),
      m_peer(PeerText(ends.peer)) {}

ClientConnection::ReadResult ClientConnection::Read(Clock::time_point now) {
    // Input is capped at kInputCapacity held bytes; a full queue returns Full without touching the
    // socket.
    std::span<uint8_t> room = m_in.Tail(kInputCapacity);
    if (room.empty()) return ReadResult::Full;
    for (;;) {
        // One successful recv per call. A signal interruption retries, and 0 means the peer has
        // shut its side.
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

bool ClientConnection::HasWaitingInput() const {
    int waiting = 0;
    // Counts bytes already in the socket's receive buffer but not yet read; false for a closed
    // descriptor or a failed ioctl.
    return m_fd.Valid() && ::ioctl(m_fd.Get(), FIONREAD, &waiting) == 0 && waiting > 0;
}

FrameCheck ClientConnection::PeekFrame(std::span<const uint8_t>& packet) const {
    static_assert(kInputCapacity <= UINT32_MAX);
    uint32_t total = 0;
    // Frame checks see only what is held. `packet` is set just for Complete and Oversize, and
    // covers the first `total` bytes CheckFrame reported.
    const FrameCheck check = CheckFrame(m_in.Data(), static_cast<uint32_t>(m_in.Size()), kMaxDiscardedPacket, total);
    if (check == FrameCheck::Complete || check == FrameCheck::Oversize) packet = {m_in.Data(), total};
    return check;
}

void ClientConnection::Queue(std::span<const uint8_t> bytes, Clock::time_point now) {
    // Waiting starts now: a receiver is judged by how long it leaves bytes waiting.
    if (m_out.Empty()) lastProgress = now;
    m_out.Append(bytes);
    // fullSince is set once, when the queue first becomes full, and stays set until NoteDrained
    // clears it.
    if (!fullSince && OutputFull()) fullSince = now;
}

ClientConnection::FlushResult ClientConnection::Flush(Clock::time_point now) {
    while (!m_out.Empty()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE, and
        // MSG_DONTWAIT keeps the send from blocking.
        const ssize_t sent = ::send(m_fd.Get(), m_out.Data(), m_out.Size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            if (sent > 0) lastProgress = now;
            m_out.Consume(static_cast<size_t>(sent));
            if (sent > 0) Took(now);
            // A short send means the socket is full: wait for it to drain.
            return m_out.Empty() ? FlushResult::Done : FlushResult::Pending;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return FlushResult::Pending;
        // Any other error, including a peer that has gone away, is Failed.
        return FlushResult::Failed;
    }
    return FlushResult::Done;
}

void ClientConnection::Took(Clock::time_point now) {
    if (!fullSince) return;
    // The wait is measured from the later of the last send and the moment the output became full.
    const Clock::time_point from = std::max(m_lastTake, *fullSince);
    if (now - from >= kStarvingGap) {
        // A receiver that fills up again and again leaves a gap each time; a
        // bounded few are enough to tell.
        if (m_starvedSpans.size() >= 64) m_starvedSpans.erase(m_starvedSpans.begin());
        m_starvedSpans.emplace_back(from, now);
    }
    m_lastTake = now;
}

void ClientConnection::NoteDrained(Clock::time_point now) {
    Took(now);
    // Called once the output is no longer full: the last wait is recorded before the full period
    // ends.
    fullSince.reset();
}

Clock::duration ClientConnection::StarvedWithin(Clock::time_point now, Clock::duration window) {
    const Clock::time_point from = now - window;
    // Spans that ended before the window are dropped, and the rest count only their part inside
    // it. With a 10 s window at 100 s, a span from 85 s to 92 s adds 2 s.
    std::erase_if(m_starvedSpans, [&](const auto& span) { return span.second <= from; });
    Clock::duration starved{};
    for (const auto& [start, end] : m_starvedSpans) starved += end - std::max(start, from);
    // A wait still going on counts too once it has reached kStarvingGap, measured from its start
    // or from the window's start if that is later.
    if (fullSince) {
        const Clock::time_point since = std::max({m_lastTake, *fullSince, from});
        if (now - std::max(m_lastTake, *fullSince) >= kStarvingGap) starved += now - since;
    }
    return starved;
}

void ClientConnection::ReleaseIdleBuffers() {
    m_in.Release();
    m_out.Release();
}

}  // namespace zq::proxy
