/*
 * Blocks SIGINT and SIGTERM for the constructing thread (and threads it starts later) and takes
 * them synchronously in Wait through sigtimedwait, one slice at a time.
 */
#include "StopSignals.h"

#include <pthread.h>

#include <ctime>

namespace zqctl {

StopSignals::StopSignals() {
    sigemptyset(&m_set);
    sigaddset(&m_set, SIGINT);
    sigaddset(&m_set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &m_set, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

bool StopSignals::Wait(std::chrono::milliseconds slice) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(slice).count();
    // The slice is split into whole seconds and nanoseconds. For example, 1500 ms becomes 1 s plus
    // 500000000 ns.
    const timespec t{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    const int sig = sigtimedwait(&m_set, nullptr, &t);
    // A timeout or interruption returns -1 here, so the caller just loops.
    return sig == SIGINT || sig == SIGTERM;
}

}  // namespace zqctl
