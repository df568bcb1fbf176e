/*
 * Runs the ZeroMQ middle process and starts it from the driver. ZmqForward binds both sockets,
 * announces their ports on stdout and then blocks in zmq_proxy. StartZmqForwarder launches that
 * role and reads the announcement back, so the ports exist before any peer is told to connect.
 */
#include "common/ZmqForwarder.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include "common/Zmq.h"

namespace zq::bench {

int ZmqForward(int frontType, int backType) {
    ZmqContext ctx;
    ZmqSocket front(ctx, frontType);
    ZmqSocket back(ctx, backType);
    const int frontPort = front.BindAny();
    const int backPort = back.BindAny();
    // If either bind fails, the role ends with 3 before printing any PORTS line, so the driver's
    // wait in StartZmqForwarder runs out and returns false.
    if (frontPort == 0 || backPort == 0) return 3;
    // stdout is fully buffered when it is a pipe, so without the flush the PORTS line could sit in
    // the buffer while zmq_proxy blocks.
    std::printf("PORTS front=%d back=%d\n", frontPort, backPort);
    std::fflush(stdout);
    // No capture socket is given, and zmq_proxy does not return while the context lives, so the
    // role forwards for as long as the process runs.
    zmq_proxy(front.Get(), back.Get(), nullptr);
    return 0;
}

bool StartZmqForwarder(std::optional<RoleProcess>& middle, const test::TempDir& dir, const std::string& tag,
                       const std::string& role, std::string& frontPort, std::string& backPort) {
    middle.emplace(dir, tag + "-" + role, std::vector<std::string>{role});
    // Any earlier forwarder in `middle` is replaced by emplace; the role then has 10 s to print
    // its PORTS line.
    const auto ports = middle->WaitLine("PORTS ", std::chrono::seconds(10));
    if (!ports) return false;
    // Field yields a number, turned back into text for the peers' arguments: "PORTS front=40123
    // back=40124" gives frontPort "40123".
    frontPort = std::to_string(static_cast<int>(Field(*ports, "front")));
    backPort = std::to_string(static_cast<int>(Field(*ports, "back")));
    return true;
}

}  // namespace zq::bench
