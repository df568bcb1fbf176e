// The fabric's promise, without NATS: sequence numbers, acknowledgements,
// deadlines and clocks, first part by part, then two channels over a
// network of the test's making that loses, delays, repeats and holds back
// messages on a clock the test moves. Every packet must be delivered, in
// order and at most once, within its deadline, or reported to its sender.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <random>
#include <set>

#include "fabric/ClockOffset.h"
#include "fabric/FabricChannel.h"
#include "link/LinkErrorCode.h"
#include "support/PacketBytes.h"

namespace zq::fabric {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
const Clock::time_point kT0 = Clock::time_point{} + 100h;

CmdHead Head(uint32_t id) { return MakeCmdHead(kAddressNone, kAddressNone, 17, 23, 0, id, 0x1234, 0); }

TEST(FabricSendWindow, AcknowledgementsSettleInOrderAndNameTheFailures) {
    SendWindow out;
    for (uint32_t i = 1; i <= 10; ++i) out.Add(kT0 + std::chrono::milliseconds(i), Head(i));
    EXPECT_EQ(out.Floor(), 0u);
    std::vector<Report> reports;
    const FailureRange failures[] = {{2, 2, DST_MOUDLE_UNREACHABLE}, {6, 1, TRANS_DATA_BY_SOCKET_BLOCK}};
    EXPECT_EQ(out.Acknowledge(6, failures, reports), 6u);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].head.sequence, 2u);
    EXPECT_EQ(reports[1].head.sequence, 3u);
    EXPECT_EQ(reports[2].code, TRANS_DATA_BY_SOCKET_BLOCK);
    EXPECT_EQ(out.Floor(), 6u);
    EXPECT_EQ(out.Acknowledge(6, failures, reports), 0u) << "settled once";
    EXPECT_EQ(out.Acknowledge(11, {}, reports), 0u) << "never sent";
    reports.clear();
    EXPECT_EQ(out.ExpireBefore(kT0 + 9ms, DST_PROXY_UNREACHABLE, reports), 2u) << "7 and 8";
    EXPECT_EQ(out.ReportAll(DST_PROXY_UNREACHABLE, reports), 2u);
    EXPECT_EQ(reports.size(), 4u);
    EXPECT_EQ(out.Floor(), 10u);
}

TEST(FabricReceiveWindow, InOrderOnceGapsReportedAndFailuresRepeatedUntilTheSenderHasThem) {
    ReceiveWindow in;
    uint32_t skipped = 0;
    using A = ReceiveWindow::Admission;
    EXPECT_EQ(in.Admit(5, 100, 99, kT0, skipped), A::Take) << "the first one starts the count";
    EXPECT_EQ(in.Admit(5, 101, 99, kT0, skipped), A::Take);
    EXPECT_EQ(in.Admit(5, 101, 99, kT0, skipped), A::Again);
    EXPECT_EQ(in.Admit(5, 104, 99, kT0, skipped), A::Take);
    EXPECT_EQ(skipped, 2u);
    EXPECT_EQ(in.Admit(5, 103, 99, kT0, skipped), A::Again) << "after a later one";
    in.Fail(104, DST_MOUDLE_UNREACHABLE, kT0);
    AckMessage ack = in.TakeAck();
    EXPECT_EQ(ack.cumulative, 104u);
    EXPECT_EQ(ack.failures, (std::vector<FailureRange>{{102, 2, DST_PROXY_UNREACHABLE}, {104, 1, DST_MOUDLE_UNREACHABLE}}));
    EXPECT_EQ(in.PlainAck(), 101u) << "a plain acknowledgement stops short of the failures";
    // That acknowledgement may be lost: the next one says it all again...
    EXPECT_EQ(in.Admit(5, 105, 101, kT0, skipped), A::Take);
    EXPECT_EQ(in.TakeAck().failures.size(), 2u);
    // ...until the sender's floor shows it has them.
    EXPECT_EQ(in.Admit(5, 106, 105, kT0, skipped), A::Take);
    ack = in.TakeAck();
    EXPECT_EQ(ack.cumulative, 106u);
    EXPECT_TRUE(ack.failures.empty());
    // A new run of the sender starts over.
    EXPECT_EQ(in.Admit(6, 1, 0, kT0, skipped), A::Take);
    EXPECT_EQ(in.TakeAck().cumulative, 1u);
    // Numbers wrap.
    EXPECT_EQ(in.Admit(7, 0xFFFFFFFF, 0xFFFFFFFE, kT0, skipped), A::Take);
    EXPECT_EQ(in.Admit(7, 0, 0xFFFFFFFE, kT0, skipped), A::Take);
    EXPECT_EQ(in.Admit(7, 0xFFFFFFFF, 0xFFFFFFFE, kT0, skipped), A::Again);
}

