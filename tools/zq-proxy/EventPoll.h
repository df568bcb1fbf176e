#pragma once
#include <sys/epoll.h>

#include <cstdint>
#include <vector>

#include "platform/UniqueFd.h"

namespace zq::proxy {

// The epoll set of the event loop, level-triggered. Each descriptor carries
// a 64-bit tag that comes back with its events.
class EventPoll {
public:
    EventPoll();
    bool Valid() const { return m_fd.Valid(); }

    bool Add(int fd, uint32_t events, uint64_t tag);
    bool Modify(int fd, uint32_t events, uint64_t tag);
    void Remove(int fd);
    // Waits for events; returns how many were stored in `events` (0 when
    // interrupted), or -1 on failure.
    int Wait(std::vector<epoll_event>& events, int timeoutMs);

private:
    platform::UniqueFd m_fd;
};

}  // namespace zq::proxy
