#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "support/NatsServer.h"

namespace zq::test {

// A cluster of nats-server processes on free ports of 127.0.0.1, each with
// routes to all the others. Members are killed and started again through
// Node(i) (Kill, Restart: the same ports); Routed() then tells when the
// cluster has joined up again.
class NatsCluster {
public:
    using Ms = std::chrono::milliseconds;

    // Starts `size` members and waits until every one routes to every other
    // (a clash on a port starts the whole cluster again on fresh ones).
    explicit NatsCluster(size_t size = 3, const NatsServerOptions& options = {}, Ms timeout = std::chrono::seconds(30));

    // Started and fully routed within the time given to the constructor.
    bool Ready() const { return m_ready; }
    size_t Size() const { return m_nodes.size(); }
    NatsServer& Node(size_t i) { return *m_nodes.at(i); }
    // Every member's client URL, comma-separated: what a client that fails
    // over is given.
    std::string Urls() const;

    // Waits until every running member has a route to every other running
    // member (by their server ids in /routez). A subscription made on one
    // member still reaches the others a moment after that.
    bool Routed(Ms timeout = std::chrono::seconds(15));

    // All members' output, for failure messages.
    std::string Log() const;

private:
    bool RoutedNow();

    std::vector<std::unique_ptr<NatsServer>> m_nodes;
    bool m_ready = false;
};

}  // namespace zq::test
