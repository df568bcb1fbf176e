/*
 * Implements a module client over a nonblocking loopback socket in which every wait is a poll
 * bounded by a deadline. Outgoing packets are a header and payload written out in full. Incoming
 * bytes gather in m_in, and Receive cuts whole packets from it by the header's length, advancing
 * m_inHead rather than erasing. FillInput compacts the buffer before each read. Register sets the
 * module id that Head then uses as the source, so it comes before ordinary traffic.
 */
#include "support/RawModuleClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "support/PacketBytes.h"

namespace zq::test {
namespace {

using Clock = std::chrono::steady_clock;

// A length beyond this from the proxy means the stream is garbage.
constexpr uint32_t kMaxReceivedPayload = 1u << 20;

// Clamped to 0 so that poll returns at once after the deadline instead of reading a negative
// timeout as "wait forever".
int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// True on any reported event, including error or hang-up, which poll reports even when not asked
// for. False on timeout or on a poll failure other than EINTR, which retries with the time then
// left.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, RemainingMs(deadline));
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace

RawModuleClient::~RawModuleClient() { Close(); }

// Clears buffered input and the closed flag too, so a later Connect starts from an empty stream.
void RawModuleClient::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_in.clear();
    m_inHead = 0;
    m_peerClosed = false;
}

bool RawModuleClient::Connect(uint16_t port, Ms timeout) {
    Close();
    // Nonblocking so that connect, send and recv can all be bounded by poll.
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return false;
    // Enables TCP_NODELAY so small packets go out at once instead of being held back for
    // coalescing.
    const int on = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        // A nonblocking connect usually reports EINPROGRESS; writability then means the attempt
        // ended, and SO_ERROR tells whether it succeeded.
        if (errno != EINPROGRESS || !WaitFor(m_fd, POLLOUT, Clock::now() + timeout)) {
            Close();
            return false;
        }
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
            Close();
            return false;
        }
    }
    return true;
}

CmdHead RawModuleClient::Head(uint16_t dstModule, uint32_t command, uint32_t length) {
    // Each header takes the next sequence number, counting from 1 for each client.
    return MakeCmdHead(kAddressNone, kAddressNone, m_module, dstModule, 0, m_sequence++, command, length);
}

std::vector<uint8_t> RawModuleClient::Build(CmdHead head, std::span<const uint8_t> payload) {
    // The length is always overwritten here; a header whose length disagrees with its payload has
    // to go through PacketBytes and SendRaw.
    head.length = static_cast<uint32_t>(payload.size());
    return PacketBytes(head, payload);
}

std::optional<RawPacket> RawModuleClient::Register(uint16_t module, uint32_t token, Ms timeout) {
    m_module = module;
    // Token in bytes 0 to 3, module id in bytes 4 to 5, and bytes 6 to 7 left zero.
    uint8_t payload[8] = {};
    WriteU32(payload, token);
    WriteU16(payload + 4, module);
    if (!Send(Head(MODULE_PROXY, CMD_MODULE_REG), payload, timeout)) return std::nullopt;
    return ReceiveCommand(CMD_MODULE_REG_R, timeout);
}

bool RawModuleClient::RegisterAs(uint16_t module, Ms timeout) {
    const auto reply = Register(module, 1, timeout);
    // Acceptance is the 16-bit word at offset 6 of the reply; a reply shorter than 8 bytes counts
    // as refused.
    return reply && reply->payload.size() >= 8 && ReadU16(reply->payload.data() + 6) == 0;
}

bool RawModuleClient::Send(const CmdHead& head, std::span<const uint8_t> payload, Ms timeout) {
    return SendRaw(Build(head, payload), timeout);
}

bool RawModuleClient::SendRaw(std::span<const uint8_t> bytes, Ms timeout) {
    if (m_fd < 0) return false;
    const auto deadline = Clock::now() + timeout;
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
        // Partial sends loop until every byte is out.
        const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A full socket buffer is retried only once poll says the socket is writable again; a
        // deadline passing or any other error gives false.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(m_fd, POLLOUT, deadline)) continue;
        return false;
    }
    return true;
}

RawModuleClient::Fill RawModuleClient::FillInput(Clock::time_point deadline) {
    if (m_fd < 0 || m_peerClosed) return Fill::Closed;
    // Drop what was taken before adding more.
    m_in.erase(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(m_inHead));
    m_inHead = 0;
    for (;;) {
        // Each call does one successful recv and returns, so Receive checks for a whole packet
        // after every chunk.
        uint8_t chunk[65536];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            m_in.insert(m_in.end(), chunk, chunk + n);
            return Fill::Data;
        }
        if (n == 0) {
            m_peerClosed = true;
            return Fill::Closed;
        }
        if (errno == EINTR) continue;
        // Any hard recv error is treated like end of stream, so later calls return Closed without
        // touching the socket.
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            m_peerClosed = true;
            return Fill::Closed;
        }
        if (!WaitFor(m_fd, POLLIN, deadline)) return Fill::Timeout;
    }
}

std::optional<RawPacket> RawModuleClient::Receive(Ms timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const size_t held = m_in.size() - m_inHead;
        // E.g. a header declaring length 10 needs kCmdHeadSize + 10 bytes; with only kCmdHeadSize
        // + 4 held, it reads more and decodes the same header again.
        if (held >= kCmdHeadSize) {
            const uint8_t* front = m_in.data() + m_inHead;
            const CmdHead head = CmdHead::Decode(front);
            // Returns nothing but leaves the bytes in place, so every later Receive stops at the
            // same oversized header.
            if (head.length > kMaxReceivedPayload) return std::nullopt;
            const size_t total = kCmdHeadSize + head.length;
            if (held >= total) {
                RawPacket packet;
                packet.head = head;
                packet.bytes.assign(front, front + total);
                packet.payload.assign(front + kCmdHeadSize, front + total);
                m_inHead += total;
                return packet;
            }
        }
        if (FillInput(deadline) != Fill::Data) return std::nullopt;
    }
}

std::optional<RawPacket> RawModuleClient::ReceiveCommand(uint32_t command, Ms timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Each try gets what is left of the single deadline, so skipped packets never stretch the
        // total wait.
        auto packet = Receive(std::chrono::duration_cast<Ms>(deadline - Clock::now()));
        if (!packet || packet->head.command == command) return packet;
    }
}

bool RawModuleClient::WaitClosed(Ms timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Drops everything buffered each round, including partial packets, since only the end of
        // the stream matters here.
        m_in.clear();
        m_inHead = 0;
        switch (FillInput(deadline)) {
            case Fill::Closed: return true;
            case Fill::Timeout: return false;
            case Fill::Data: break;
        }
    }
}

}  // namespace zq::test