TEST(FabricReceiveWindow, AnAcknowledgementCarriesAtMostItsShareOfFailures) {
    ReceiveWindow in;
    uint32_t skipped = 0;
    in.Admit(1, 1, 0, kT0, skipped);
    // Every other packet fails: one range each.
    for (uint32_t seq = 2; seq < 2 + 2 * (kMaxFailureRanges + 10); ++seq) {
        in.Admit(1, seq, 0, kT0, skipped);
        if (seq % 2 == 0) in.Fail(seq, DST_MOUDLE_UNREACHABLE, kT0);
    }
    const AckMessage ack = in.TakeAck();
    ASSERT_EQ(ack.failures.size(), kMaxFailureRanges);
    EXPECT_EQ(ack.cumulative, ack.failures.back().first + 1) << "settles only what its list covers";
    EXPECT_LT(ack.Encode().size(), size_t{kMaxPacketSize});
}

TEST(FabricReceiveWindow, FailuresTheSenderHasNotHeardOfAreBounded) {
    ReceiveWindow in;
    uint32_t skipped = 0;
    uint32_t seq = 1;
    // A sender whose every other packet is lost, and that never says it
    // has heard of the failures (its floor stays at 0).
    while (in.FailureRanges() < ReceiveWindow::kMostFailureRanges) {
        ASSERT_EQ(in.Admit(1, seq, 0, kT0, skipped), ReceiveWindow::Admission::Take);
        seq += 2;
    }
    EXPECT_EQ(in.Admit(1, seq, 0, kT0, skipped), ReceiveWindow::Admission::Again) << "not taken: its sender reports it";
    // Once the sender's floor passes them, packets are taken again.
    EXPECT_EQ(in.Admit(1, seq + 2, seq - 1, kT0, skipped), ReceiveWindow::Admission::Take);
}

TEST(FabricClockOffset, AgeIsTheDelayBeyondTheQuickestMessage) {
    ClockOffset clock;
    EXPECT_FALSE(clock.AgeMs(0, 0)) << "nothing learnt yet";
    // Their clock is ours minus about 4,000,000,000 ms (it wraps); messages
    // take 3 to 50 ms.
    const uint32_t skew = 4000000000u;
    clock.Sample(1000 - skew, 1050, kT0);
    clock.Sample(2000 - skew, 2003, kT0);
    EXPECT_EQ(clock.AgeMs(3000 - skew, 3003), 0);
    EXPECT_EQ(clock.AgeMs(3000 - skew, 5003), 2000) << "two seconds late";
    // The quickest sample stays for two periods, then goes.
    clock.Sample(4000 - skew, 4050, kT0 + 11s);
    EXPECT_EQ(clock.AgeMs(5000 - skew, 5003), 0);
    clock.Sample(6000 - skew, 6050, kT0 + 21s);
    EXPECT_EQ(clock.AgeMs(7000 - skew, 7050), 0) << "only the slower samples are left";
}

