#pragma once
#include <signal.h>

#include <chrono>

// SIGINT and SIGTERM for the commands that run until stopped (listen,
// monitor). Made before the library starts its threads, so they inherit the
// blocked mask and the signals reach only Wait. SIGPIPE is ignored: a reader
// that went away shows as a failed write instead.
namespace zqctl {

class StopSignals {
public:
    StopSignals();
    // True when a stop signal came within `slice`.
    bool Wait(std::chrono::milliseconds slice);

private:
    sigset_t m_set;
};

}  // namespace zqctl
