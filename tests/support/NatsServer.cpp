/*
 * Runs one nats-server process: writes a configuration file into its own temporary folder from the
 * options, the ports and any cluster membership, starts the binary with its output in files
 * numbered per run, and waits for the INFO greeting on the client port. A run that exits with
 * "address already in use" in its log counts as PortTaken, and both the single-server constructor
 * and Restart retry on that outcome. Monitor and ServerId read the HTTP monitoring port; Log
 * gathers the output of every run counted by m_runs.
 */
#include "support/NatsServer.h"

#include <signal.h>

#include <algorithm>
#include <sstream>

#include "support/Eventually.h"
#include "support/FindProgram.h"
#include "support/LoopbackPorts.h"

namespace zq::test {
namespace {

constexpr int kPortAttempts = 5;

// A string of the configuration language, quoted.
std::string Quoted(const std::string& text) {
    // Only quote and backslash are escaped: a"b becomes "a\"b".
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string QuotedList(const std::vector<std::string>& items) {
    std::string out = "[";
    // {"a.>", "b"} becomes ["a.>", "b"].
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + Quoted(items[i]);
    return out + "]";
}

std::string Address(uint16_t port) { return Quoted("127.0.0.1:" + std::to_string(port)); }

std::string UserEntry(const NatsUser& user) {
    std::string entry = "    { user: " + Quoted(user.name) + ", password: " + Quoted(user.password);
    if (!user.publishAllow.empty() || !user.subscribeAllow.empty()) {
        std::vector<std::string> parts;
        if (!user.publishAllow.empty()) parts.push_back("publish: { allow: " + QuotedList(user.publishAllow) + " }");
        if (!user.subscribeAllow.empty()) parts.push_back("subscribe: { allow: " + QuotedList(user.subscribeAllow) + " }");
        // The enclosing test needs a non-empty list, so parts holds one or two entries, publish
        // first.
        entry += ", permissions: { " + parts[0] + (parts.size() > 1 ? ", " + parts[1] : "") + " }";
    }
    return entry + " }\n";
}

}  // namespace

std::string NatsServer::Binary() { return FindProgram("nats-server", "/usr/sbin/nats-server"); }

NatsServer::NatsServer(const NatsServerOptions& options, Ms timeout) : m_options(options) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Only PortTaken is retried; Ready, Failed or no ports return at once, and Ready() then tells
    // which. Each try gets the time left, never under 1000 ms.
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        const std::vector<uint16_t> ports = FreeLoopbackPorts(2);
        if (ports.empty()) return;
        m_ports = {.client = ports[0], .monitor = ports[1], .cluster = 0};
        const auto left = std::chrono::duration_cast<Ms>(deadline - std::chrono::steady_clock::now());
        if (Start(std::max(left, Ms(1000))) != Outcome::PortTaken) return;
    }
}

NatsServer::NatsServer(const NatsServerOptions& options, const NatsPorts& ports, std::optional<NatsClusterMember> member)
    : m_options(options), m_ports(ports), m_member(std::move(member)) {}

std::string NatsServer::Url() const { return "nats://127.0.0.1:" + std::to_string(m_ports.client); }

void NatsServer::WriteConfig() const {
    std::ostringstream conf;
    conf << "listen: " << Address(m_ports.client) << "\n";
    conf << "http: " << Address(m_ports.monitor) << "\n";
    if (m_member) {
        conf << "server_name: " << Quoted(m_member->serverName) << "\n";
        conf << "cluster {\n  name: " << Quoted(m_member->clusterName) << "\n  listen: " << Address(m_ports.cluster)
             << "\n";
        // With 0 no advertise line is written, and the server advertises the port it listens on.
        if (m_member->advertise) conf << "  advertise: " << Address(m_member->advertise) << "\n";
        conf << "  routes: [\n";
        for (uint16_t route : m_member->routes)
            conf << "    " << Quoted("nats-route://127.0.0.1:" + std::to_string(route)) << "\n";
        conf << "  ]\n}\n";
    }
    if (!m_options.users.empty() || !m_options.token.empty()) {
        conf << "authorization {\n";
        if (!m_options.token.empty()) conf << "  token: " << Quoted(m_options.token) << "\n";
        if (!m_options.users.empty()) {
            conf << "  users: [\n";
            for (const NatsUser& user : m_options.users) conf << UserEntry(user);
            conf << "  ]\n";
        }
        conf << "}\n";
    }
    if (m_options.tls) {
        const NatsTls& tls = *m_options.tls;
        // A generous handshake time: sanitizer builds of the clients are slow.
        conf << "tls {\n  cert_file: " << Quoted(tls.certFile) << "\n  key_file: " << Quoted(tls.keyFile)
             << "\n  ca_file: " << Quoted(tls.caFile) << "\n  verify: " << (tls.verify ? "true" : "false")
             << "\n  timeout: 10\n}\n";
    }
    // The store sits in m_dir, which lives as long as the object, so JetStream data survives
    // Restart.
    if (m_options.jetstream) conf << "jetstream {\n  store_dir: " << Quoted(m_dir.File("jetstream")) << "\n}\n";
    // Written last, word for word, after everything generated above.
    conf << m_options.extraConfig << "\n";
    m_dir.Write("nats.conf", conf.str());
}

