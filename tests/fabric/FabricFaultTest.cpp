// The proxy's promise across hosts under faults, on real nats-server
// clusters: every packet a module sends to another host is delivered, in
// order, at most once and within the fabric deadline, or its sender gets a
// transfer-failure report; never both, but for what no protocol can settle:
// when the way back is lost for longer than the deadline (the receiving proxy
// dies or freezes, or the routes are cut) right after packets were handed to
// their module, their acknowledgement is lost with it and the sender reports
// them too. That is at most an acknowledgement delay (20 ms) of traffic; the
// tests allow 100 ms of it, for loaded machines and sanitizer builds. Each
// test prints its figures.
#include <signal.h>

#include <csignal>
#include <cstdio>

#include "fabric/FabricFixture.h"
#include "fabric/TrafficLedger.h"
#include "support/NatsCluster.h"

namespace zq::test {
namespace {

using namespace std::chrono_literals;

class FabricFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZQ_SKIP_WITHOUT_NATS_SERVER();
        // Routes through relays, so that a member can be cut off.
        m_cluster = std::make_unique<NatsCluster>(3, NatsRoutes::Relayed);
        ASSERT_TRUE(m_cluster->Ready()) << m_cluster->Log();
    }

    // Proxy A on member 0, proxy B on member 1: each learns the others from
    // its server and fails over to them.
    void StartProxies() {
        m_a = FabricProxy(m_cluster->Node(0).Url(), "10.0.0.1");
        StartB();
        ASSERT_NE(m_a->Port(), 0) << m_a->Log();
        m_askA = Module(m_a->Port(), 900);
        ASSERT_TRUE(SeesProxy(*m_askA, kAddressB, 15s)) << Logs();
    }
    void StartB() {
        m_b = FabricProxy(m_cluster->Node(1).Url(), "10.0.0.2");
        m_bPort = m_b->Port();
    }

    TrafficLedger::Plan Plan(int rate, size_t payload = 16) {
        m_rate = rate;
        TrafficLedger::Plan plan;
        plan.senderPort = m_a->Port();
        plan.receiverPort = [this] { return m_bPort.load(); };
        plan.receiverProxy = kAddressB;
        plan.packetsPerSecond = rate;
        plan.payloadBytes = payload;
        return plan;
    }

    // The promise, with at most 100 ms of traffic delivered and reported.
    void ExpectPromiseKept(const TrafficLedger& ledger, const char* fault) {
        const size_t mostBoth = static_cast<size_t>(m_rate / 10);
        const TrafficLedger::Figures f = ledger.Count();
        std::printf("FAULT %s: %s\n", fault, f.Text().c_str());
        std::fflush(stdout);
        EXPECT_GT(f.sent, 0u);
        EXPECT_EQ(f.lost, 0u) << "lost without a report\n" << Logs();
        EXPECT_EQ(f.duplicates, 0u);
        EXPECT_EQ(f.outOfOrder, 0u);
        EXPECT_EQ(f.late, 0u) << "delivered after the deadline";
        EXPECT_EQ(f.deliveredAfterReport, 0u);
        EXPECT_EQ(f.reportsLate, 0u) << "reported after the deadline";
        EXPECT_LE(f.both, mostBoth) << "delivered and reported";
        EXPECT_EQ(f.sent, f.delivered + f.reported - f.both);
    }

    // Traffic goes through again after the fault: the last packets arrive.
    void ExpectFlowingAgain(TrafficLedger& ledger) {
        const size_t before = ledger.DeliveredSoFar();
        EXPECT_TRUE(Eventually([&] { return ledger.DeliveredSoFar() > before + 50; }, 20s))
            << "traffic did not come back\n" << Logs();
    }

    std::string Logs() const {
        return "--- A\n" + (m_a ? m_a->Log() : "") + "\n--- B\n" + (m_b ? m_b->Log() : "");
    }

    std::unique_ptr<NatsCluster> m_cluster;
    std::unique_ptr<ProxyProcess> m_a;
    std::unique_ptr<ProxyProcess> m_b;
    std::atomic<uint16_t> m_bPort{0};
    std::unique_ptr<RawModuleClient> m_askA;
    int m_rate = 0;
};

TEST_F(FabricFaultTest, ServersKilled) {
    StartProxies();
    TrafficLedger ledger(Plan(500));
    ASSERT_TRUE(ledger.Start()) << ledger.Error() << Logs();
    std::this_thread::sleep_for(2s);
    m_cluster->Node(1).Kill();  // the receiver's
    std::this_thread::sleep_for(4s);
    ASSERT_TRUE(m_cluster->Node(1).Restart()) << m_cluster->Log();
    ASSERT_TRUE(m_cluster->Routed()) << m_cluster->Log();
    m_cluster->Node(0).Kill();  // the sender's
    std::this_thread::sleep_for(4s);
    ExpectFlowingAgain(ledger);
    ledger.Stop(3s);
    ExpectPromiseKept(ledger, "servers killed (receiver's, then sender's)");
}

