// zq-proxy scaling: N module connections pass messages round a ring through
// the proxy (each one forwards what it receives to the next), with the same
// number of messages in flight whatever N. Reports messages per second and
// the proxy's CPU time per message as N grows.
//
//   zq_scaling_bench [--modules 1,8,64] [--in-flight 1024] [--payload 16]
//                    [--duration-ms 3000] [--repeat 3]
#include <sys/epoll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/Args.h"
#include "common/ProcFigures.h"
#include "common/RawStream.h"
#include "common/RunLoop.h"
#include "common/Stats.h"
#include "support/ProxyProcess.h"

namespace zq::bench::scaling {
namespace {

// Command code carried by every ring message, both the primed ones and each forwarded copy.
constexpr uint32_t kCommand = 0x5A53;

// Default values double as the failure result: RunOnce returns {} when the ring cannot be built,
// leaving ok false.
struct RunResult {
    bool ok = false;
    double rate = 0;
    double proxyCpuPerMsgNs = 0;
    double proxyCores = 0;  // share of one core the proxy used
};

// Connects one RawStream per module, with consecutive module ids starting at firstId, and
// registers each socket with one epoll set whose event data is the stream's index.
class Ring {
public:
    // If any Open fails the constructor returns early, so m_ok stays false and RunOnce gives up on
    // this point.
    Ring(uint16_t port, long modules, uint16_t firstId) : m_epoll(epoll_create1(EPOLL_CLOEXEC)) {
        for (long i = 0; i < modules; ++i) {
            auto stream = std::make_unique<RawStream>();
            if (!stream->Open(port, static_cast<uint16_t>(firstId + i), false)) return;
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u64 = static_cast<uint64_t>(i);
            epoll_ctl(m_epoll, EPOLL_CTL_ADD, stream->Fd(), &ev);
            m_streams.push_back(std::move(stream));
        }
        m_ok = true;
    }
    ~Ring() { ::close(m_epoll); }
    bool Ok() const { return m_ok; }

    // Deals the in-flight messages round-robin and only then flushes, e.g. 1024 messages over 8
    // streams gives each stream 128, each addressed to the stream after it.
    void Prime(long inFlight, uint32_t payloadSize) {
        m_payload.assign(payloadSize, 0x5A);
        for (long k = 0; k < inFlight; ++k) {
            const size_t i = static_cast<size_t>(k) % m_streams.size();
            m_streams[i]->Append(Next(i), kCommand, m_payload.data(), payloadSize);
        }
        for (auto& s : m_streams) s->Flush();
    }

    // Forwards for `ns`; the number of messages received meanwhile.
    uint64_t Run(uint64_t ns) {
        uint64_t received = 0;
        const uint64_t end = NowNs() + ns;
        std::vector<epoll_event> events(m_streams.size());
        while (NowNs() < end) {
            // The 100 ms timeout lets the loop recheck the deadline even when no socket is
            // readable.
            const int n = epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), 100);
            for (int e = 0; e < n; ++e) {
                const size_t i = static_cast<size_t>(events[static_cast<size_t>(e)].data.u64);
                RawStream& s = *m_streams[i];
                // Turns the next module id back into an index, relying on the ids being
                // consecutive: with 8 streams from 1000 and i = 7, Next gives 1000, so index 0.
                RawStream& next = *m_streams[Next(i) - m_streams.front()->Module()];
                s.Receive([&](const uint8_t* packet, uint32_t size) {
                    ++received;
                    // Strips the command header and re-sends just the payload to the next module,
                    // so the number of messages in flight stays as primed.
                    next.Append(Next(i), kCommand, packet + kCmdHeadSize, size - static_cast<uint32_t>(kCmdHeadSize));
                });
                // Flushes once per readable stream rather than once per packet, batching every
                // packet taken in that Receive.
                next.Flush();
            }
            // What a full socket left behind goes out on a later round.
            for (auto& stream : m_streams)
                if (stream->Pending() > 0) stream->Flush();
        }
        return received;
    }

private:
    // Module id of the stream after stream i.
    uint16_t Next(size_t i) const {
        // Wraps past the last stream to the first; with a single module the stream sends to
        // itself.
        return static_cast<uint16_t>(m_streams.front()->Module() + (i + 1) % m_streams.size());
    }

