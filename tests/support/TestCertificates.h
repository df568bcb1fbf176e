#pragma once
#include <chrono>
#include <string>

#include "support/NatsServer.h"
#include "support/TempDir.h"

namespace zq::test {

// A certificate authority, a server certificate for 127.0.0.1 and localhost
// (subjectAltName IP and DNS) and a client certificate, all signed by that
// authority and made with the openssl command line into a temporary folder
// of their own. Keys are P-256: quick to make, and every TLS stack takes them.
class TestCertificates {
public:
    using Ms = std::chrono::milliseconds;

    // openssl on PATH, else /usr/bin/openssl; empty when absent.
    static std::string Binary();

    explicit TestCertificates(Ms timeout = std::chrono::seconds(30));

    // Whether every file was made; Log() says what openssl printed.
    bool Made() const { return m_made; }
    std::string CaFile() const { return m_dir.File("ca.pem"); }
    std::string ServerCert() const { return m_dir.File("server.pem"); }
    std::string ServerKey() const { return m_dir.File("server.key"); }
    std::string ClientCert() const { return m_dir.File("client.pem"); }
    std::string ClientKey() const { return m_dir.File("client.key"); }
    // A server's TLS settings with these files.
    NatsTls ServerTls(bool verifyClients) const;

    std::string Log() const;
    const TempDir& Dir() const { return m_dir; }

private:
    bool Openssl(const std::vector<std::string>& args, std::chrono::steady_clock::time_point deadline);

    TempDir m_dir;
    int m_steps = 0;
    bool m_made = false;
};

}  // namespace zq::test
