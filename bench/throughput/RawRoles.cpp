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
#include "common/ProcFigures.h"
#include "common/RawStream.h"
#include "common/Stats.h"
#include "throughput/Message.h"
#include "throughput/Roles.h"

namespace zq::bench::throughput {

int RawReceiver(int argc, char** argv) {
    if (argc < 5) return 2;
    const auto port = static_cast<uint16_t>(std::atoi(argv[2]));
    const auto module = static_cast<uint16_t>(std::atoi(argv[3]));
    RawStream stream;
    if (!stream.Open(port, module, true)) return 3;
    std::printf("READY\n");
    std::fflush(stdout);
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
    const auto port = static_cast<uint16_t>(std::atoi(argv[2]));
    const auto module = static_cast<uint16_t>(std::atoi(argv[3]));
    const auto dst = static_cast<uint16_t>(std::atoi(argv[4]));
    const auto size = static_cast<uint32_t>(std::atoi(argv[5]));
    const uint64_t durationNs = static_cast<uint64_t>(std::atol(argv[6])) * 1000000u;
    RawStream stream;
    if (!stream.Open(port, module, true)) return 3;

    // About 64 KiB per send.
    const uint32_t perBatch = std::max<uint32_t>(1, 65536 / (size + static_cast<uint32_t>(kCmdHeadSize)));
    std::vector<uint8_t> data(size, 0x5A);
    data[0] = kDataTag;
    const double cpuBefore = SelfCpuSeconds();
    const uint64_t start = NowNs();
    uint64_t sent = 0;
    do {
        for (uint32_t i = 0; i < perBatch; ++i) {
            PutU64(data.data() + 8, sent++);
            stream.Append(dst, kCommand, data.data(), size);
        }
        if (!stream.Flush()) return 4;
    } while (NowNs() - start < durationNs);
    const double cpu = SelfCpuSeconds() - cpuBefore;

    uint8_t end[kEndSize];
    FillEnd(end, sent, start);
    stream.Append(dst, kCommand, end, kEndSize);
    if (!stream.Flush()) return 4;
    std::printf("SENT sent=%llu cpu=%.4f\n", static_cast<unsigned long long>(sent), cpu);
    std::fflush(stdout);
    while (!StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 0;
}

}  // namespace zq::bench::throughput
