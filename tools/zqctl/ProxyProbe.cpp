/*
 * Makes one non-blocking TCP connect to the loopback address on the given port and waits for it
 * with poll for at most the time-out. The result is 0 on success or an errno value. UniqueFd
 * closes the socket on every return path, which is why a successful probe leaves no connection
 * behind.
 */
#include "ProxyProbe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/UniqueFd.h"

namespace zqctl {

namespace {
int PendingError(int fd) {
    int error = 0;
    socklen_t size = sizeof error;
    // SO_ERROR holds the outcome of the connect that was started without blocking, for example
    // ECONNREFUSED when nothing listens. If getsockopt itself fails, its own errno is returned
    // instead.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
    return error;
}
}  // namespace

int ProbeProxy(uint16_t port, std::chrono::milliseconds timeout) {
    const zq::platform::UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!s.Valid()) return errno;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A loopback connect can finish at once even on a non-blocking socket.
    if (::connect(s.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
    // EINPROGRESS is the only reply that means the connect is still under way; any other errno is
    // final.
    if (errno != EINPROGRESS) return errno;
    pollfd p{s.Get(), POLLOUT, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready < 0) return errno;
    // poll returning 0 means the socket never became writable within the time-out.
    if (ready == 0) return ETIMEDOUT;
    return PendingError(s.Get());
}

}  // namespace zqctl
