// The limit of the design: the same packets over the same proxy, from a
// client that batches its writes and reads in large chunks, one thread each.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "common/ChildRole.h"
#include "common/Message.h"
#include "common/ProcFigures.h"
#include "common/RawStream.h"
#include "common/Stats.h"
#include "throughput/Roles.h"

namespace zq::bench::throughput {

int RawReceiver(int argc, char** argv) {
    if (argc < 5) return 2;
    const auto port = static_cast<uint16_t>(std::atoi(argv[2]));
    const auto module = static_cast<uint16_t>(std::atoi(argv[3]));
    RawStream stream;
    if (!stream.Open(port, module, true)) return 3;
    SayLine("READY\n");
    // A stalled run ends with the alarm rather than a blocked read for ever.
    alarm(static_cast<unsigned>(std::atol(argv[4]) / 1000 + 1));
    Tally tally;
    while (!tally.ended) {
        if (!stream.Receive([&](const uint8_t* packet, uint32_t size) {
                tally.OnPayload(packet + kCmdHeadSize, size - static_cast<uint32_t>(kCmdHeadSize));
            }))
            break;
    }
    if (!tally.ended) return 4;
    std::fputs(tally.ResultLine(SelfCpuSeconds()).c_str(), stdout);
    return 0;
}

int RawSender(int argc, char** argv) {
    if (argc < 7) return 2;
    WatchStopSignals();
    const SendPlan plan = SendPlan::Read(argv);
    RawStream stream;
    if (!stream.Open(plan.port, plan.module, true)) return 3;

    // About 64 KiB per send.
    const uint32_t perBatch = std::max<uint32_t>(1, 65536 / (plan.size + static_cast<uint32_t>(kCmdHeadSize)));
    const FloodTotals t = Flood(
        plan.size, plan.durationNs, perBatch,
        [&](const uint8_t* data, uint32_t n) {
            stream.Append(plan.dst, kCommand, data, n);
            return true;
        },
        [&] { return stream.Flush(); });
    if (!t.ok) return 4;

    uint8_t end[kEndSize];
    FillEnd(end, t.sent, t.startNs);
    stream.Append(plan.dst, kCommand, end, kEndSize);
    if (!stream.Flush()) return 4;
    SayLine(t.SentLine());
    StayUntilStopped();
    return 0;
}

}  // namespace zq::bench::throughput
