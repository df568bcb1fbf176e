/*
 * Drives steady numbered traffic from a sender module to a receiver module through two proxies and
 * tallies what became of each packet. Start registers the sender, then runs ReceiveLoop on its own
 * thread until the receiver registers, and only then starts SendLoop and ReportLoop, which share
 * the sender's client. Each loop records send times, arrivals or transfer-failure reports under
 * m_lock. Stop ends sending first, waits for stragglers, then stops the readers. Count then
 * matches arrivals and reports against send times by id; ids start at 1, so the send time of id n
 * is m_sentAt[n-1].
 */
#include "fabric/TrafficLedger.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "link/CmdHead.h"
#include "support/RawModuleClient.h"

namespace zq::test {
namespace {

using namespace std::chrono_literals;
// Marks this ledger's packets; ReceiveLoop and ReportLoop ignore anything that carries another
// command.
constexpr uint32_t kCommand = 0x7E57;

// Microseconds since the steady clock's epoch; only differences taken on this one clock mean
// anything.
uint64_t Micros(TrafficLedger::Clock::time_point t) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count());
}

std::string Ms(TrafficLedger::Clock::duration d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

}  // namespace

struct TrafficLedger::Clients {
    RawModuleClient sender;
    RawModuleClient receiver;
};

TrafficLedger::TrafficLedger(Plan plan) : m_plan(std::move(plan)), m_clients(std::make_unique<Clients>()) {}

// Both flags are cleared before joining so that each loop sees its exit condition; threads that
// were never started are not joinable and are skipped.
TrafficLedger::~TrafficLedger() {
    m_sending = false;
    m_stop = true;
    for (std::thread* t : {&m_sender, &m_reportReader, &m_receiver})
        if (t->joinable()) t->join();
}

bool TrafficLedger::Start() {
    if (!m_clients->sender.Connect(m_plan.senderPort) || !m_clients->sender.RegisterAs(m_plan.senderModule)) {
        m_error = "the sender could not register with its proxy";
        return false;
    }
    // The receiver registers before any packet is sent, so the first ids are not dropped for want
    // of a receiver; the loop below polls m_receiverReady for up to ten seconds.
    m_receiver = std::thread([this] { ReceiveLoop(); });
    const auto until = Clock::now() + 10s;
    while (!m_receiverReady && Clock::now() < until) std::this_thread::sleep_for(10ms);
    // On failure the receiver thread keeps retrying until the destructor stops it.
    if (!m_receiverReady) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_error = "the receiver could not register with its proxy";
        return false;
    }
    m_sending = true;
    m_reportReader = std::thread([this] { ReportLoop(); });
    m_sender = std::thread([this] { SendLoop(); });
    return true;
}

void TrafficLedger::SendLoop() {
    RawModuleClient& client = m_clients->sender;
    // The interval comes from the rate, e.g. 500 per second gives 2 ms; max(1, …) keeps a zero or
    // negative rate from dividing by zero, so such a rate sends once a second.
    const auto every = std::chrono::nanoseconds(1000000000LL / std::max(1, m_plan.packetsPerSecond));
    auto next = Clock::now();
    // At least 12 bytes, room for the id and the 64-bit send time written below.
    std::vector<uint8_t> payload(std::max<size_t>(m_plan.payloadBytes, 12));
    uint32_t id = 0;
    while (m_sending) {
        std::this_thread::sleep_until(next);
        // Each target is scheduled from the previous one rather than from now, so a late wake-up
        // is caught up with back-to-back sends instead of lowering the rate.
        next += every;
        const Clock::time_point now = Clock::now();
        CmdHead head = MakeCmdHead(m_plan.receiverProxy, kDeviceAddressProxy, m_plan.senderModule,
                                   m_plan.receiverModule, 0, ++id, kCommand, 0);
        WriteU32(payload.data(), id);
        const uint64_t at = Micros(now);
        // The microsecond time goes into two 32-bit fields, the low word first and then the high
        // word.
        WriteU32(payload.data() + 4, static_cast<uint32_t>(at));
        WriteU32(payload.data() + 8, static_cast<uint32_t>(at >> 32));
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Recorded before sending, so m_sentAt[id-1] exists by the time any arrival or report
            // for that id is counted.
            m_sentAt.push_back(now);
        }
        m_sentCount = id;
        if (!client.SendRaw(RawModuleClient::Build(head, payload))) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_error = "the sender's proxy stopped taking packets";
            break;
        }
    }
}

void TrafficLedger::ReportLoop() {
    RawModuleClient& client = m_clients->sender;
    while (!m_stop) {
        const auto packet = client.Receive(100ms);
        if (!packet) {
            if (!client.Connected()) break;
            continue;
        }
        // Only transfer-failure packets from the proxy that carry a whole command head of the
        // undelivered packet are kept; that inner head gives the failed id and its error code.
        if (packet->head.srcModule != MODULE_PROXY || packet->head.command != CMD_TRANSFER_FAILED ||
            packet->payload.size() < kCmdHeadSize)
            continue;
        const CmdHead undelivered = CmdHead::Decode(packet->payload.data());
        if (undelivered.command != kCommand) continue;
        std::lock_guard<std::mutex> guard(m_lock);
        // try_emplace keeps the first report for an id and ignores any repeats.
        m_reports.try_emplace(undelivered.sequence, undelivered.errorCode, Clock::now());
    }
}

