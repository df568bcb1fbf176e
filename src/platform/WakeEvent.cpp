/*
 * Wraps a non-blocking eventfd: Signal adds one to its counter, which makes the descriptor
 * readable, and Drain reads the counter back to zero.
 */
#include "platform/WakeEvent.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace zq::platform {

WakeEvent::WakeEvent() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeEvent::~WakeEvent() {
    if (m_fd >= 0) ::close(m_fd);
}

void WakeEvent::Signal() {
    const uint64_t one = 1;
    if (m_fd >= 0) [[maybe_unused]] auto n = ::write(m_fd, &one, sizeof one);
}

void WakeEvent::Drain() {
    uint64_t value = 0;
    if (m_fd >= 0) [[maybe_unused]] auto n = ::read(m_fd, &value, sizeof value);
}

}  // namespace zq::platform