// A network between nodes on the test's clock. Each message arrives after
// its delay, in the order sent unless told otherwise; the test loses,
// repeats and holds back what it likes.
class SimNetwork {
public:
    struct Faults {
        double loss = 0;       // each message lost with this chance
        double repeat = 0;     // ... or delivered twice
        int minDelayMs = 1;
        int maxDelayMs = 3;
        bool reorder = false;  // arrivals need not keep the order sent
    };

    class Port final : public FabricTransport {
    public:
        Port(SimNetwork& net, NodeId me) : m_net(net), m_me(me) {}
        Sent Send(const NodeId& to, std::span<const uint8_t> head, std::span<const uint8_t> body,
                  std::optional<uint16_t> dst) override {
            std::vector<uint8_t> bytes(head.begin(), head.end());
            bytes.insert(bytes.end(), body.begin(), body.end());
            if (dst) WriteU16(bytes.data() + head.size() + 14, *dst);
            m_net.Post(m_me, to, std::move(bytes));
            return Sent::Queued;
        }
        bool Up() const override { return true; }

    private:
        SimNetwork& m_net;
        NodeId m_me;
    };

    struct Message {
        Clock::time_point at;
        NodeId from;
        NodeId to;
        std::vector<uint8_t> bytes;
    };

    explicit SimNetwork(uint32_t seed) : m_random(seed) {}
    Faults faults;
    Clock::time_point now = kT0;
    // While set, nothing from `from` reaches `to` before this time.
    std::map<std::pair<uint64_t, uint64_t>, Clock::time_point> heldUntil;
    // While set, everything from `from` to `to` is lost.
    std::map<std::pair<uint64_t, uint64_t>, Clock::time_point> cutUntil;

    void Post(const NodeId& from, const NodeId& to, std::vector<uint8_t> bytes) {
        if (Chance(faults.loss)) return;
        if (auto it = cutUntil.find({from.Key(), to.Key()}); it != cutUntil.end() && now < it->second) return;
        const int copies = Chance(faults.repeat) ? 2 : 1;
        for (int i = 0; i < copies; ++i) {
            std::uniform_int_distribution<int> delay(faults.minDelayMs, faults.maxDelayMs);
            Clock::time_point at = now + std::chrono::milliseconds(delay(m_random));
            if (auto it = heldUntil.find({from.Key(), to.Key()}); it != heldUntil.end()) at = std::max(at, it->second);
            // Kept in order per pair unless reordering: no earlier than the last.
            auto& last = m_last[{from.Key(), to.Key()}];
            if (!faults.reorder) at = std::max(at, last);
            last = at;
            m_queue.push_back({at, from, to, bytes});
        }
    }
    // The messages due by now, in arrival order.
    std::vector<Message> Due() {
        std::vector<Message> due;
        std::stable_sort(m_queue.begin(), m_queue.end(), [](const Message& a, const Message& b) { return a.at < b.at; });
        while (!m_queue.empty() && m_queue.front().at <= now) {
            due.push_back(std::move(m_queue.front()));
            m_queue.pop_front();
        }
        return due;
    }

private:
    bool Chance(double p) { return p > 0 && std::uniform_real_distribution<double>(0, 1)(m_random) < p; }
    std::mt19937 m_random;
    std::deque<Message> m_queue;
    std::map<std::pair<uint64_t, uint64_t>, Clock::time_point> m_last;
};

// Proxy A sends to proxy B over the network; B delivers each packet (its
// id in the header's sequence field) or refuses it as the test says.
class TwoProxies {
public:
    explicit TwoProxies(uint32_t seed, std::chrono::milliseconds deadline = 2000ms)
        : net(seed),
          m_portA(net, kA),
          m_portB(net, kB),
          a(m_portA, kA, 0xA1, deadline),
          b(m_portB, kB, 0xB1, deadline) {
        Announce();
    }

    static constexpr NodeId kA{NodeKind::Proxy, 0x0A000001};
    static constexpr NodeId kB{NodeKind::Proxy, 0x0A000002};

