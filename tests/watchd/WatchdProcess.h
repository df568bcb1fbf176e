#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace zq::test {

// A zq-watchd process registered (or about to be) with the proxy on
// `proxyPort`, its HTTP listener on a free port of 127.0.0.1, its settings
// store and stderr in a temporary folder of its own.
class WatchdProcess {
public:
    WatchdProcess(const std::string& binary, uint16_t proxyPort, const std::vector<std::string>& extraArgs = {});

    uint16_t HttpPort() const { return m_httpPort; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_httpPort); }
    // The status and body of a GET, or status -1 when no answer came.
    struct Answer {
        int status = -1;
        std::string body;
    };
    Answer Get(const std::string& path) const;
    std::string Log() const { return m_dir.Read("stderr.log"); }
    ChildProcess& Process() { return m_process; }
    const TempDir& Dir() const { return m_dir; }

private:
    TempDir m_dir;
    ChildProcess m_process;
    uint16_t m_httpPort = 0;
};

}  // namespace zq::test
