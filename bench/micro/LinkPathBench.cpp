// The library's per-packet work without sockets: cutting received bytes
// into packets and dispatching them, and the send queue's write and drain.
#include <benchmark/benchmark.h>

#include <vector>

#include "link/LoopBuffer.h"
#include "link/ZQModule.h"

namespace {

using zq::CmdHead;

// A link whose received packets are only counted.
class CountingModule : public zq::ZQModule {
public:
    uint64_t packets = 0;
    void Feed(const uint8_t* bytes, uint32_t n) {
        while (n > 0) {
            const uint32_t taken = Receive(bytes, n);
            bytes += taken;
            n -= taken;
        }
    }

protected:
    void OnCmd(const zq::Packet&) override { ++packets; }
    void OnRegistered(uint32_t, uint32_t) override {}
};

// Packets from module 30 with `payload` bytes each, about 64 KiB in all.
std::vector<uint8_t> Stream(uint32_t payload, uint32_t& count) {
    std::vector<uint8_t> bytes;
    count = 0;
    while (bytes.size() < 65536) {
        const CmdHead head = zq::MakeCmdHead(zq::kAddressNone, zq::kAddressNone, 30, 23, 0, count, 0x5A51, payload);
        const size_t at = bytes.size();
        bytes.resize(at + zq::kCmdHeadSize + payload, 0x5A);
        head.Encode(bytes.data() + at);
        ++count;
    }
    return bytes;
}

void ReceivePath(benchmark::State& state) {
    CountingModule module;
    if (!module.InitLink(23)) {
        state.SkipWithError("link initialisation failed");
        return;
    }
    uint32_t count = 0;
    const std::vector<uint8_t> stream = Stream(static_cast<uint32_t>(state.range(0)), count);
    // Reads of at most 8192 bytes, as the link thread makes them.
    for (auto _ : state) {
        for (size_t at = 0; at < stream.size(); at += 8192)
            module.Feed(stream.data() + at, static_cast<uint32_t>(std::min<size_t>(8192, stream.size() - at)));
    }
    benchmark::DoNotOptimize(module.packets);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    module.Release();
}
BENCHMARK(ReceivePath)->Arg(16)->Arg(256)->Arg(4096);

// Header and payload queued as SendPacket queues them, then the queue taken
// in place as the drain sends it.
void SendQueue(benchmark::State& state) {
    zq::LoopBuffer queue(zq::ZQModule::kQueueCapacity);
    const auto payload = static_cast<uint32_t>(state.range(0));
    const std::vector<uint8_t> data(payload, 0x5A);
    uint8_t head[zq::kCmdHeadSize];
    zq::MakeCmdHead(zq::kAddressNone, zq::kAddressNone, 23, 30, 0, 1, 0x5A51, payload).Encode(head);
    uint64_t drained = 0;
    for (auto _ : state) {
        if (queue.FreeSize() < payload + zq::kCmdHeadSize) {
            const zq::LoopBuffer::Runs runs = queue.UsedRuns();
            drained += runs.Size();
            queue.Skip(runs.Size());
        }
        queue.Write(head, zq::kCmdHeadSize);
        queue.Write(data.data(), payload);
    }
    benchmark::DoNotOptimize(drained);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (payload + zq::kCmdHeadSize));
}
BENCHMARK(SendQueue)->Arg(16)->Arg(256)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
