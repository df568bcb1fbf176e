// The raw ping-pong: one blocking thread per side, the same framing over
// the same proxy.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "common/ChildRole.h"
#include "common/RawStream.h"
#include "common/RoundTrips.h"
#include "common/Stats.h"
#include "latency/Roles.h"

namespace zq::bench::latency {

// Returns 2 with fewer than two arguments after the role name and 3 when the stream does not open.
// After that it only returns 0, once a receive or flush fails.
int RawAnswer(int argc, char** argv) {
    if (argc < 4) return 2;
    RawStream stream;
    if (!stream.Open(static_cast<uint16_t>(std::atoi(argv[2])), static_cast<uint16_t>(std::atoi(argv[3])), true)) return 3;
    SayLine("READY\n");
    // Ends when the driver kills it or the proxy goes.
    for (;;) {
        // Each packet is sent back to the id held in the 16-bit field at byte 12 of its header.
        // The payload is whatever follows the kCmdHeadSize header.
        if (!stream.Receive([&](const uint8_t* packet, uint32_t size) {
                stream.Append(ReadU16(packet + 12), kCommand, packet + kCmdHeadSize, size - static_cast<uint32_t>(kCmdHeadSize));
            }))
            return 0;
        // Answers queued by Append go out here, before the next blocking receive.
        if (!stream.Flush()) return 0;
    }
}

// Keeps one packet in flight at a time: it sends, flushes, then blocks until a packet arrives. Any
// stream failure ends the role with 4.
int RawAsk(int argc, char** argv) {
    if (argc < 8) return 2;
    RawStream stream;
    if (!stream.Open(static_cast<uint16_t>(std::atoi(argv[2])), static_cast<uint16_t>(std::atoi(argv[3])), true)) return 3;
    const auto [dst, size, count, warmup] = AskPlan::Read(argv, 4, true);
    std::vector<uint8_t> payload(size, 0x5A);
    RoundTrips trips(count);
    for (long i = 0; i < warmup + count; ++i) {
        const uint64_t sentNs = NowNs();
        stream.Append(dst, kCommand, payload.data(), size);
        if (!stream.Flush()) return 4;
        bool back = false;
        uint64_t backNs = 0;
        // Any packet that arrives counts as the answer; its contents are not checked.
        while (!back)
            if (!stream.Receive([&](const uint8_t*, uint32_t) {
                    backNs = NowNs();
                    back = true;
                }))
                return 4;
        if (i >= warmup) trips.Add(sentNs, backNs);
    }
    // There is no time-out, so nothing is counted as lost and the result line always reports 0.
    std::fputs(trips.ResultLine(0).c_str(), stdout);
    return 0;
}

}  // namespace zq::bench::latency
