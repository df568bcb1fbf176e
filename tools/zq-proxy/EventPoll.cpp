/*
 * A thin wrapper over one epoll instance: registration passes each descriptor's tag as the event's
 * 64-bit data, and Wait fills a buffer whose size the caller chooses.
 */
#include "EventPoll.h"

#include <cerrno>

namespace zq::proxy {

EventPoll::EventPoll() : m_fd(::epoll_create1(EPOLL_CLOEXEC)) {}

bool EventPoll::Add(int fd, uint32_t events, uint64_t tag) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = tag;
    return ::epoll_ctl(m_fd.Get(), EPOLL_CTL_ADD, fd, &ev) == 0;
}

bool EventPoll::Modify(int fd, uint32_t events, uint64_t tag) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = tag;
    return ::epoll_ctl(m_fd.Get(), EPOLL_CTL_MOD, fd, &ev) == 0;
}

void EventPoll::Remove(int fd) { ::epoll_ctl(m_fd.Get(), EPOLL_CTL_DEL, fd, nullptr); }

int EventPoll::Wait(std::vector<epoll_event>& events, int timeoutMs) {
    const int n = ::epoll_wait(m_fd.Get(), events.data(), static_cast<int>(events.size()), timeoutMs);
    // A signal that interrupts the wait counts as zero events, so the loop simply goes round again
    // instead of failing.
    if (n < 0) return errno == EINTR ? 0 : -1;
    return n;
}

}  // namespace zq::proxy
