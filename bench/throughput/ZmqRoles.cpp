// The peer users would pick: ZeroMQ PUSH to PULL through a forwarder process
// (zmq_proxy between a PULL and a PUSH socket), the same payloads.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "common/ChildRole.h"
#include "common/ProcFigures.h"
#include "common/Stats.h"
#include "common/Zmq.h"
#include "throughput/Message.h"
#include "throughput/Roles.h"

namespace zq::bench::throughput {

int ZmqForwarder(int, char**) {
    ZmqContext ctx;
    ZmqSocket front(ctx, ZMQ_PULL);
    ZmqSocket back(ctx, ZMQ_PUSH);
    const int frontPort = front.BindAny();
    const int backPort = back.BindAny();
    if (frontPort == 0 || backPort == 0) return 3;
    std::printf("PORTS front=%d back=%d\n", frontPort, backPort);
    std::fflush(stdout);
    // Runs until the driver ends the process.
    zmq_proxy(front.Get(), back.Get(), nullptr);
    return 0;
}

int ZmqReceiver(int argc, char** argv) {
    if (argc < 4) return 2;
    ZmqContext ctx;
    ZmqSocket pull(ctx, ZMQ_PULL);
    const int timeoutMs = std::atoi(argv[3]);
    zmq_setsockopt(pull.Get(), ZMQ_RCVTIMEO, &timeoutMs, sizeof timeoutMs);
    if (!pull.Connect(std::atoi(argv[2]))) return 3;
    std::printf("READY\n");
    std::fflush(stdout);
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

    std::vector<uint8_t> data(size, 0x5A);
    data[0] = kDataTag;
    const double cpuBefore = SelfCpuSeconds();
    const uint64_t start = NowNs();
    uint64_t sent = 0;
    do {
        for (int i = 0; i < 64; ++i) {
            PutU64(data.data() + 8, sent++);
            if (zmq_send(push.Get(), data.data(), size, 0) < 0) return 4;
        }
    } while (NowNs() - start < durationNs);
    const double cpu = SelfCpuSeconds() - cpuBefore;

    uint8_t end[kEndSize];
    FillEnd(end, sent, start);
    zmq_send(push.Get(), end, kEndSize, 0);
    std::printf("SENT sent=%llu cpu=%.4f\n", static_cast<unsigned long long>(sent), cpu);
    std::fflush(stdout);
    // Stays until stopped: closing now would drop what is still queued.
    while (!StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 0;
}

}  // namespace zq::bench::throughput
