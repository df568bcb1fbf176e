// A hostile proxy: after (or instead of) a sound registration it sends a
// flood of packets of every kind and size, replies of every family at every
// length, failure reports, packets above the limit, mixed with numbered
// markers, cut into random writes; then it breaks the connection one way or
// another. The host must never crash, must hand on every marker sent before
// the break, must answer within its rules meanwhile, and must reconnect
// after every break (10 s apart at most, as the link retries: the test
// moves the library clock over that wait).
//
// ZQ_HOSTILE_ROUNDS repeats each list of faults (default 1); ZQ_HOSTILE_BLAST_MS
// sets how long each connection is flooded (default 3000).
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

#include "api/Library.h"
#include "command/ZQCmder.h"
#include "link/LinkHarness.h"
#include "link/ScriptedProxy.h"
#include "reliability/HostileStream.h"
#include "reliability/ProcessStats.h"
#include "reliability/RandomCalls.h"
#include "support/Eventually.h"
#include "support/HeldClock.h"
#include "support/PacketBytes.h"

namespace zq::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Markers that reached the host's callback, by connection.
struct Received {
    std::mutex lock;
    std::vector<std::pair<uint32_t, uint32_t>> markers;  // (cycle, index) in arrival order
    uint64_t packets = 0;
};
Received g_received;

int32_t OnPacket(uint32_t src, const uint8_t* payload, uint32_t length) {
    std::lock_guard<std::mutex> guard(g_received.lock);
    ++g_received.packets;
    if (HostileStream::IsMarker(src, payload, length)) g_received.markers.emplace_back(ReadU32(payload + 4), ReadU32(payload + 8));
    return 0;
}

std::vector<uint32_t> MarkersOf(uint32_t cycle) {
    std::lock_guard<std::mutex> guard(g_received.lock);
    std::vector<uint32_t> out;
    for (const auto& [c, index] : g_received.markers)
        if (c == cycle) out.push_back(index);
    return out;
}

// How a connection's registration goes.
enum class Registration { Accept, Refuse, TooShort, NoiseFirst, Silent };

