/*
 * Builds throwaway certificates with the openssl command-line tool: a self-signed CA, then a
 * server and a client key, each with a request signed by that CA. Everything goes into a temporary
 * folder under one deadline shared by all steps. Each openssl run is numbered and leaves its
 * command line, stdout and stderr in files, which Log joins in order for failure messages. m_made
 * becomes true only if every step exits with status 0; when openssl cannot be found, no step runs.
 */
#include "support/TestCertificates.h"

#include <algorithm>
#include <vector>

#include "support/ChildProcess.h"
#include "support/FindProgram.h"

namespace zq::test {
namespace {

// The request settings, so that nothing comes from the machine's own
// openssl.cnf.
constexpr const char* kRequestConfig = R"(
[req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
)";

constexpr const char* kServerExtensions = R"(
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, DNS:localhost
)";

// The client certificate may be used only for client authentication, as a server that verifies
// clients expects.
constexpr const char* kClientExtensions = R"(
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = clientAuth
)";

}  // namespace

std::string TestCertificates::Binary() { return FindProgram("openssl", "/usr/bin/openssl"); }

TestCertificates::TestCertificates(Ms timeout) {
    // Without openssl this returns before anything is written, so Log stays empty.
    if (Binary().empty()) return;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    m_dir.Write("req.cnf", kRequestConfig);
    m_dir.Write("server.ext", kServerExtensions);
    m_dir.Write("client.ext", kClientExtensions);
    // P-256 EC keys; -nodes leaves the private keys unencrypted, so no passphrase is ever asked
    // for.
    const std::vector<std::string> newKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    const auto request = [&](const std::string& name, const std::string& subject) {
        std::vector<std::string> args = {"req", "-new", "-config", m_dir.File("req.cnf"), "-subj", subject};
        args.insert(args.end(), newKey.begin(), newKey.end());
        for (const std::string& a : {std::string("-keyout"), m_dir.File(name + ".key"), std::string("-out"),
                                     m_dir.File(name + ".csr")})
            args.push_back(a);
        return Openssl(args, deadline);
    };
    const auto sign = [&](const std::string& name, const std::string& serial) {
        // Signs with the CA key for two days under a fixed serial; the server gets 2 and the
        // client 3, so the two differ.
        return Openssl({"x509", "-req", "-in", m_dir.File(name + ".csr"), "-CA", CaFile(), "-CAkey", m_dir.File("ca.key"),
                        "-set_serial", serial, "-days", "2", "-extfile", m_dir.File(name + ".ext"), "-out",
                        m_dir.File(name + ".pem")},
                       deadline);
    };
    std::vector<std::string> ca = {"req",    "-x509", "-config", m_dir.File("req.cnf"), "-extensions", "ca", "-subj",
                                   "/CN=zq test CA", "-days", "2"};
    ca.insert(ca.end(), newKey.begin(), newKey.end());
    for (const std::string& a : {std::string("-keyout"), m_dir.File("ca.key"), std::string("-out"), CaFile()})
        ca.push_back(a);
    // && stops at the first failed step, so the files of later steps are never made.
    m_made = Openssl(ca, deadline) && request("server", "/CN=localhost") && sign("server", "2") &&
             request("client", "/CN=zq test client") && sign("client", "3");
}

NatsTls TestCertificates::ServerTls(bool verifyClients) const {
    return {.certFile = ServerCert(), .keyFile = ServerKey(), .caFile = CaFile(), .verify = verifyClients};
}

bool TestCertificates::Openssl(const std::vector<std::string>& args, std::chrono::steady_clock::time_point deadline) {
    // Steps are numbered from 1 in run order, which is the order Log reads them back.
    const std::string step = "openssl-" + std::to_string(++m_steps);
    m_dir.Write(step + ".cmd", [&] {
        std::string line = "openssl";
        for (const std::string& a : args) line += " " + a;
        return line + "\n";
    }());
    ChildProcess openssl(Binary(), args, {.stdoutPath = m_dir.File(step + ".out"), .stderrPath = m_dir.File(step + ".err")});
    const auto left = std::chrono::duration_cast<Ms>(deadline - std::chrono::steady_clock::now());
    // An already passed deadline becomes a zero wait instead of a negative one.
    const auto status = openssl.Wait(std::max(left, Ms(0)));
    // A timeout, a death by signal or a non-zero exit code all count as failure.
    return status && status->exited && status->code == 0;
}

std::string TestCertificates::Log() const {
    std::string log;
    for (int step = 1; step <= m_steps; ++step) {
        const std::string name = "openssl-" + std::to_string(step);
        log += m_dir.Read(name + ".cmd") + m_dir.Read(name + ".out") + m_dir.Read(name + ".err");
    }
    return log;
}

}  // namespace zq::test
