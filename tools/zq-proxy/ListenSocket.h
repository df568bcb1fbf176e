#pragma once
#include <cstdint>

#include "ClientConnection.h"
#include "platform/UniqueFd.h"

namespace zq::proxy {

// The proxy's listening socket on 127.0.0.1, non-blocking.
class ListenSocket {
public:
    enum class OpenResult { Listening, PortInUse, Failed };
    // Port 0 takes an ephemeral port. On failure `error` holds errno and
    // `step` the call that failed.
    OpenResult Open(uint16_t port, int& error, const char*& step);

    int Fd() const { return m_fd.Get(); }
    uint16_t Port() const { return m_port; }

    enum class AcceptResult {
        Accepted,
        Empty,      // nothing more to accept now
        Refused,    // out of descriptors: that connection was taken and closed at once
        Exhausted,  // out of descriptors or memory, and it could not even be refused: wait a while
        Skipped     // that one connection failed; go on
    };
    AcceptResult Accept(platform::UniqueFd& client, SocketEnds& ends, int& error);

private:
    // Kept open so that, at the descriptor limit, one can be freed to take
    // a pending connection off the queue and close it: otherwise it would
    // wake the loop again at once, for ever.
    platform::UniqueFd m_spare;
    platform::UniqueFd m_fd;
    uint16_t m_port = 0;
};

}  // namespace zq::proxy
