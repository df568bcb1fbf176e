/*
 * Opens the loopback listening socket and accepts clients from it, tuning each accepted socket.
 * Open reports the failing step and errno. Accept sorts failures into outcomes the loop can act
 * on, and uses a spare descriptor to shed connections at the descriptor limit.
 */
#include "ListenSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <fcntl.h>

#include <cerrno>

namespace zq::proxy {

ListenSocket::OpenResult ListenSocket::Open(uint16_t port, int& error, const char*& step) {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
        error = errno;
        step = "socket";
        return OpenResult::Failed;
    }
    // A restarted proxy must not wait for old connections in TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        error = errno;
        step = "bind";
        return error == EADDRINUSE ? OpenResult::PortInUse : OpenResult::Failed;
    }
    if (::listen(fd.Get(), SOMAXCONN) != 0) {
        error = errno;
        step = "listen";
        return error == EADDRINUSE ? OpenResult::PortInUse : OpenResult::Failed;
    }
    socklen_t len = sizeof addr;
    // The bound address is read back so that a request for port 0 learns which ephemeral port was
    // picked.
    if (::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        error = errno;
        step = "getsockname";
        return OpenResult::Failed;
    }
    m_port = ntohs(addr.sin_port);
    m_fd = std::move(fd);
    // The spare is opened only after listening succeeds; if it cannot be opened, Accept at the
    // limit goes straight to Exhausted.
    m_spare = platform::UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    return OpenResult::Listening;
}

ListenSocket::AcceptResult ListenSocket::Accept(platform::UniqueFd& client, SocketEnds& ends, int& error) {
    socklen_t len = sizeof ends.peer;
    const int fd = ::accept4(m_fd.Get(), reinterpret_cast<sockaddr*>(&ends.peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) return AcceptResult::Empty;
        // Errors other than resource exhaustion affect only that one connection (for example, one
        // the peer aborted before the accept), so the loop goes on.
        if (error != EMFILE && error != ENFILE && error != ENOBUFS && error != ENOMEM) return AcceptResult::Skipped;
        if ((error == EMFILE || error == ENFILE) && m_spare.Valid()) {
            m_spare.Reset();
            // Closing the spare frees one descriptor for this accept; the connection is closed at
            // once and the spare reopened, so the queue shrinks by one instead of staying
            // readable.
            const int taken = ::accept4(m_fd.Get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (taken >= 0) ::close(taken);
            m_spare = platform::UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            if (taken >= 0) return AcceptResult::Refused;
        }
        // ENOBUFS, ENOMEM, or a shed that fails leave the connection queued.
        return AcceptResult::Exhausted;
    }
    client = platform::UniqueFd(fd);
    len = sizeof ends.local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ends.local), &len);
    // Output is already gathered into one send per round; do not delay it further.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // What waits for a receiver waits in our queue, where it is counted and
    // bounded, not in a kernel buffer that grows to megabytes per socket.
    const int sendBuffer = kSocketSendBuffer;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    return AcceptResult::Accepted;
}

}  // namespace zq::proxy
