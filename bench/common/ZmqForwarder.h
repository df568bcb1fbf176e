#pragma once
#include <optional>
#include <string>

#include "common/ChildRole.h"
#include "support/TempDir.h"

// The ZeroMQ peers' middle process: a forwarder between two sockets, as a
// user of ZeroMQ would put between a sender and a receiver.
namespace zq::bench {

// Role: binds a socket of `frontType` and one of `backType` to free ports of
// 127.0.0.1, prints "PORTS front=F back=B" and forwards until ended.
int ZmqForward(int frontType, int backType);

// Driver: runs the forwarder role `role` in `middle`; false when it gave no
// ports in time.
bool StartZmqForwarder(std::optional<RoleProcess>& middle, const test::TempDir& dir, const std::string& tag,
                       const std::string& role, std::string& frontPort, std::string& backPort);

}  // namespace zq::bench