    int m_epoll;
    bool m_ok = false;
    std::vector<std::unique_ptr<RawStream>> m_streams;
    std::vector<uint8_t> m_payload;
};

// Measures one ring size: a 300 ms warm-up that is not counted, then the proxy's CPU time sampled
// around the timed run.
RunResult RunOnce(test::ProxyProcess& proxy, long modules, long inFlight, uint32_t payload, long durationMs,
                  uint16_t firstId) {
    Ring ring(proxy.Port(), modules, firstId);
    if (!ring.Ok()) return {};
    ring.Prime(inFlight, payload);
    ring.Run(300 * 1000000ull);  // warm up
    const pid_t pid = proxy.Process().Pid();
    const ProcessUse before = SampleProcess(pid);
    const uint64_t start = NowNs();
    const uint64_t messages = ring.Run(static_cast<uint64_t>(durationMs) * 1000000u);
    const double seconds = static_cast<double>(NowNs() - start) / 1e9;
    const double cpu = SampleProcess(pid).cpuSeconds - before.cpuSeconds;
    RunResult r;
    // A run that received nothing is marked failed and the per-message CPU is left at 0 rather
    // than divided by zero.
    r.ok = messages > 0;
    r.rate = static_cast<double>(messages) / seconds;
    r.proxyCpuPerMsgNs = messages > 0 ? cpu * 1e9 / static_cast<double>(messages) : 0;
    // CPU seconds over wall seconds, e.g. 1.5 s of proxy CPU in a 3 s run gives 0.5 cores.
    r.proxyCores = cpu / seconds;
    return r;
}

int Drive(const Args& args) {
    const std::vector<long> counts = args.Ints("modules", "1,8,64");
    const long inFlight = args.Int("in-flight", 1024);
    const auto payload = static_cast<uint32_t>(args.Int("payload", 16));
    const long durationMs = args.Int("duration-ms", 3000);
    const long repeat = args.Int("repeat", 3);
    const std::unique_ptr<test::ProxyProcess> started = StartProxy();
    if (!started) return 1;
    test::ProxyProcess& proxy = *started;
    std::printf("zq-proxy scaling: %ld messages of %u payload bytes in flight, %ld ms per run, %ld runs per point\n",
                inFlight, payload, durationMs, repeat);
    std::map<long, std::vector<RunResult>> runs;
    // Ids advance by n after every run, so with the defaults 1,8,64 and 3 repeats each repeat uses
    // 73 ids, covering 1000 to 1218 in all.
    uint16_t firstId = 1000;
    // Every repeat walks all module counts in turn, so the runs of one point are spread across the
    // whole session.
    for (long r = 0; r < repeat; ++r)
        for (long n : counts) {
            const RunResult result = RunOnce(proxy, n, inFlight, payload, durationMs, firstId);
            // Fresh ids each run: the proxy may not yet have seen the last run's connections go.
            firstId = static_cast<uint16_t>(firstId + n);
            std::printf("  %3ld modules run %ld: %10.0f msg/s  proxy %.0f ns CPU per message, %.2f cores\n", n, r + 1,
                        result.rate, result.proxyCpuPerMsgNs, result.proxyCores);
            std::fflush(stdout);
            runs[n].push_back(result);
        }
    std::printf("\n%-8s %14s %22s %12s\n", "modules", "messages/s", "proxy CPU per message", "proxy cores");
    for (long n : counts) {
        std::vector<double> rate, cpu, cores;
        // Failed runs are still printed above but are left out of the medians.
        for (const RunResult& r : runs[n])
            if (r.ok) {
                rate.push_back(r.rate);
                cpu.push_back(r.proxyCpuPerMsgNs);
                cores.push_back(r.proxyCores);
            }
        std::printf("%-8ld %14s %19.0f ns %12.2f\n", n, Rate(Median(rate)).c_str(), Median(cpu), Median(cores));
        std::printf("SUMMARY scaling modules=%ld rate=%.0f proxy_ns_per_msg=%.0f\n", n, Median(rate), Median(cpu));
    }
    return 0;
}

}  // namespace
}  // namespace zq::bench::scaling

// Runs the driver directly with the parsed arguments; this benchmark starts no child roles.
int main(int argc, char** argv) { return zq::bench::scaling::Drive(zq::bench::Args(argc, argv)); }
