#pragma once
#include "platform/UniqueFd.h"

namespace zq::proxy {

// Turns SIGINT, SIGTERM, SIGHUP, SIGUSR1 and SIGUSR2 into readable events of
// a descriptor, so the event loop handles them between two rounds and never
// inside one. Also ignores SIGPIPE: a client that went away must not end
// the proxy.
class SignalWatch {
public:
    SignalWatch();
    bool Valid() const { return m_fd.Valid(); }
    int Fd() const { return m_fd.Get(); }
    // The signal received, or 0 if none is pending.
    int Take();

private:
    platform::UniqueFd m_fd;
};

}  // namespace zq::proxy
