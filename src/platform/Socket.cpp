/*
 * Wraps the Linux socket calls the link uses: creation, options, a loopback IPv4 connect, and
 * scatter-gather receive and send. Each I/O call turns a negative return into an IoStatus through
 * FromErrno and leaves errno for the caller, while byte counts come back through an out-parameter.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace zq::platform {

namespace {
// EINPROGRESS joins EAGAIN here, so a connect still under way reads as WouldBlock, the same as an
// empty or full buffer.
IoStatus FromErrno() {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS) return IoStatus::WouldBlock;
    if (errno == EINTR) return IoStatus::Interrupted;
    return IoStatus::Failed;
}
}  // namespace

int CreateStreamSocket() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    return fd < 0 ? kInvalidSocket : fd;
}

void SetLinkSocketOptions(int fd) {
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

IoStatus ConnectLoopback(int fd, uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return IoStatus::Done;
    // An interrupted connect goes on in the background like one in progress.
    if (errno == EINTR) return IoStatus::WouldBlock;
    return FromErrno();
}

int PendingSocketError(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    // If getsockopt itself fails, its errno is returned in place of the pending error, so any
    // nonzero result means trouble.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
}

IoStatus ReceiveTwo(int fd, uint8_t* first, size_t firstSize, uint8_t* second, size_t secondSize, size_t& got) {
    got = 0;
    iovec parts[2] = {{first, firstSize}, {second, secondSize}};
    // With no second run only one iovec is passed; for example, sizes 8 and 0 read into first
    // alone.
    const ssize_t r = ::readv(fd, parts, secondSize > 0 ? 2 : 1);
    if (r < 0) return FromErrno();
    got = static_cast<size_t>(r);
    return IoStatus::Done;
}

IoStatus SendTwo(int fd, const uint8_t* first, size_t firstSize, const uint8_t* second, size_t secondSize, size_t& sent) {
    sent = 0;
    iovec parts[2] = {{const_cast<uint8_t*>(first), firstSize}, {const_cast<uint8_t*>(second), secondSize}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = secondSize > 0 ? 2 : 1;
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
    const ssize_t r = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (r < 0) return FromErrno();
    sent = static_cast<size_t>(r);
    return IoStatus::Done;
}

bool StartSocketLibrary(uint16_t /*wanted*/, uint16_t& got) {
    got = 0x0101;
    return true;
}

}  // namespace zq::platform
