// The peer users would pick: ZeroMQ PUSH to PULL through a forwarder process
// (zmq_proxy between a PULL and a PUSH socket), the same payloads.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "common/ChildRole.h"
#include "common/Message.h"
#include "common/ProcFigures.h"
#include "common/Stats.h"
#include "common/Zmq.h"
#include "common/ZmqForwarder.h"
#include "throughput/Roles.h"

namespace zq::bench::throughput {

int ZmqForwarder(int, char**) { return ZmqForward(ZMQ_PULL, ZMQ_PUSH); }

int ZmqReceiver(int argc, char** argv) {
    if (argc < 4) return 2;
    ZmqContext ctx;
    ZmqSocket pull(ctx, ZMQ_PULL);
    const int timeoutMs = std::atoi(argv[3]);
    zmq_setsockopt(pull.Get(), ZMQ_RCVTIMEO, &timeoutMs, sizeof timeoutMs);
    if (!pull.Connect(std::atoi(argv[2]))) return 3;
    SayLine("READY\n");
    std::vector<uint8_t> buffer(8192);
    Tally tally;
    while (!tally.ended) {
        const int n = zmq_recv(pull.Get(), buffer.data(), buffer.size(), 0);
        if (n < 0) return 4;
        tally.OnPayload(buffer.data(), static_cast<uint32_t>(n));
    }
    std::fputs(tally.ResultLine(SelfCpuSeconds()).c_str(), stdout);
    return 0;
}

int ZmqSender(int argc, char** argv) {
    if (argc < 5) return 2;
    WatchStopSignals();
    ZmqContext ctx;
    ZmqSocket push(ctx, ZMQ_PUSH);
    if (!push.Connect(std::atoi(argv[2]))) return 3;
    const auto size = static_cast<uint32_t>(std::atoi(argv[3]));
    const uint64_t durationNs = static_cast<uint64_t>(std::atol(argv[4])) * 1000000u;

    const FloodTotals t = Flood(
        size, durationNs, 64, [&](const uint8_t* data, uint32_t n) { return zmq_send(push.Get(), data, n, 0) >= 0; },
        [] { return true; });
    if (!t.ok) return 4;

    uint8_t end[kEndSize];
    FillEnd(end, t.sent, t.startNs);
    zmq_send(push.Get(), end, kEndSize, 0);
    SayLine(t.SentLine());
    // Stays until stopped: closing now would drop what is still queued.
    StayUntilStopped();
    return 0;
}

}  // namespace zq::bench::throughput