void TrafficLedger::ReceiveLoop() {
    RawModuleClient& client = m_clients->receiver;
    while (!m_stop) {
        if (!client.Connected()) {
            // The receiving proxy may be down for a while, or elsewhere now.
            const uint16_t port = m_plan.receiverPort();
            // Port 0 means the receiving proxy has no port at the moment; each failed attempt
            // closes the client and retries after 50 ms.
            if (port == 0 || !client.Connect(port, 500ms) || !client.RegisterAs(m_plan.receiverModule, 1s)) {
                client.Close();
                std::this_thread::sleep_for(50ms);
                continue;
            }
            // Set again after every reconnect, but Start needs only the first time it is set.
            m_receiverReady = true;
        }
        const auto packet = client.Receive(100ms);
        if (!packet) {
            // A timeout with the peer still open just loops again; a closed peer drops the client
            // so that the next pass reconnects.
            if (client.PeerClosed()) client.Close();
            continue;
        }
        if (packet->head.command != kCommand || packet->payload.size() < 4) continue;
        std::lock_guard<std::mutex> guard(m_lock);
        // Only the id is read from the payload; the arrival is stamped on this process's clock,
        // the same one the sender used.
        m_arrivals.push_back({ReadU32(packet->payload.data()), Clock::now()});
    }
}

void TrafficLedger::Stop(std::chrono::milliseconds settle) {
    m_sending = false;
    // The sender is joined before the settle wait, so nothing is sent during that wait and the
    // counts refer to a finished list.
    if (m_sender.joinable()) m_sender.join();
    std::this_thread::sleep_for(settle);
    m_stop = true;
    for (std::thread* t : {&m_reportReader, &m_receiver})
        if (t->joinable()) t->join();
}

size_t TrafficLedger::DeliveredSoFar() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_arrivals.size();
}

std::string TrafficLedger::Error() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_error;
}

TrafficLedger::Figures TrafficLedger::Count() const {
    std::lock_guard<std::mutex> guard(m_lock);
    Figures f;
    f.sent = m_sentAt.size();
    // A report is in time if it comes by the deadline and a tick of the
    // proxy's timer, plus what the sender's own proxy needs to pass it on.
    const Clock::duration reportGrace = m_plan.deadline + 100ms;
    std::set<uint32_t> delivered;
    uint32_t highest = 0;
    for (const Arrival& a : m_arrivals) {
        // Ids of zero or beyond what was sent have no send time to match and are ignored.
        if (a.id == 0 || a.id > f.sent) continue;
        if (!delivered.insert(a.id).second) {
            ++f.duplicates;
            continue;
        }
        // A packet counts as out of order when a higher id arrived before it, e.g. arrivals 1, 3,
        // 2 count one.
        if (a.id < highest) ++f.outOfOrder;
        highest = std::max(highest, a.id);
        const Clock::duration took = a.at - m_sentAt[a.id - 1];
        f.slowestDelivery = std::max(f.slowestDelivery, took);
        if (took > m_plan.deadline) ++f.late;
        // Counted only when the report came strictly before the arrival.
        if (auto r = m_reports.find(a.id); r != m_reports.end() && r->second.second < a.at) ++f.deliveredAfterReport;
    }
    f.delivered = delivered.size();
    for (const auto& [id, report] : m_reports) {
        if (id == 0 || id > f.sent) continue;
        ++f.reported;
        ++f.codes[report.first];
        const Clock::duration took = report.second - m_sentAt[id - 1];
        f.slowestReport = std::max(f.slowestReport, took);
        if (took > reportGrace) ++f.reportsLate;
        if (delivered.count(id) > 0) ++f.both;
    }
    // Lost means neither arrived nor reported; only the first ten are listed, each with its send
    // time relative to the first packet.
    for (uint32_t id = 1; id <= f.sent; ++id) {
        if (delivered.count(id) > 0 || m_reports.count(id) > 0) continue;
        ++f.lost;
        if (f.lostIds.size() < 10)
            f.lostIds.emplace_back(id, std::chrono::duration_cast<std::chrono::milliseconds>(m_sentAt[id - 1] - m_sentAt[0]).count());
    }
    return f;
}

std::string TrafficLedger::Figures::LostText() const {
    std::string text;
    // The "; lost: " prefix goes only before the first listed id, so the text stays empty when
    // nothing was lost.
    for (const auto& [id, ms] : lostIds) text += (text.empty() ? "; lost: " : ", ") + std::to_string(id) + " (sent at " + std::to_string(ms) + " ms)";
    return text;
}

std::string TrafficLedger::Figures::Text() const {
    std::string codesText;
    for (const auto& [code, n] : codes) codesText += (codesText.empty() ? "" : ", ") + std::string("code ") +
                                                       std::to_string(code) + ": " + std::to_string(n);
    return "sent " + std::to_string(sent) + ", delivered " + std::to_string(delivered) + ", reported " +
           std::to_string(reported) + (codesText.empty() ? "" : " (" + codesText + ")") + ", both " +
           std::to_string(both) + ", lost without a report " + std::to_string(lost) + ", duplicates " +
           std::to_string(duplicates) + ", out of order " + std::to_string(outOfOrder) + ", delivered late " +
           std::to_string(late) + ", delivered after its report " + std::to_string(deliveredAfterReport) +
           ", reports late " + std::to_string(reportsLate) + "; slowest delivery " + Ms(slowestDelivery) +
           ", slowest report " + Ms(slowestReport) + LostText();
}

}  // namespace zq::test
