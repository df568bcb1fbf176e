#include "ListenSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

namespace zq::proxy {

ListenSocket::OpenResult ListenSocket::Open(uint16_t port, int& error, const char*& step) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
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
    if (::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        error = errno;
        step = "getsockname";
        return OpenResult::Failed;
    }
    m_port = ntohs(addr.sin_port);
    m_fd = std::move(fd);
    return OpenResult::Listening;
}

ListenSocket::AcceptResult ListenSocket::Accept(UniqueFd& client, std::string& peer, int& error) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    const int fd = ::accept4(m_fd.Get(), reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) return AcceptResult::Empty;
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) return AcceptResult::Exhausted;
        return AcceptResult::Skipped;
    }
    client = UniqueFd(fd);
    // Output is already gathered into one send per round; do not delay it further.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    peer = std::string(text) + ":" + std::to_string(ntohs(addr.sin_port));
    return AcceptResult::Accepted;
}

}  // namespace zq::proxy