NatsServer::Outcome NatsServer::Start(Ms timeout) {
    // Killing first lets Start be called on a running server, and it clears m_ready.
    Kill();
    const std::string binary = Binary();
    if (binary.empty()) return Outcome::Failed;
    WriteConfig();
    // Each run has its own numbered files (run-1.log, run-2.log, ...), so Log can show every run
    // and the clash check reads only this run's log.
    const std::string run = "run-" + std::to_string(++m_runs);
    m_process = ChildProcess(binary, {"-c", m_dir.File("nats.conf")},
                             {.stdoutPath = m_dir.File(run + ".out"), .stderrPath = m_dir.File(run + ".log")});
    if (!m_process.Started()) return Outcome::Failed;
    // The server greets every client with its INFO line, before TLS and
    // authentication.
    const bool ended = Eventually(
        [&] {
            if (!m_process.Running()) return true;
            const auto greeting = LoopbackExchange(m_ports.client, "", "\r\n", Ms(500));
            // Sets m_ready as it polls; the wait also ends when the process has exited, so `ended`
            // with m_ready false means the process died.
            return m_ready = greeting && greeting->rfind("INFO ", 0) == 0;
        },
        timeout, Ms(10));
    if (m_ready) return Outcome::Ready;
    if (ended) {
        // An "address already in use" line in this run's stderr means a port was taken between
        // choosing it and binding it.
        const bool clash = m_dir.Read(run + ".log").find("address already in use") != std::string::npos;
        return clash ? Outcome::PortTaken : Outcome::Failed;
    }
    // Still running without a greeting when time ran out: killed so that no process is left
    // behind.
    Kill();
    return Outcome::Failed;
}

void NatsServer::Kill() {
    m_ready = false;
    // Waits up to 10 s only when Signal reports that the signal was sent.
    if (m_process.Signal(SIGKILL)) m_process.Wait(std::chrono::seconds(10));
}

bool NatsServer::Restart(Ms timeout) {
    // The port may still be held for a moment by whatever took it; the
    // listener itself leaves nothing behind (SO_REUSEADDR).
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Starts at PortTaken so that a timeout before any Start returns false; tries come 200 ms
    // apart, each Start getting the time left, never under 1 s.
    Outcome outcome = Outcome::PortTaken;
    Eventually(
        [&] {
            const auto left = std::chrono::duration_cast<Ms>(deadline - std::chrono::steady_clock::now());
            return (outcome = Start(std::max(left, Ms(1000)))) != Outcome::PortTaken;
        },
        timeout, Ms(200));
    return outcome == Outcome::Ready;
}

std::string NatsServer::Monitor(const std::string& path, Ms timeout) const {
    const auto reply =
        LoopbackExchange(m_ports.monitor, "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", "", timeout);
    if (!reply) return {};
    const size_t body = reply->find("\r\n\r\n");
    return body == std::string::npos ? std::string() : reply->substr(body + 4);
}

std::string NatsServer::ServerId() const {
    // Takes the text between `"server_id": "` and the next quote, so it depends on the key being
    // written with exactly that spacing.
    const std::string varz = Monitor("/varz");
    const std::string key = "\"server_id\": \"";
    const size_t at = varz.find(key);
    if (at == std::string::npos) return {};
    const size_t end = varz.find('"', at + key.size());
    return end == std::string::npos ? std::string() : varz.substr(at + key.size(), end - at - key.size());
}

std::string NatsServer::Log() const {
    std::string log;
    // Runs are numbered from 1 to m_runs, matching the file names Start gives them.
    for (int run = 1; run <= m_runs; ++run) {
        const std::string name = "run-" + std::to_string(run);
        log += "--- nats-server on port " + std::to_string(m_ports.client) + ", run " + std::to_string(run) + " ---\n";
        log += m_dir.Read(name + ".out") + m_dir.Read(name + ".log");
    }
    return log;
}

}  // namespace zq::test
