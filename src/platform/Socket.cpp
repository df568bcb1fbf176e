#include "platform/Socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace zq::platform {

namespace {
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
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
}

IoStatus Receive(int fd, uint8_t* buf, size_t n, size_t& got) {
    got = 0;
    const ssize_t r = ::recv(fd, buf, n, 0);
    if (r < 0) return FromErrno();
    got = static_cast<size_t>(r);
    return IoStatus::Done;
}

IoStatus SendSome(int fd, const uint8_t* buf, size_t n, size_t& sent) {
    sent = 0;
    const ssize_t r = ::send(fd, buf, n, MSG_NOSIGNAL);
    if (r < 0) return FromErrno();
    sent = static_cast<size_t>(r);
    return IoStatus::Done;
}

void CloseSocket(int fd) {
    if (fd >= 0) ::close(fd);
}

bool StartSocketLibrary(uint16_t /*wanted*/, uint16_t& got) {
    got = 0x0101;
    return true;
}

}  // namespace zq::platform
