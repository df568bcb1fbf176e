/*
 * Implements httplib's Stream over a raw socket, each wait done with poll and bounded by a
 * deadline. Reads go through a 4096-byte buffer that recv refills only once it is empty, each recv
 * capped by the remaining byte budget and allowed only before the read deadline. Writes wait for
 * room at most the per-write time-out or what is left of the overall write deadline, whichever is
 * less. The address queries use getpeername or getsockname and format IPv4 and IPv6 addresses.
 */
#include "DeadlineStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zq::watchd {

namespace {

// For a family other than IPv4 or IPv6, `ip` becomes empty and `port` is left unchanged.
void Address(const sockaddr_storage& addr, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
        inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        port = ntohs(a.sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
        inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
        port = ntohs(a.sin6_port);
    }
    ip = text;
}

}  // namespace

DeadlineStream::DeadlineStream(int fd, Clock::time_point readDeadline, std::chrono::milliseconds writeTimeout,
                               size_t readBudget)
    : m_fd(fd),
      m_readDeadline(readDeadline),
      m_writeTimeout(writeTimeout),
      // The request arrives by its deadline at the latest; the answer has a dozen write time-outs after it.
      m_writeDeadline(readDeadline + 12 * writeTimeout),
      m_readBudget(readBudget) {}

bool DeadlineStream::WaitFor(short events, int timeoutMs) const {
    pollfd p{m_fd, events, 0};
    for (;;) {
        // A negative time-out is raised to 0, so a deadline already passed gives one non-blocking
        // check.
        const int n = ::poll(&p, 1, std::max(timeoutMs, 0));
        if (n < 0 && errno == EINTR) continue;
        // Hang-up and error also count as ready, so the recv or send that follows reports the
        // failure itself instead of waiting out the time-out.
        return n > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
    }
}

bool DeadlineStream::is_readable() const {
    // Bytes already buffered count as readable without polling, even past the deadline.
    if (m_begin < m_end) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_readDeadline - Clock::now()).count();
    return left > 0 && WaitFor(POLLIN, static_cast<int>(left));
}

bool DeadlineStream::is_writable() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_writeDeadline - Clock::now());
    // Example: with 20 s left before the write deadline and a 5 s time-out, one wait lasts at most
    // 5 s; with 2 s left, at most 2 s.
    return left.count() > 0 && WaitFor(POLLOUT, static_cast<int>(std::min(left, m_writeTimeout).count()));
}

ssize_t DeadlineStream::read(char* ptr, size_t size) {
    if (m_begin == m_end) {
        // A spent budget or a passed deadline ends the request with -1, so a client cannot keep
        // sending past either bound.
        if (m_readBudget == 0 || !is_readable()) return -1;
        ssize_t n = 0;
        // Each recv asks for at most the buffer size or the remaining budget: with 100 bytes of
        // budget left, only 100 bytes are taken.
        do n = ::recv(m_fd, m_buffer, std::min(sizeof m_buffer, m_readBudget), 0);
        while (n < 0 && errno == EINTR);
        // 0 (peer closed) and errors other than EINTR go back to httplib as they are, with the
        // buffer still empty.
        if (n <= 0) return n;
        m_readBudget -= static_cast<size_t>(n);
        m_begin = 0;
        m_end = static_cast<size_t>(n);
    }
    const size_t n = std::min(size, m_end - m_begin);
    std::memcpy(ptr, m_buffer + m_begin, n);
    m_begin += n;
    return static_cast<ssize_t>(n);
}

ssize_t DeadlineStream::write(const char* ptr, size_t size) {
    if (!is_writable()) return -1;
    ssize_t n = 0;
    // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising SIGPIPE.
    do n = ::send(m_fd, ptr, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
}

void DeadlineStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) Address(addr, ip, port);
}

void DeadlineStream::get_local_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) Address(addr, ip, port);
}

}  // namespace zq::watchd