class ReliabilityHostileProxy : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> guard(g_received.lock);
            g_received.markers.clear();
            g_received.packets = 0;
        }
        proxy.SetRegReply(RegReply::None);
        // Queries get an answer, a failure report or nothing, at random.
        proxy.SetResponder([this](ScriptedProxy& p, const Packet& request) {
            // Never in the middle of a packet that Send is writing in pieces.
            std::lock_guard<std::mutex> guard(m_writeLock);
            const uint64_t pick = m_answerRandom() % 4;
            std::vector<uint8_t> payload;
            uint16_t src = MODULE_PROXY;
            uint32_t command = 0;
            switch (request.head.command) {
                case CMD_PROXY_LINK_INFO: command = CMD_PROXY_LINK_INFO_R; payload.assign(1348, 0x5C); break;
                case CMD_DEVICE_LINK_INFO: command = CMD_DEVICE_LINK_INFO_R; payload.assign(1352, 0x5D); break;
                case CMD_PROXY_CLIENT_INFO: command = CMD_PROXY_CLIENT_INFO_R; payload.assign(32, 1); break;
                case CMD_MODULE_STATUS: src = request.head.dstModule; command = CMD_MODULE_STATUS_R; payload.assign(8, 2); break;
                default: return;
            }
            if (pick == 3) return;
            if (pick == 2) {
                CmdHead undelivered = request.head;
                undelivered.errorCode = static_cast<uint32_t>(m_answerRandom() % 6);
                p.SendFromProxy(CMD_TRANSFER_FAILED, PacketBytes(undelivered));
                return;
            }
            if (request.payload.size() >= 4) std::copy_n(request.payload.begin(), 4, payload.begin());
            p.SendPacket(MakeCmdHead(kAddressNone, kAddressNone, src, request.head.srcModule, 0, 5, command,
                                     static_cast<uint32_t>(payload.size())),
                         payload);
        });
        platform::SetTraceFilePath(env.dir.File("trace.log"));
        ASSERT_EQ(INIT_ZQ_CMDER(23, &env.log, &OnPacket), 0);
        // Two host threads keep asking while the proxy misbehaves.
        for (int i = 0; i < 2; ++i) {
            m_callers.emplace_back([this, i] {
                RandomCaller::Options options;
                options.modules = {0, 7};
                options.timeouts = {0, 100, 500};
                options.includeInit = false;
                RandomCaller caller(0x4057 + static_cast<uint64_t>(i), options, m_tally);
                static constexpr ExportId kQueries[] = {EXPORT_MODULE_STATUS, EXPORT_PROXY_CLIENT, EXPORT_PROXY_LINK,
                                                        EXPORT_DEVICE_LINK, EXPORT_UPDATE_CLIENT};
                for (uint64_t n = 0; !m_stop; ++n) caller.Call(kQueries[n % std::size(kQueries)]);
            });
        }
    }
    void TearDown() override {
        m_stop = true;
        for (auto& t : m_callers) t.join();
        EXPECT_EQ(END_ZQ_CMDER(), 0);
        const auto problems = m_tally.Problems();
        EXPECT_TRUE(problems.empty()) << problems.size() << " calls broke their rules, first: " << problems.front();
        std::cout << m_cycles << " connections, " << m_faults << " faults, " << m_bytes << " hostile bytes in "
                  << m_writes << " writes, " << m_markers << " markers all delivered, " << g_received.packets
                  << " packets handed to the host; " << m_tally.Calls() << " queries meanwhile:\n"
                  << m_tally.Table();
    }

    std::string LogTail() {
        const auto lines = env.log.Lines();
        std::string out;
        for (size_t i = lines.size() > 12 ? lines.size() - 12 : 0; i < lines.size(); ++i)
            out += std::to_string(lines[i].first) + " " + lines[i].second + "\n";
        return out;
    }

    // Waits for the next connection and its registration request.
    void NextConnection() {
        clock.Advance(10s);  // the retry interval: due now, whenever the last attempt was
        ++m_cycles;
        ASSERT_TRUE(proxy.WaitForConnections(m_cycles, 25s)) << "no reconnection after fault " << m_faults;
        ASSERT_TRUE(proxy.WaitForCommand(CMD_MODULE_REG, 10s, static_cast<size_t>(m_cycles)));
    }

    // Sends bytes in random writes, as a proxy under load might.
    void Send(const std::vector<uint8_t>& bytes) {
        std::lock_guard<std::mutex> guard(m_writeLock);
        size_t at = 0;
        while (at < bytes.size()) {
            const size_t n = std::min<size_t>(bytes.size() - at, 1 + gen.Below(gen.Below(4) == 0 ? 40 : 9000));
            if (!proxy.SendBytes(std::vector<uint8_t>(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + n))))
                return;
            at += n;
            ++m_writes;
            m_bytes += n;
            if (gen.Below(8) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(gen.Below(3)));
        }
    }

    // Floods a registered connection, then checks that every marker came.
    void Flood() {
        const auto until = Clock::now() + std::chrono::milliseconds(EnvNumber("ZQ_HOSTILE_BLAST_MS", 3000));
        const uint32_t cycle = static_cast<uint32_t>(m_cycles);
        uint32_t index = 0;
        while (Clock::now() < until) {
            std::vector<uint8_t> burst;
            for (int k = 0; k < 8; ++k) {
                auto item = gen.Below(3) == 0 ? HostileStream::Marker(cycle, index++) : gen.Harmless();
                burst.insert(burst.end(), item.begin(), item.end());
            }
            Send(burst);
        }
        Send(HostileStream::Marker(cycle, index++));
        // Nothing follows the last marker: it must be handed on without a
        // further read, also right behind a packet above the limit.
        std::vector<uint32_t> got;
        EXPECT_TRUE(Eventually([&] { return (got = MarkersOf(cycle)).size() >= index; }, 20s))
            << got.size() << " of " << index << " markers arrived; the host's log ends:\n" << LogTail();
        for (uint32_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], i) << "markers lost or out of order";
        m_markers += index;
    }

    // A registered connection flooded and then broken by `fault`.
    void RegisteredThenFault(Fault fault) {
        NextConnection();
        Send(HostileStream::RegistrationReply(0, 16 + static_cast<uint32_t>(gen.Below(40))));
        ASSERT_TRUE(Eventually([] { return Instance()->Status() == REGISTERED; }, 5s));
        if (fault == Fault::ProxyCloses) {
            // At a random moment, wherever the stream stands: no marker count.
            const auto until = Clock::now() + std::chrono::milliseconds(gen.Below(3000));
            while (Clock::now() < until) Send(gen.Harmless());
            std::vector<uint8_t> last = gen.Harmless();
            last.resize(gen.Below(last.size() + 1));
            Send(last);
        } else {
            Flood();
        }
        Break(fault);
    }

    void Break(Fault fault) {
        const int closed = proxy.Disconnections();
        Send(gen.FaultBytes(fault));
        ++m_faults;
        if (fault == Fault::Truncated || fault == Fault::ProxyCloses) {
            proxy.CloseClient();
        } else {
            EXPECT_TRUE(proxy.WaitForDisconnections(closed + 1, 10s)) << "the host kept the link after: " << FaultName(fault);
        }
        EXPECT_TRUE(Eventually([] { return Instance()->Status() != REGISTERED; }, 5s)) << FaultName(fault);
    }

    // The connection's registration goes wrong in one of its ways.
    void RegistrationFault(Registration how) {
        NextConnection();
        const int closed = proxy.Disconnections();
        ++m_faults;
        switch (how) {
            case Registration::Refuse: Send(HostileStream::RegistrationReply(static_cast<uint16_t>(1 + gen.Below(65535)), 16)); break;
            case Registration::TooShort: Send(HostileStream::RegistrationReply(0, static_cast<uint32_t>(gen.Below(16)))); break;
            case Registration::NoiseFirst: Send(gen.FaultBytes(Fault::RandomBytes)); break;
            case Registration::Silent: {
                // Harmless packets but no reply: the link waits, registering, and sends no echo.
                const size_t echoes = proxy.PacketsWith(CMD_ECHO).size();
                for (int i = 0; i < 20; ++i) Send(gen.Harmless());
                clock.Advance(2500ms);
                HeldClock::LetTimersRun();
                EXPECT_EQ(Instance()->Status(), REGISTERING);
                EXPECT_EQ(proxy.PacketsWith(CMD_ECHO).size(), echoes) << "an echo before registration";
                proxy.CloseClient();
                return;
            }
            case Registration::Accept: return;
        }
        EXPECT_TRUE(proxy.WaitForDisconnections(closed + 1, 10s)) << "a bad registration reply kept the link";
    }

    // After all faults the link comes back whole: a query is answered.
    void EndsHealthy() {
        NextConnection();
        Send(HostileStream::RegistrationReply(0, 16));
        ASSERT_TRUE(Eventually([] { return Instance()->Status() == REGISTERED; }, 5s));
        Flood();
        ZQLinkInfo info{};
        EXPECT_TRUE(Eventually(
            [&] {
                info.size = sizeof info;
                return GET_PROXY_LINK_INFO(&info, 500) == ZQ_OK && info.data[0] == 0x5C && info.data[1343] == 0x5C;
            },
            15s))
            << "no query answered after the faults";
    }

    HeldClock clock;  // outlives the library
    ScriptedProxy proxy;
    LinkEnvironment env{proxy.Port()};
    HostileStream gen{0xB0057};

