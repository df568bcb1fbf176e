/*
 * Sets up the three systems the fabric benchmark compares and maps role names to their entry
 * points. Raw NATS starts no process of its own: both sides connect to the server's URL. The
 * fabric deployment starts two zq-proxies joined through the server and waits until each has seen
 * the other. The local deployment starts a single proxy and ignores the server. The fabric and
 * local systems run the same library roles and differ only in the endpoints their deployment hands
 * out.
 */
#include "fabric/Systems.h"


#include "fabric/ProxyPeers.h"
#include "support/ProxyProcess.h"

namespace zq::bench::fabric {
namespace {

// Both sides are plain clients of the one server.
class RawNatsDeployment : public Deployment {
public:
    explicit RawNatsDeployment(std::string url) : m_url(std::move(url)) {}
    std::string SenderEndpoint() const override { return m_url; }
    std::string ReceiverEndpoint() const override { return m_url; }

private:
    std::string m_url;
};

// Module id the deployments use to ask a proxy about its peers.
constexpr uint16_t kAskingModule = 900;

// Two hosts: a zq-proxy each, joined through the server; the sending side's
// modules reach the receiving side's through SEND_CMD_TO_PROXY.
class FabricDeployment : public Deployment {
public:
    static constexpr const char* kSendAddress = "10.0.0.1";
    static constexpr const char* kReceiveAddress = "10.0.0.2";

    // Both proxies start in the initialiser list. m_ok stays false if either has no port or if
    // either does not report its one peer within 10 s. Because of &&, no wait happens once a port
    // is 0.
    explicit FabricDeployment(const std::string& url)
        : m_send(ZQ_PROXY_BINARY, {"--address", kSendAddress, "--fabric", url, "--instance", "A"}),
          m_receive(ZQ_PROXY_BINARY, {"--address", kReceiveAddress, "--fabric", url, "--instance", "B"}) {
        // Each must have heard the other's announcement before a packet goes.
        m_ok = m_send.Port() != 0 && m_receive.Port() != 0 &&
               WaitPeers(m_send.Port(), 1, kAskingModule, std::chrono::seconds(10)) &&
               WaitPeers(m_receive.Port(), 1, kAskingModule, std::chrono::seconds(10));
        // Taken whether or not m_ok is set, so Middle() can count the CPU of both proxies.
        m_pids = {m_send.Process().Pid(), m_receive.Process().Pid()};
    }
    bool Ok() const override { return m_ok; }
    std::string SenderEndpoint() const override {
        return std::to_string(m_send.Port()) + "/" + kReceiveAddress;
    }
    std::string ReceiverEndpoint() const override { return std::to_string(m_receive.Port()); }
    std::vector<pid_t> Middle() const override { return m_pids; }
    std::string Log() const override {
        return "\nzq-proxy A:\n" + m_send.Log() + "zq-proxy B:\n" + m_receive.Log();
    }

private:
    test::ProxyProcess m_send;
    test::ProxyProcess m_receive;
    std::vector<pid_t> m_pids;
    bool m_ok = false;
};

// One host: both modules on one zq-proxy, as the throughput and latency
// benchmarks measure it. No NATS.
class LocalDeployment : public Deployment {
public:
    // m_pid can read m_proxy in the initialiser only because m_proxy is declared first.
    LocalDeployment() : m_proxy(ZQ_PROXY_BINARY), m_pid(m_proxy.Process().Pid()) {}
    bool Ok() const override { return m_proxy.Port() != 0; }
    std::string SenderEndpoint() const override { return std::to_string(m_proxy.Port()); }
    std::string ReceiverEndpoint() const override { return std::to_string(m_proxy.Port()); }
    std::vector<pid_t> Middle() const override { return {m_pid}; }
    std::string Log() const override { return "\nzq-proxy:\n" + m_proxy.Log(); }

private:
    test::ProxyProcess m_proxy;
    pid_t m_pid;
};

}  // namespace

// Built once, on the first call. Raw NATS comes first because the others are compared with it.
const std::vector<System>& Systems() {
    static const std::vector<System> systems = {
        {"raw", "raw NATS", "raw-recv", "raw-send", "raw-answer", "raw-ask",
         [](const test::NatsServer& server) -> std::unique_ptr<Deployment> {
             return std::make_unique<RawNatsDeployment>(server.Url());
         }},
        {"fabric", "fabric", "lib-recv", "lib-send", "lib-answer", "lib-ask",
         [](const test::NatsServer& server) -> std::unique_ptr<Deployment> {
             return std::make_unique<FabricDeployment>(server.Url());
         }},
        {"local", "local route", "lib-recv", "lib-send", "lib-answer", "lib-ask",
         [](const test::NatsServer&) -> std::unique_ptr<Deployment> { return std::make_unique<LocalDeployment>(); }},
    };
    return systems;
}

// The keys must be the role names given in Systems() above.
const std::map<std::string, RoleMain>& RoleTable() {
    static const std::map<std::string, RoleMain> roles = {
        {"raw-recv", RawNatsReceiver},   {"raw-send", RawNatsSender},     {"raw-answer", RawNatsAnswerer},
        {"raw-ask", RawNatsAsker},       {"lib-recv", LibraryReceiver},   {"lib-send", LibrarySender},
        {"lib-answer", LibraryAnswerer}, {"lib-ask", LibraryAsker},
    };
    return roles;
}

}  // namespace zq::bench::fabric