    void Announce() {
        const auto ms = [](Clock::time_point t) {
            return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
        };
        // B's clock runs far from A's; the offset is learnt.
        a.Presence({kB, 0xB1, ms(net.now) + 123456789u, 2000}, net.now);
        b.Presence({kA, 0xA1, ms(net.now), 2000}, net.now);
    }

    void Send(uint32_t id) {
        const std::vector<uint8_t> packet = test::PacketBytes(Head(id));
        ASSERT_EQ(a.Send(kB, packet, Head(id), std::nullopt, net.now), FabricChannel::Sent::Queued);
        sent.push_back(id);
        sentAt[id] = net.now;
    }

    // Moves the clock on by `span`, a millisecond at a time, delivering
    // what is due and running both channels' timers.
    void Run(std::chrono::milliseconds span) {
        const Clock::time_point end = net.now + span;
        while (net.now < end) {
            net.now += 1ms;
            if ((net.now - kT0) % 1000ms == 0ms) Announce();
            for (SimNetwork::Message& m : net.Due()) {
                FabricChannel& to = m.to == kA ? a : b;
                FabricChannel::Arrival arrival;
                Verdict verdict;
                if (to.Receive(m.from, m.bytes, net.now, arrival, verdict) != FabricChannel::Received::Deliver) continue;
                const uint32_t id = arrival.head.sequence;
                if (refuse.count(id) > 0) {
                    to.Undelivered(arrival, DST_MOUDLE_UNREACHABLE, net.now);
                    continue;
                }
                delivered.push_back(id);
                lateness = std::max(lateness, net.now - sentAt[id]);
            }
            for (FabricChannel* c : {&a, &b})
                if (net.now >= c->NextTick()) c->Tick(net.now);
            std::vector<Report> reports;
            a.TakeReports(reports);
            for (const Report& r : reports) {
                reported[r.head.sequence] = r.code;
                reportedAfterDelivery += std::count(delivered.begin(), delivered.end(), r.head.sequence);
                reportLateness = std::max(reportLateness, net.now - sentAt[r.head.sequence]);
            }
        }
    }

    // Every packet was delivered or reported, never both; deliveries in
    // the order sent, once each.
    void ExpectEachOneSettledOnce() {
        std::set<uint32_t> seen;
        uint32_t last = 0;
        for (const uint32_t id : delivered) {
            EXPECT_TRUE(seen.insert(id).second) << "delivered twice: " << id;
            EXPECT_GT(id, last) << "out of order";
            last = id;
        }
        size_t both = 0, neither = 0;
        for (const uint32_t id : sent) {
            const bool d = seen.count(id) > 0, r = reported.count(id) > 0;
            both += d && r;
            neither += !d && !r;
        }
        EXPECT_EQ(neither, 0u) << "lost without a report";
        EXPECT_EQ(both, 0u) << "delivered and reported";
        EXPECT_EQ(reportedAfterDelivery, 0u);
    }

    SimNetwork net;

private:
    SimNetwork::Port m_portA;
    SimNetwork::Port m_portB;

public:
    FabricChannel a;
    FabricChannel b;
    std::vector<uint32_t> sent;
    std::map<uint32_t, Clock::time_point> sentAt;
    std::vector<uint32_t> delivered;
    std::map<uint32_t, uint16_t> reported;
    std::set<uint32_t> refuse;
    size_t reportedAfterDelivery = 0;
    Clock::duration lateness{};
    Clock::duration reportLateness{};
};