private:
    std::mutex m_writeLock;
    std::mt19937_64 m_answerRandom{99};
    CallTally m_tally;
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_callers;
    int m_cycles = 0;
    int m_faults = 0;
    uint64_t m_bytes = 0;
    uint64_t m_writes = 0;
    uint64_t m_markers = 0;
};

TEST_F(ReliabilityHostileProxy, BrokenRegistrationsAreRetried) {
    for (long round = 0; round < EnvNumber("ZQ_HOSTILE_ROUNDS", 1); ++round) {
        for (Registration how : {Registration::Refuse, Registration::TooShort, Registration::NoiseFirst, Registration::Silent}) {
            RegistrationFault(how);
            if (HasFatalFailure()) return;
        }
        RegisteredThenFault(Fault::RegistrationAgain);
        if (HasFatalFailure()) return;
    }
    EndsHealthy();
}

TEST_F(ReliabilityHostileProxy, FloodsAndBrokenStreamsWhileRegistered) {
    for (long round = 0; round < EnvNumber("ZQ_HOSTILE_ROUNDS", 1); ++round) {
        for (Fault fault : {Fault::WrongMagic, Fault::HugeLength, Fault::RandomBytes, Fault::Truncated,
                            Fault::ProxyCloses}) {
            RegisteredThenFault(fault);
            if (HasFatalFailure()) return;
        }
    }
    EndsHealthy();
}

}  // namespace
}  // namespace zq::test
