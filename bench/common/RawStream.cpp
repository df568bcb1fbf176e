/*
 * Sends and receives command packets on a registered module socket through buffers of its own.
 * Append encodes each packet's header and payload onto the end of the outgoing buffer, and Flush
 * sends from m_outHead onward, keeping any unsent rest for the next call when the socket is
 * non-blocking. ReadSome adds received bytes behind the unread ones in the incoming buffer, from
 * which Receive cuts whole packets.
 */
#include "common/RawStream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace zq::bench {

bool RawStream::Open(uint16_t port, uint16_t module, bool blocking) {
    if (!m_client.Connect(port) || !m_client.RegisterAs(module)) return false;
    m_blocking = blocking;
    const int flags = ::fcntl(Fd(), F_GETFL);
    // Only O_NONBLOCK is changed; the socket's other flags are kept.
    return ::fcntl(Fd(), F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}

void RawStream::Append(uint16_t dstModule, uint32_t command, const uint8_t* payload, uint32_t length,
                       uint32_t proxyAddress, uint32_t deviceAddress) {
    const CmdHead head =
        MakeCmdHead(proxyAddress, deviceAddress, m_client.Module(), dstModule, 0, m_sequence++, command, length);
    const size_t at = m_out.size();
    m_out.resize(at + kCmdHeadSize + length);
    head.Encode(m_out.data() + at);
    if (length > 0) std::memcpy(m_out.data() + at + kCmdHeadSize, payload, length);
}

bool RawStream::Flush() {
    while (m_outHead < m_out.size()) {
        // MSG_NOSIGNAL makes a closed peer give an error here rather than a SIGPIPE.
        const ssize_t sent = ::send(Fd(), m_out.data() + m_outHead, m_out.size() - m_outHead, MSG_NOSIGNAL);
        if (sent > 0) {
            m_outHead += static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        // Non-blocking, a full socket leaves the rest queued and Flush still gives true; blocking,
        // that error, or a send of zero bytes, gives false.
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !m_blocking) break;
        return false;
    }
    // The buffer is emptied only once all of it has gone, so m_outHead stays valid between calls.
    if (m_outHead == m_out.size()) {
        m_out.clear();
        m_outHead = 0;
    }
    return true;
}

bool RawStream::ReadSome() {
    // Keep the unread rest at the front, so a whole chunk always fits behind it.
    if (m_inHead > 0) {
        std::memmove(m_in.data(), m_in.data() + m_inHead, m_inTail - m_inHead);
        m_inTail -= m_inHead;
        m_inHead = 0;
    }
    for (;;) {
        const ssize_t got = ::recv(Fd(), m_in.data() + m_inTail, m_in.size() - m_inTail, 0);
        if (got > 0) {
            m_inTail += static_cast<size_t>(got);
            return true;
        }
        if (got == 0) return false;
        if (errno == EINTR) continue;
        // Non-blocking with nothing to read gives true with no new bytes; any other error gives
        // false.
        return !m_blocking && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

}  // namespace zq::bench
