/*
 * Builds a cluster of nats-server members on ports from FreeLoopbackPorts, three per member, and
 * builds it all again on fresh ports when a member reports a taken port. In relayed mode every
 * ordered pair of members gets its own TcpRelay, and one extra relay in the Cut state serves as
 * the advertised port. Partition switches the relays between pairs. Readiness is judged by polling
 * each running member's /routez for the other members' server ids.
 */
#include "support/NatsCluster.h"

#include <algorithm>
#include <stdexcept>

#include "support/Eventually.h"
#include "support/LoopbackPorts.h"

namespace zq::test {
namespace {

constexpr int kPortAttempts = 5;

// The state of the relays between two members, each perhaps partitioned.
TcpRelay::State Harsher(TcpRelay::State a, TcpRelay::State b) {
    using State = TcpRelay::State;
    if (a == State::Cut || b == State::Cut) return State::Cut;
    if (a == State::Blackhole || b == State::Blackhole) return State::Blackhole;
    return State::Pass;
}

}  // namespace

NatsCluster::NatsCluster(size_t size, const NatsServerOptions& options, Ms timeout)
    : NatsCluster(size, NatsRoutes::Direct, options, timeout) {}

NatsCluster::NatsCluster(size_t size, NatsRoutes routes, const NatsServerOptions& options, Ms timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The time left, but never under 1000 ms, so members started after the deadline still get a
    // second each.
    const auto left = [&] {
        return std::max(std::chrono::duration_cast<Ms>(deadline - std::chrono::steady_clock::now()), Ms(1000));
    };
    const bool relayed = routes == NatsRoutes::Relayed;
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        m_nodes.clear();
        m_relays.clear();
        // Three ports per member: client at 3i, monitor at 3i+1, cluster at 3i+2; the second
        // member (i = 1) gets ports[3], ports[4] and ports[5].
        const std::vector<uint16_t> ports = FreeLoopbackPorts(3 * size);
        // Without ports the cluster stays empty and Ready() false.
        if (ports.empty()) return;
        const auto clusterPort = [&](size_t i) { return ports[3 * i + 2]; };
        if (relayed) {
            // Relays listen on ports of their own choosing: only the members' ports can clash.
            m_relays.resize(size);
            for (size_t i = 0; i < size; ++i)
                for (size_t j = 0; j < size; ++j)
                    m_relays[i].push_back(i == j ? nullptr : std::make_unique<TcpRelay>(clusterPort(j)));
            // Made on the first attempt only and kept across later ones; its Cut state is what
            // makes the advertised port refuse implicit routes.
            if (!m_refuser) m_refuser = std::make_unique<TcpRelay>(clusterPort(0), TcpRelay::State::Cut);
            // Every member starts out unpartitioned.
            m_partitions.assign(size, TcpRelay::State::Pass);
        }
        for (size_t i = 0; i < size; ++i) {
            // Built by appending: g++ 12 at -O3 warns falsely (-Wrestrict) on "n" + number.
            std::string name = "n";
            name += std::to_string(i + 1);
            NatsClusterMember member{.clusterName = "zqtest", .serverName = name, .routes = {}, .advertise = 0};
            for (size_t j = 0; j < size; ++j)
                if (j != i) member.routes.push_back(relayed ? m_relays[i][j]->Port() : clusterPort(j));
            if (relayed) member.advertise = m_refuser->Port();
            const NatsPorts own{.client = ports[3 * i], .monitor = ports[3 * i + 1], .cluster = clusterPort(i)};
            m_nodes.push_back(std::make_unique<NatsServer>(options, own, std::move(member)));
        }
        bool clash = false, failed = false;
        // Every member is started even after one clashes, so a single attempt collects all clashes
        // and failures.
        for (auto& node : m_nodes) {
            const NatsServer::Outcome outcome = node->Start(left());
            clash = clash || outcome == NatsServer::Outcome::PortTaken;
            failed = failed || outcome == NatsServer::Outcome::Failed;
        }
        // Only a pure port clash is retried; any Failed start ends the build with Ready() false,
        // as do kPortAttempts clashes in a row.
        if (clash && !failed) continue;
        m_ready = !clash && !failed && Routed(left());
        return;
    }
}

std::string NatsCluster::Urls() const {
    std::string urls;
    for (const auto& node : m_nodes) {
        if (!urls.empty()) urls += ',';
        urls += node->Url();
    }
    return urls;
}

bool NatsCluster::RoutedNow() {
    // Killed or not-ready members are skipped, so after a Kill only the survivors must route to
    // each other; an empty id means a member did not answer /varz, which counts as not routed yet.
    std::vector<NatsServer*> running;
    std::vector<std::string> ids;
    for (auto& node : m_nodes) {
        if (!node->Ready() || !node->Running()) continue;
        const std::string id = node->ServerId();
        if (id.empty()) return false;
        running.push_back(node.get());
        ids.push_back(id);
    }
    for (size_t i = 0; i < running.size(); ++i) {
        // A member that does not answer gives an empty /routez, which contains no id and so fails
        // the check.
        const std::string routes = running[i]->Monitor("/routez");
        for (size_t j = 0; j < running.size(); ++j)
            if (j != i && routes.find(ids[j]) == std::string::npos) return false;
    }
    return true;
}

bool NatsCluster::Routed(Ms timeout) {
    // Each round asks every member over HTTP: poll gently.
    return Eventually([&] { return RoutedNow(); }, timeout, Ms(50));
}

std::optional<size_t> NatsCluster::RouteCount(size_t i) const {
    // Reads the digits after the key: `"num_routes": 2,` gives 2; the key followed by no digits
    // gives 0. A bad `i` throws std::out_of_range.
    const std::string routez = m_nodes.at(i)->Monitor("/routez");
    const std::string key = "\"num_routes\": ";
    const size_t at = routez.find(key);
    if (at == std::string::npos) return std::nullopt;
    size_t count = 0;
    for (size_t k = at + key.size(); k < routez.size() && routez[k] >= '0' && routez[k] <= '9'; ++k)
        count = count * 10 + static_cast<size_t>(routez[k] - '0');
    return count;
}

void NatsCluster::Partition(size_t i, TcpRelay::State state) {
    if (m_relays.empty()) throw std::logic_error("NatsCluster::Partition needs relayed routes");
    // Stored before the loop so that each pair is set from both members' current states; both
    // directions of a pair always get the same state.
    m_partitions.at(i) = state;
    for (size_t j = 0; j < m_nodes.size(); ++j) {
        if (j == i) continue;
        const TcpRelay::State pair = Harsher(state, m_partitions[j]);
        m_relays[i][j]->SetState(pair);
        m_relays[j][i]->SetState(pair);
    }
}

std::string NatsCluster::Log() const {
    std::string log;
    for (const auto& node : m_nodes) log += node->Log();
    // Relays are named by 1-based member numbers, as in the server names: relay [0][1] is "n1 to
    // n2".
    for (size_t i = 0; i < m_relays.size(); ++i)
        for (size_t j = 0; j < m_relays[i].size(); ++j)
            if (m_relays[i][j])
                log += "n" + std::to_string(i + 1) + " to n" + std::to_string(j + 1) + ": " +
                       m_relays[i][j]->Describe() + "\n";
    if (m_refuser) log += "advertised (refuses implicit routes): " + m_refuser->Describe() + "\n";
    return log;
}

}  // namespace zq::test
