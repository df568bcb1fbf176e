#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ClientConnection.h"

namespace zq::proxy {

// The other end of a loopback TCP connection as the kernel's socket
// diagnostics see it (what `ss -e` shows): who owns it and whether it is
// still open.
struct PeerSocket {
    bool found = false;  // false: the kernel has no such socket (any more)
    uid_t uid = 0;
    uint8_t state = 0;   // TCP state; 1 is established
    bool Open() const { return found && state == 1; }
};
// False when the question itself failed, with the reason in `error`.
bool QueryPeerSocket(const SocketEnds& ends, PeerSocket& peer, std::string& error);

// A user's name ("uid N" when it has none) and every group it belongs to.
struct UserIdentity {
    std::string name;
    std::vector<gid_t> groups;
};
UserIdentity IdentifyUser(uid_t uid);

}  // namespace zq::proxy
