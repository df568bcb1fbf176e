// ZeroMQ REQ/REP through a ROUTER/DEALER forwarder in a third process.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/ChildRole.h"
#include "common/RoundTrips.h"
#include "common/Stats.h"
#include "common/Zmq.h"
#include "common/ZmqForwarder.h"
#include "latency/Roles.h"

namespace zq::bench::latency {

// Clients connect to the ROUTER side and answering sockets to the DEALER side.
int ZmqBroker(int, char**) { return ZmqForward(ZMQ_ROUTER, ZMQ_DEALER); }

int ZmqAnswer(int argc, char** argv) {
    if (argc < 3) return 2;
    ZmqContext ctx;
    ZmqSocket rep(ctx, ZMQ_REP);
    // Returns 3 when the REP socket cannot connect to the back port.
    if (!rep.Connect(std::atoi(argv[2]))) return 3;
    SayLine("READY\n");
    std::vector<uint8_t> buffer(8192);
    for (;;) {
        const int n = zmq_recv(rep.Get(), buffer.data(), buffer.size(), 0);
        // A REP socket must alternate receive and send. A failure of either ends the role with 0,
        // which is how it stops once the driver ends the run.
        if (n < 0 || zmq_send(rep.Get(), buffer.data(), static_cast<size_t>(n), 0) < 0) return 0;
    }
}

// Returns 2 with fewer than four arguments after the role name and 3 when the REQ socket does not
// connect.
int ZmqAsk(int argc, char** argv) {
    if (argc < 6) return 2;
    ZmqContext ctx;
    ZmqSocket req(ctx, ZMQ_REQ);
    if (!req.Connect(std::atoi(argv[2]))) return 3;
    const AskPlan plan = AskPlan::Read(argv, 3, false);
    const size_t size = plan.size;
    const long count = plan.count;
    const long warmup = plan.warmup;
    std::vector<uint8_t> payload(size, 0x5A), buffer(8192);
    RoundTrips trips(count);
    // REQ enforces strict send/receive turns, so each pass is exactly one round trip. Any error
    // ends the role with 4, and the result reports 0 lost.
    for (long i = 0; i < warmup + count; ++i) {
        const uint64_t sentNs = NowNs();
        if (zmq_send(req.Get(), payload.data(), size, 0) < 0) return 4;
        if (zmq_recv(req.Get(), buffer.data(), buffer.size(), 0) < 0) return 4;
        if (i >= warmup) trips.Add(sentNs, NowNs());
    }
    std::fputs(trips.ResultLine(0).c_str(), stdout);
    return 0;
}

}  // namespace zq::bench::latency
