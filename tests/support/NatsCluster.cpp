#include "support/NatsCluster.h"

#include <algorithm>

#include "support/Eventually.h"
#include "support/LoopbackPorts.h"

namespace zq::test {
namespace {
constexpr int kPortAttempts = 5;
}

NatsCluster::NatsCluster(size_t size, const NatsServerOptions& options, Ms timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto left = [&] {
        return std::max(std::chrono::duration_cast<Ms>(deadline - std::chrono::steady_clock::now()), Ms(1000));
    };
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        m_nodes.clear();
        const std::vector<uint16_t> ports = FreeLoopbackPorts(3 * size);
        if (ports.empty()) return;
        for (size_t i = 0; i < size; ++i) {
            // Built by appending: g++ 12 at -O3 warns falsely (-Wrestrict) on "n" + number.
            std::string name = "n";
            name += std::to_string(i + 1);
            NatsClusterMember member{.clusterName = "zqtest", .serverName = name, .routes = {}};
            for (size_t j = 0; j < size; ++j)
                if (j != i) member.routes.push_back(ports[3 * j + 2]);
            const NatsPorts own{.client = ports[3 * i], .monitor = ports[3 * i + 1], .cluster = ports[3 * i + 2]};
            m_nodes.push_back(std::make_unique<NatsServer>(options, own, std::move(member)));
        }
        bool clash = false, failed = false;
        for (auto& node : m_nodes) {
            const NatsServer::Outcome outcome = node->Start(left());
            clash = clash || outcome == NatsServer::Outcome::PortTaken;
            failed = failed || outcome == NatsServer::Outcome::Failed;
        }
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

std::string NatsCluster::Log() const {
    std::string log;
    for (const auto& node : m_nodes) log += node->Log();
    return log;
}

}  // namespace zq::test
