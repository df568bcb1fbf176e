#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/NatsServer.h"
#include "support/TcpRelay.h"

namespace zq::test {

// How the members of a cluster reach each other.
enum class NatsRoutes {
    Direct,   // straight to each other's cluster ports
    Relayed,  // through relays, so that one member can be partitioned
};

// A cluster of nats-server processes on free ports of 127.0.0.1, each with
// routes to all the others. Members are killed and started again through
// Node(i) (Kill, Restart: the same ports); Routed() then tells when the
// cluster has joined up again.
//
// With relayed routes, member i dials member j through a TcpRelay of that
// pair and direction, so every route connection touching i (dialled by it or
// to it) passes a relay that Partition(i, ...) switches. Members advertise a
// port that refuses every connection: a route learnt from a third member
// (an "implicit" one, dialled at the advertised address) cannot bypass the
// relays, and the configured routes already make the full mesh.
class NatsCluster {
public:
    using Ms = std::chrono::milliseconds;

    // Starts `size` members and waits until every one routes to every other
    // (a clash on a port starts the whole cluster again on fresh ones).
    explicit NatsCluster(size_t size = 3, const NatsServerOptions& options = {}, Ms timeout = std::chrono::seconds(30));
    NatsCluster(size_t size, NatsRoutes routes, const NatsServerOptions& options = {},
                Ms timeout = std::chrono::seconds(30));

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
    // The routes member i reports in /routez; nothing when it does not answer.
    std::optional<size_t> RouteCount(size_t i) const;

    // Relayed routes only (throws std::logic_error otherwise): switches every
    // relay between member i and the others to `state` before it returns.
    // Cut resets i's routes and refuses new ones (the members keep dialling);
    // Blackhole freezes them. Between two partitioned members the harsher
    // state holds (Cut over Blackhole). Clients keep their own connections.
    void Partition(size_t i, TcpRelay::State state);
    // Ends member i's partition: its routes pass again (a frozen one
    // resumes, a cut one is dialled again by the members within seconds).
    void Heal(size_t i) { Partition(i, TcpRelay::State::Pass); }

    // All members' output and the relays' counts, for failure messages.
    std::string Log() const;

private:
    bool RoutedNow();

    // m_relays[i][j]: the one member i dials member j through (none for
    // i == j). m_refuser: the port every member advertises.
    std::vector<std::vector<std::unique_ptr<TcpRelay>>> m_relays;
    std::unique_ptr<TcpRelay> m_refuser;
    std::vector<TcpRelay::State> m_partitions;
    std::vector<std::unique_ptr<NatsServer>> m_nodes;
    bool m_ready = false;
};

}  // namespace zq::test
