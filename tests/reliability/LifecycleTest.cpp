// INIT_ZQ_CMDER and END_ZQ_CMDER a thousand times in one process, with no
// proxy listening and with zq-proxy, ending the library at every stage of its
// link: before the first attempt, while connecting or registering, and
// registered. Nothing may stay behind: no thread, no descriptor, no memory;
// and END_ZQ_CMDER always returns within its bound.
//
// ZQ_LIFECYCLE_CYCLES sets the number of cycles (default 1000).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <random>
#include <thread>

#include "api/Library.h"
#include "command/ZQCmder.h"
#include "platform/Seams.h"
#include "reliability/ProcessStats.h"
#include "reliability/SoakSupport.h"
#include "support/Eventually.h"
#include "support/ProxyProcess.h"
#include "support/ProxySettings.h"

namespace zq::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A loopback port with nobody listening on it.
uint16_t DeadPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// The level of the line that says a connection attempt failed.
constexpr int kLogAttemptFailed = 1;

struct CycleFigures {
    long cycles = 0;
    long registered = 0;   // cycles that waited for and reached REGISTERED
    long queried = 0;      // of them, a query answered by the proxy
    double maxEndMs = 0;
    double totalEndMs = 0;
};

// One cycle; every tenth stays up for a random while so that END_ZQ_CMDER
// meets the link at a different stage, every fiftieth waits to be registered
// when `proxy` is set and asks the proxy something.
//
// The link's first attempt comes at its first turn, 100 ms in; once it has
// settled (registered, or refused where no proxy listens) the link only
// waits until long after 400 ms, so a stay ends there at the latest.
void Cycle(long i, bool proxy, std::mt19937_64& random, CycleFigures& f) {
    static CountingLog log;
    const uint64_t failures = log.Lines(kLogAttemptFailed);
    ASSERT_EQ(INIT_ZQ_CMDER(static_cast<uint16_t>(100 + i % 50), &log, nullptr), 0) << "cycle " << i;
    if (i % 10 == 0) {
        const auto settled = [&] {
            return proxy ? Instance()->Status() == REGISTERED : log.Lines(kLogAttemptFailed) > failures;
        };
        Eventually(settled, std::chrono::milliseconds(random() % 400), 1ms);
    }
    if (i % 50 == 0) {
        ZQProxyClientInfo info{};
        info.size = sizeof info;
        if (proxy) {
            if (Eventually([] { return Instance()->Status() == REGISTERED; }, 10s)) {
                ++f.registered;
                if (GET_PROXY_CLIENT_INFO(&info, 3000) == ZQ_OK && info.clientStatus != 3) ++f.queried;
            }
        } else {
            EXPECT_EQ(GET_PROXY_CLIENT_INFO(&info, 0), ZQ_OK);
            EXPECT_EQ(info.clientStatus, 3);
        }
    }
    const auto start = Clock::now();
    EXPECT_EQ(END_ZQ_CMDER(), 0);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    f.maxEndMs = std::max(f.maxEndMs, ms);
    f.totalEndMs += ms;
    ++f.cycles;
}

void RunCycles(uint16_t port, bool proxy) {
    const long cycles = EnvNumber("ZQ_LIFECYCLE_CYCLES", 1000);
    TempDir dir;
    UseProxyPort(dir, port);
    platform::SetLogDirectory(dir.Path().string());
    platform::SetTraceFilePath(dir.File("trace.log"));
    std::mt19937_64 random(0x11FEC);
    CycleFigures f;
    // The first cycle makes what lives as long as the process (the library's
    // global state, the log's): the count starts after it.
    Cycle(0, proxy, random, f);
    const ProcessStats before = ProcessStats::Now();
    for (long i = 1; i <= cycles && !::testing::Test::HasFatalFailure(); ++i) Cycle(i, proxy, random, f);
    const ProcessStats after = ProcessStats::Now();
    platform::ResetSeams();

    std::cout << f.cycles << " cycles " << (proxy ? "with" : "without") << " a proxy; END_ZQ_CMDER took at most "
              << f.maxEndMs << " ms, " << f.totalEndMs / static_cast<double>(f.cycles) << " ms on average; "
              << f.registered << " cycles registered, " << f.queried << " answered by the proxy\n"
              << "threads " << before.threads << " -> " << after.threads << ", descriptors " << before.descriptors
              << " -> " << after.descriptors << ", resident " << before.rssBytes / 1024 << " -> " << after.rssBytes / 1024
              << " KiB\n";
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(after.descriptors, before.descriptors) << DescribeDescriptors();
    if (kPlainBuild) {
        EXPECT_LE(static_cast<int64_t>(after.rssBytes) - static_cast<int64_t>(before.rssBytes), 8 << 20);
    }
    // A generous bound: the library's own waits are 10 s; a sound END is far quicker.
    EXPECT_LT(f.maxEndMs, 2000.0);
    if (proxy) {
        EXPECT_GT(f.queried, 0);
    }
}

TEST(ReliabilityLifecycle, ThousandCyclesWithNoProxyListening) { RunCycles(DeadPort(), false); }

TEST(ReliabilityLifecycle, ThousandCyclesAgainstZqProxy) {
    ProxyProcess proxy(ZQ_PROXY);
    ASSERT_NE(proxy.Port(), 0) << proxy.Log();
    RunCycles(proxy.Port(), true);
    EXPECT_TRUE(proxy.Process().Running()) << proxy.Log();
}

}  // namespace
}  // namespace zq::test