TEST(FabricChannel, AGoodNetworkDeliversEverythingWithFewAcknowledgements) {
    TwoProxies t(1);
    for (uint32_t id = 1; id <= 5000; ++id) {
        t.Send(id);
        if (id % 10 == 0) t.Run(1ms);
    }
    t.Run(3s);
    EXPECT_EQ(t.delivered.size(), 5000u);
    EXPECT_TRUE(t.reported.empty());
    t.ExpectEachOneSettledOnce();
    EXPECT_LE(t.b.Counts().acksSent, 5000u / 256 + 600 / 20 + 5) << "batched: every 256 packets or 20 ms";
    EXPECT_EQ(t.a.Counts().delivered, 5000u);
}

// An acknowledgement that falls due by count, with the packet that made it
// due not yet decided: that packet is not settled by it.
TEST(FabricChannel, AnAcknowledgementDueByCountWaitsForThePacketThatMadeItDue) {
    TwoProxies t(8);
    t.refuse = {256, 512};
    for (uint32_t id = 1; id <= 600; ++id) t.Send(id);
    t.Run(3s);
    EXPECT_EQ(t.reported.size(), 2u);
    t.ExpectEachOneSettledOnce();
}

// A receiver that refuses many packets (a module that does not keep up).
TEST(FabricChannel, ManyRefusedAmongManyDeliveredAreEachReported) {
    TwoProxies t(8);
    for (uint32_t id = 1; id <= 3000; ++id)
        if (id % 7 == 0 || (id > 1000 && id < 1400)) t.refuse.insert(id);
    for (uint32_t id = 1; id <= 3000; ++id) {
        t.Send(id);
        if (id % 50 == 0) t.Run(1ms);
    }
    t.Run(3s);
    EXPECT_EQ(t.reported.size(), t.refuse.size());
    t.ExpectEachOneSettledOnce();
}

TEST(FabricChannel, RefusedPacketsAreReportedWithTheirCodeRightAway) {
    TwoProxies t(2);
    t.refuse = {3, 4, 9};
    for (uint32_t id = 1; id <= 10; ++id) t.Send(id);
    t.Run(100ms);
    ASSERT_EQ(t.reported.size(), 3u);
    EXPECT_EQ(t.reported[4], DST_MOUDLE_UNREACHABLE);
    EXPECT_LT(t.reportLateness, 100ms) << "with the acknowledgement, not at the deadline";
    t.Run(3s);
    t.ExpectEachOneSettledOnce();
}

// Loss, repeats and reordering on the way, each way, with every kind of
// message: whatever gets through keeps the promise.
TEST(FabricChannel, LossRepeatsAndReorderingKeepThePromise) {
    const struct {
        const char* what;
        SimNetwork::Faults faults;
    } cases[] = {
        {"5% lost", {.loss = 0.05}},
        {"30% lost", {.loss = 0.3}},
        {"repeated", {.repeat = 0.2}},
        {"reordered within 40 ms", {.minDelayMs = 1, .maxDelayMs = 40, .reorder = true}},
        {"all of it", {.loss = 0.1, .repeat = 0.1, .minDelayMs = 1, .maxDelayMs = 300, .reorder = true}},
        {"slow: 0.2 to 0.7 s", {.minDelayMs = 200, .maxDelayMs = 700, .reorder = true}},
    };
    // More seeds for a deeper look: ZQ_FABRIC_SIM_SEEDS=200.
    const char* seeds = std::getenv("ZQ_FABRIC_SIM_SEEDS");
    const uint32_t runs = seeds != nullptr ? static_cast<uint32_t>(std::strtoul(seeds, nullptr, 10)) : 3;
    for (uint32_t seed = 1; seed <= runs; ++seed)
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", seed " + std::to_string(seed));
        TwoProxies t(seed);
        t.net.faults = c.faults;
        t.refuse = {50, 51, 300};
        for (uint32_t id = 1; id <= 2000; ++id) {
            t.Send(id);
            t.Run(1ms);
        }
        t.Run(5s);
        t.ExpectEachOneSettledOnce();
        EXPECT_LE(t.lateness, 1500ms) << "nothing delivered late";
        EXPECT_LE(t.reportLateness, 2000ms) << "every report within the deadline";
        EXPECT_EQ(t.sent.size(), t.delivered.size() + t.reported.size());
    }
}

