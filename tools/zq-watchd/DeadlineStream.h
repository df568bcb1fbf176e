#pragma once
#include <httplib.h>

#include <chrono>
#include <cstddef>

namespace zq::watchd {

// One HTTP connection's socket, for httplib's request handling, with bounds
// a slow or greedy client cannot stretch: the whole request must arrive by
// one deadline and within a byte budget, each write may wait at most a
// time-out for room, and the whole answer must be taken within a dozen such
// time-outs (a minute by default) after the request's deadline, however
// slowly the client reads.
class DeadlineStream final : public httplib::Stream {
public:
    using Clock = std::chrono::steady_clock;
    DeadlineStream(int fd, Clock::time_point readDeadline, std::chrono::milliseconds writeTimeout, size_t readBudget);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    int socket() const override { return m_fd; }

private:
    bool WaitFor(short events, int timeoutMs) const;

    int m_fd;
    Clock::time_point m_readDeadline;
    std::chrono::milliseconds m_writeTimeout;
    Clock::time_point m_writeDeadline;
    size_t m_readBudget;
    // httplib reads a request line byte by byte: served from here.
    char m_buffer[4096];
    size_t m_begin = 0;
    size_t m_end = 0;
};

}  // namespace zq::watchd
