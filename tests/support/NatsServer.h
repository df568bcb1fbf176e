#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace zq::test {

// A user of the server and what it may do. Subjects may hold wildcards; an
// empty list leaves that direction open.
struct NatsUser {
    std::string name;
    std::string password;
    std::vector<std::string> publishAllow;
    std::vector<std::string> subscribeAllow;
};

// The server's TLS files (PEM).
struct NatsTls {
    std::string certFile;
    std::string keyFile;
    std::string caFile;
    bool verify = false;  // clients must show a certificate signed by the CA
};

struct NatsServerOptions {
    std::vector<NatsUser> users;  // none and no token: anyone may connect
    std::string token;            // the server takes users or a token, not both
    std::optional<NatsTls> tls;
    std::string extraConfig;  // appended to the configuration file as it is
    // JetStream on, stored in the server's own folder: kept across Restart().
    bool jetstream = false;
};

// Where a server listens, all on 127.0.0.1.
struct NatsPorts {
    uint16_t client = 0;
    uint16_t monitor = 0;  // HTTP monitoring: /varz, /routez, /connz, /subsz
    uint16_t cluster = 0;  // 0: not in a cluster
};

// A server's place in a cluster.
struct NatsClusterMember {
    std::string clusterName;
    std::string serverName;
    std::vector<uint16_t> routes;  // cluster ports of the other members
    // The cluster port this member tells the others to dial when they learn
    // of it through a third member (0: the one it listens on).
    uint16_t advertise = 0;
};

// A nats-server process with its configuration file and its output in a
// temporary folder of its own. The process never outlives the object.
class NatsServer {
public:
    using Ms = std::chrono::milliseconds;
    enum class Outcome { Ready, PortTaken, Failed };

    // nats-server on PATH, else /usr/sbin/nats-server; empty when absent
    // (tests then skip).
    static std::string Binary();

    // A single server on free ports, started and waited for (a clash on a
    // port is retried on fresh ones). Ready() tells whether it came up.
    explicit NatsServer(const NatsServerOptions& options = {}, Ms timeout = std::chrono::seconds(15));
    // A server on the given ports, perhaps a cluster member; Start() runs it.
    NatsServer(const NatsServerOptions& options, const NatsPorts& ports, std::optional<NatsClusterMember> member);

    // Runs the server and waits until it accepts clients, it ends, or
    // `timeout` passes (it is then killed).
    Outcome Start(Ms timeout);
    // SIGKILL, and waits until it is gone.
    void Kill();
    // Kills the server if it runs and starts it again on the same ports.
    bool Restart(Ms timeout = std::chrono::seconds(15));

    bool Ready() const { return m_ready; }
    bool Running() { return m_process.Running(); }
    pid_t Pid() const { return m_process.Pid(); }
    const NatsPorts& Ports() const { return m_ports; }
    uint16_t Port() const { return m_ports.client; }
    // nats://127.0.0.1:PORT (with TLS too: the client asks for it).
    std::string Url() const;

    // The body of a monitoring endpoint ("/varz", "/routez", ...); empty when
    // the server did not answer within `timeout`.
    std::string Monitor(const std::string& path, Ms timeout = std::chrono::seconds(2)) const;
    // This run's server id, from /varz; empty when the server does not answer.
    std::string ServerId() const;

    // Everything the server printed, every run of it, for failure messages.
    std::string Log() const;
    const TempDir& Dir() const { return m_dir; }

private:
    void WriteConfig() const;

    NatsServerOptions m_options;
    NatsPorts m_ports;
    std::optional<NatsClusterMember> m_member;
    TempDir m_dir;
    ChildProcess m_process;
    int m_runs = 0;
    bool m_ready = false;
};

}  // namespace zq::test