// The way back is cut for a while (the sender's server stopped, and the
// sender moved to another): the acknowledgements are lost, and the
// sender's probes get them again before its deadline.
TEST(FabricChannel, LostAcknowledgementsAreAskedForAgain) {
    TwoProxies t(3);
    t.net.cutUntil[{TwoProxies::kB.Key(), TwoProxies::kA.Key()}] = t.net.now + 1200ms;
    for (uint32_t id = 1; id <= 100; ++id) t.Send(id);
    t.Run(1100ms);
    EXPECT_EQ(t.delivered.size(), 100u);
    EXPECT_TRUE(t.reported.empty());
    t.Run(3s);
    EXPECT_TRUE(t.reported.empty()) << "settled by the answer to a probe, not reported";
    t.ExpectEachOneSettledOnce();
    EXPECT_GT(t.a.Counts().probesSent, 0u);
}

// Held up one way, but in time: everything is delivered and settled.
TEST(FabricChannel, HeldUpInTimeIsDeliveredAndSettled) {
    TwoProxies t(6);
    t.net.heldUntil[{TwoProxies::kA.Key(), TwoProxies::kB.Key()}] = t.net.now + 1000ms;
    for (uint32_t id = 1; id <= 100; ++id) t.Send(id);
    t.Run(3s);
    EXPECT_EQ(t.delivered.size(), 100u);
    t.ExpectEachOneSettledOnce();
}

// Held beyond the deadline, one way: what is still on its way is dropped
// as stale when it comes and was reported at the deadline; nothing late.
TEST(FabricChannel, HeldBeyondTheDeadlineIsReportedAndNeverDeliveredLate) {
    TwoProxies t(4);
    t.net.heldUntil[{TwoProxies::kA.Key(), TwoProxies::kB.Key()}] = t.net.now + 8s;
    for (uint32_t id = 1; id <= 100; ++id) t.Send(id);
    t.Run(2100ms);
    EXPECT_EQ(t.reported.size(), 100u) << "by the deadline";
    t.Run(8s);
    EXPECT_TRUE(t.delivered.empty());
    EXPECT_EQ(t.b.Counts().stale, 100u);
    t.ExpectEachOneSettledOnce();
}

// The receiver starts again: what was sent to its earlier run is reported
// when its new run is heard, and what its earlier run is owed is not mixed
// up with the new one's.
TEST(FabricChannel, APeerThatStartsAgainGetsANewCount) {
    TwoProxies t(5);
    for (uint32_t id = 1; id <= 10; ++id) t.Send(id);
    t.Run(100ms);
    ASSERT_EQ(t.delivered.size(), 10u);
    // B dies with messages on their way; A hears the new B.
    t.net.heldUntil[{TwoProxies::kA.Key(), TwoProxies::kB.Key()}] = t.net.now + 500ms;
    for (uint32_t id = 11; id <= 20; ++id) t.Send(id);
    SimNetwork::Port port(t.net, TwoProxies::kB);
    FabricChannel newB(port, TwoProxies::kB, 0xB2, 2000ms);
    t.a.Presence({TwoProxies::kB, 0xB2, 0, 2000}, t.net.now);
    std::vector<Report> reports;
    t.a.TakeReports(reports);
    EXPECT_EQ(reports.size(), 10u) << "sent to the run that is gone";
    // What still reaches the new B was meant for the old one: not taken.
    t.net.now += 600ms;
    for (SimNetwork::Message& m : t.net.Due()) {
        if (!(m.to == TwoProxies::kB)) continue;
        FabricChannel::Arrival arrival;
        Verdict verdict;
        EXPECT_NE(newB.Receive(m.from, m.bytes, t.net.now, arrival, verdict), FabricChannel::Received::Deliver);
    }
}

}  // namespace
}  // namespace zq::fabric
