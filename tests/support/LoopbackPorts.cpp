/*
 * Picks free loopback ports and runs one request-and-reply exchange over TCP within a time limit.
 * FreeLoopbackPorts binds sockets to port 0, reads back the port the kernel chose, and keeps every
 * socket open until all ports are chosen. LoopbackExchange works on a non-blocking socket and does
 * all its waiting through WaitFor against one deadline set at the start, so connecting, sending
 * and receiving share a single timeout.
 */
#include "support/LoopbackPorts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace zq::test {
namespace {

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // Leaves -1 behind so that only the moved-to Fd closes the descriptor, which `held` needs when
    // its vector moves its elements.
    Fd(Fd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// Waits for `events` on `fd` until `deadline`; whether they came.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Recomputed on each turn, so a poll cut short by a signal (EINTR) resumes with only the
        // time that is left; under 1 ms left counts as passed because the cast truncates.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

}  // namespace

std::vector<uint16_t> FreeLoopbackPorts(size_t count) {
    // Every socket stays bound until the function returns, so the kernel cannot hand out the same
    // port twice; on a failure the empty result also closes all of them.
    std::vector<Fd> held;
    std::vector<uint16_t> ports;
    for (size_t i = 0; i < count; ++i) {
        Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // Port 0 lets the kernel choose a free port, which getsockname then reads back.
        sockaddr_in addr = Loopback(0);
        socklen_t size = sizeof addr;
        if (fd.Get() < 0 || ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&addr), &size) != 0)
            return {};
        ports.push_back(ntohs(addr.sin_port));
        held.push_back(std::move(fd));
    }
    return ports;
}

std::optional<std::string> LoopbackExchange(uint16_t port, std::string_view request, std::string_view until,
                                            std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0) return std::nullopt;
    const sockaddr_in addr = Loopback(port);
    // A non-blocking connect normally returns EINPROGRESS; writability then means the attempt has
    // ended, and SO_ERROR says whether it succeeded.
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS || !WaitFor(fd.Get(), POLLOUT, deadline)) return std::nullopt;
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return std::nullopt;
    }
    while (!request.empty()) {
        const ssize_t n = ::send(fd.Get(), request.data(), request.size(), MSG_NOSIGNAL);
        if (n > 0) {
            request.remove_prefix(static_cast<size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            // After a connection a failed send gives an empty string, not nullopt, which is kept
            // for "no connection".
            return std::string();
        } else if (!WaitFor(fd.Get(), POLLOUT, deadline)) {
            return std::string();
        }
    }
    std::string got;
    char buffer[4096];
    // An empty `until` never matches, so reading goes on until the peer closes, an error, or the
    // deadline.
    while (until.empty() || got.find(until) == std::string::npos) {
        const ssize_t n = ::recv(fd.Get(), buffer, sizeof buffer, 0);
        if (n > 0) {
            got.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR) || !WaitFor(fd.Get(), POLLIN, deadline)) {
            break;
        }
    }
    return got;
}

}  // namespace zq::test
