// Raw NATS: what a user might write instead of our system. Plain clients of
// one nats-server with the C client's default settings (the connections
// that only answer excepted, below): the sender publishes in a loop, the
// receiver takes messages from a subscription, the asker calls
// natsConnection_Request and the answerer publishes to the reply subject.
// With a window, the receiver acks on a subject of its own and the sender
// takes the acks through a subscription.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/AckWindow.h"
#include "common/ChildRole.h"
#include "common/Message.h"
#include "common/ProcFigures.h"
#include "common/RoundTrips.h"
#include "common/Stats.h"
#include "fabric/Roles.h"
#include "support/NatsClient.h"

namespace zq::bench::fabric {
namespace {

using test::NatsConnectionPtr;
using test::NatsMsgPtr;
using test::NatsSubscriptionPtr;
using test::SubscribeSync;

// After a stop request, the receiver waits this long without a message
// before it reports: the end message may have been lost with the others.
constexpr uint64_t kQuietNs = 500'000'000;

NatsConnectionPtr Connect(const char* url, bool sendAsap = false) {
    test::NatsClientSettings settings;
    settings.urls = url;
    settings.sendAsap = sendAsap;
    test::NatsConnectOutcome outcome = test::NatsConnect(settings);
    if (outcome.status != NATS_OK) std::fprintf(stderr, "connect %s: %s\n", url, outcome.error.c_str());
    return std::move(outcome.connection);
}

std::string Subject(const char* run) { return std::string("zqbench.") + run; }
std::string AckSubject(const char* run) { return Subject(run) + ".ack"; }

void TakeAck(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
    uint64_t received = 0;
    if (ReadAck(reinterpret_cast<const uint8_t*>(natsMsg_GetData(msg)),
                            static_cast<uint32_t>(natsMsg_GetDataLength(msg)), received))
        static_cast<AckWindow*>(closure)->Acked(received);
    natsMsg_Destroy(msg);
}

void Ready() {
    std::printf("READY\n");
    std::fflush(stdout);
}

}  // namespace

int RawNatsReceiver(int argc, char** argv) {
    if (argc < 5) return 2;
    WatchStopSignals();
    const AckWindow window(argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 0);
    const std::string ackSubject = AckSubject(argv[3]);
    // It publishes only acks, each of which the sender may be waiting for:
    // they leave at once.
    NatsConnectionPtr connection = Connect(argv[2], window.Window() > 0);
    if (!connection) return 3;
    NatsSubscriptionPtr sub = SubscribeSync(connection.get(), Subject(argv[3]));
    if (!sub) return 3;
    const uint64_t deadline = NowNs() + static_cast<uint64_t>(std::atol(argv[4])) * 1000000u;
    Ready();

    Tally tally;
    uint64_t lastNs = 0;  // arrival of the last message, end or not
    while (!tally.ended && NowNs() < deadline) {
        natsMsg* raw = nullptr;
        const natsStatus status = natsSubscription_NextMsg(&raw, sub.get(), 100);
        if (status == NATS_OK) {
            NatsMsgPtr msg(raw);
            const uint64_t before = tally.received;
            tally.OnPayload(reinterpret_cast<const uint8_t*>(natsMsg_GetData(msg.get())),
                            static_cast<uint32_t>(natsMsg_GetDataLength(msg.get())));
            if (tally.received != before && window.Answers(tally.received)) {
                uint8_t ack[kAckSize];
                FillAck(ack, tally.received);
                natsConnection_Publish(connection.get(), ackSubject.c_str(), ack, sizeof ack);
            }
            lastNs = NowNs();
        } else if (StopRequested() && NowNs() - lastNs > kQuietNs) {
            break;
        }
    }
    int64_t dropped = 0;
    natsSubscription_GetDropped(sub.get(), &dropped);
    std::printf("RESULT received=%llu gaps=%llu first=%llu last=%llu ended=%d dropped=%lld cpu=%.4f\n",
                static_cast<unsigned long long>(tally.received), static_cast<unsigned long long>(tally.gaps),
                static_cast<unsigned long long>(tally.firstNs), static_cast<unsigned long long>(lastNs),
                tally.ended ? 1 : 0, static_cast<long long>(dropped), SelfCpuSeconds());
    std::fflush(stdout);
    return 0;
}

int RawNatsSender(int argc, char** argv) {
    if (argc < 6) return 2;
    // Outlives the connection, whose threads take the acks.
    AckWindow window(argc > 6 ? std::strtoull(argv[6], nullptr, 10) : 0);
    NatsConnectionPtr connection = Connect(argv[2]);
    if (!connection) return 3;
    const std::string subject = Subject(argv[3]);
    natsSubscription* rawAcks = nullptr;
    if (window.Window() > 0 &&
        natsConnection_Subscribe(&rawAcks, connection.get(), AckSubject(argv[3]).c_str(), TakeAck, &window) != NATS_OK)
        return 3;
    NatsSubscriptionPtr acks(rawAcks);
    if (acks && natsConnection_FlushTimeout(connection.get(), 10000) != NATS_OK) return 3;
    const auto size = static_cast<uint32_t>(std::atoi(argv[4]));
    const uint64_t durationNs = static_cast<uint64_t>(std::atol(argv[5])) * 1000000u;

    const WindowedTotals t =
        WindowedFlood(size, durationNs, window, [&](const uint8_t* data, uint32_t n) {
            return natsConnection_Publish(connection.get(), subject.c_str(), data, static_cast<int>(n)) == NATS_OK;
        });
    // Everything is at the server before the end message follows it.
    const natsStatus flushed = natsConnection_FlushTimeout(connection.get(), 30000);
    uint8_t end[kEndSize];
    FillEnd(end, t.sent, t.startNs);
    natsConnection_Publish(connection.get(), subject.c_str(), end, kEndSize);
    natsConnection_FlushTimeout(connection.get(), 10000);
    std::printf("SENT sent=%llu start=%llu refused=%llu stalls=%llu flushed=%d cpu=%.4f\n",
                static_cast<unsigned long long>(t.sent), static_cast<unsigned long long>(t.startNs),
                static_cast<unsigned long long>(t.refused), static_cast<unsigned long long>(window.Stalls()),
                flushed == NATS_OK ? 1 : 0, t.cpuSeconds);
    std::fflush(stdout);
    return 0;
}

int RawNatsAnswerer(int argc, char** argv) {
    if (argc < 4) return 2;
    WatchStopSignals();
    // As the client's documentation advises for a connection that only
    // answers: each reply leaves at once rather than at the client's next
    // gathered write, about a millisecond later.
    NatsConnectionPtr connection = Connect(argv[2], true);
    if (!connection) return 3;
    NatsSubscriptionPtr sub = SubscribeSync(connection.get(), Subject(argv[3]));
    if (!sub) return 3;
    Ready();
    while (!StopRequested()) {
        natsMsg* raw = nullptr;
        if (natsSubscription_NextMsg(&raw, sub.get(), 200) != NATS_OK) continue;
        NatsMsgPtr msg(raw);
        if (const char* reply = natsMsg_GetReply(msg.get()))
            natsConnection_Publish(connection.get(), reply, natsMsg_GetData(msg.get()), natsMsg_GetDataLength(msg.get()));
    }
    return 0;
}

int RawNatsAsker(int argc, char** argv) {
    if (argc < 7) return 2;
    NatsConnectionPtr connection = Connect(argv[2]);
    if (!connection) return 3;
    const std::string subject = Subject(argv[3]);
    const auto size = std::max(1, std::atoi(argv[4]));
    const long count = std::atol(argv[5]);
    const long warmup = std::atol(argv[6]);
    std::vector<uint8_t> payload(static_cast<size_t>(size), 0x5A);
    RoundTrips trips(count);
    uint64_t lost = 0;
    for (long i = 0; i < warmup + count; ++i) {
        natsMsg* raw = nullptr;
        const uint64_t sentNs = NowNs();
        const natsStatus status =
            natsConnection_Request(&raw, connection.get(), subject.c_str(), payload.data(), size, 5000);
        const uint64_t backNs = NowNs();
        NatsMsgPtr reply(raw);
        if (i < warmup) continue;
        if (status == NATS_OK)
            trips.Add(sentNs, backNs);
        else
            ++lost;
    }
    std::fputs(trips.ResultLine(lost).c_str(), stdout);
    return 0;
}

}  // namespace zq::bench::fabric