TEST_F(FabricFaultTest, ServerStoppedForTenSeconds) {
    StartProxies();
    TrafficLedger ledger(Plan(1000));
    ASSERT_TRUE(ledger.Start()) << ledger.Error() << Logs();
    std::this_thread::sleep_for(3s);
    ASSERT_EQ(::kill(m_cluster->Node(1).Pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(10s);
    ASSERT_EQ(::kill(m_cluster->Node(1).Pid(), SIGCONT), 0);
    ExpectFlowingAgain(ledger);
    std::this_thread::sleep_for(3s);
    ledger.Stop(3s);
    ExpectPromiseKept(ledger, "the receiver's server stopped 10 s");
}

TEST_F(FabricFaultTest, SendersServerFrozenUnderKibTraffic) {
    StartProxies();
    TrafficLedger ledger(Plan(4000, 1024));
    ASSERT_TRUE(ledger.Start()) << ledger.Error() << Logs();
    std::this_thread::sleep_for(3s);
    ASSERT_EQ(::kill(m_cluster->Node(0).Pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(8s);
    ASSERT_EQ(::kill(m_cluster->Node(0).Pid(), SIGCONT), 0);
    std::this_thread::sleep_for(5s);
    ExpectFlowingAgain(ledger);
    ledger.Stop(3s);
    ExpectPromiseKept(ledger, "the sender's server frozen 8 s, 4000 packets/s of 1 KiB");
}

// The sender's server loses its routes for 8 s: it stays up, so the sender
// stays with it, and nothing it publishes crosses.
TEST_F(FabricFaultTest, RoutesOfOneServerCutForEightSeconds) {
    StartProxies();
    TrafficLedger ledger(Plan(500));
    ASSERT_TRUE(ledger.Start()) << ledger.Error() << Logs();
    std::this_thread::sleep_for(2s);
    m_cluster->Partition(0, TcpRelay::State::Cut);
    std::this_thread::sleep_for(8s);
    m_cluster->Heal(0);
    ExpectFlowingAgain(ledger);
    ledger.Stop(3s);
    ExpectPromiseKept(ledger, "the routes of the sender's server cut 8 s");
}

// The same, but the routes freeze instead: what was on its way arrives
// when they thaw, long after the deadline, and is dropped as stale.
TEST_F(FabricFaultTest, RoutesOfOneServerFrozenForEightSeconds) {
    StartProxies();
    TrafficLedger ledger(Plan(500));
    ASSERT_TRUE(ledger.Start()) << ledger.Error() << Logs();
    std::this_thread::sleep_for(2s);
    m_cluster->Partition(1, TcpRelay::State::Blackhole);
    std::this_thread::sleep_for(8s);
    m_cluster->Heal(1);
    ExpectFlowingAgain(ledger);
    ledger.Stop(3s);
    ExpectPromiseKept(ledger, "the routes of the receiver's server frozen 8 s");
}

TEST_F(FabricFaultTest, ReceivingProxyKilledAndStartedAgain) {
    StartProxies();
    TrafficLedger ledger(Plan(500));
    ASSERT_TRUE(ledger.Start()) << ledger.Error() << Logs();
    std::this_thread::sleep_for(2s);
    m_bPort = 0;
    ASSERT_TRUE(m_b->Process().Signal(SIGKILL));
    m_b->Process().Wait(5s);
    std::this_thread::sleep_for(6s);
    StartB();
    ASSERT_NE(m_bPort.load(), 0) << m_b->Log();
    ExpectFlowingAgain(ledger);
    ledger.Stop(3s);
    ExpectPromiseKept(ledger, "the receiving proxy killed, started again 6 s later");
}

TEST_F(FabricFaultTest, ReceivingProxyFrozenForEightSeconds) {
    StartProxies();
    TrafficLedger ledger(Plan(500));
    ASSERT_TRUE(ledger.Start()) << ledger.Error() << Logs();
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(m_b->Process().Signal(SIGSTOP));
    std::this_thread::sleep_for(8s);
    ASSERT_TRUE(m_b->Process().Signal(SIGCONT));
    ExpectFlowingAgain(ledger);
    ledger.Stop(3s);
    ExpectPromiseKept(ledger, "the receiving proxy frozen 8 s");
}

}  // namespace
}  // namespace zq::test
