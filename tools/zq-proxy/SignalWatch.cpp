/*
 * Blocks the watched signals for the thread and routes them to a non-blocking signalfd, which Take
 * reads one record at a time.
 */
#include "SignalWatch.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>

namespace zq::proxy {

SignalWatch::SignalWatch() {
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGHUP);
    sigaddset(&mask, SIGUSR1);
    sigaddset(&mask, SIGUSR2);
    // If blocking fails, no descriptor is opened, so Valid reports false.
    if (sigprocmask(SIG_BLOCK, &mask, nullptr) != 0) return;
    m_fd = platform::UniqueFd(::signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC));
}

int SignalWatch::Take() {
    signalfd_siginfo info{};
    if (::read(m_fd.Get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
    return static_cast<int>(info.ssi_signo);
}

}  // namespace zq::proxy
