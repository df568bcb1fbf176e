// ZeroMQ REQ/REP through a ROUTER/DEALER forwarder in a third process.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/Stats.h"
#include "common/Zmq.h"
#include "latency/Roles.h"
#include "latency/RoundTrips.h"

namespace zq::bench::latency {

int ZmqBroker(int, char**) {
    ZmqContext ctx;
    ZmqSocket front(ctx, ZMQ_ROUTER);
    ZmqSocket back(ctx, ZMQ_DEALER);
    const int frontPort = front.BindAny();
    const int backPort = back.BindAny();
    if (frontPort == 0 || backPort == 0) return 3;
    std::printf("PORTS front=%d back=%d\n", frontPort, backPort);
    std::fflush(stdout);
    zmq_proxy(front.Get(), back.Get(), nullptr);
    return 0;
}

int ZmqAnswer(int argc, char** argv) {
    if (argc < 3) return 2;
    ZmqContext ctx;
    ZmqSocket rep(ctx, ZMQ_REP);
    if (!rep.Connect(std::atoi(argv[2]))) return 3;
    std::printf("READY\n");
    std::fflush(stdout);
    std::vector<uint8_t> buffer(8192);
    for (;;) {
        const int n = zmq_recv(rep.Get(), buffer.data(), buffer.size(), 0);
        if (n < 0 || zmq_send(rep.Get(), buffer.data(), static_cast<size_t>(n), 0) < 0) return 0;
    }
}

int ZmqAsk(int argc, char** argv) {
    if (argc < 6) return 2;
    ZmqContext ctx;
    ZmqSocket req(ctx, ZMQ_REQ);
    if (!req.Connect(std::atoi(argv[2]))) return 3;
    const auto size = static_cast<size_t>(std::atoi(argv[3]));
    const long count = std::atol(argv[4]);
    const long warmup = std::atol(argv[5]);
    std::vector<uint8_t> payload(size, 0x5A), buffer(8192);
    RoundTrips trips;
    trips.us.reserve(static_cast<size_t>(count));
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
