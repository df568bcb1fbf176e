#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace zq::test {

// A zq-proxy process on a free port of 127.0.0.1, with its stderr kept in a
// file of its own temporary folder. The caller gives the binary's path (a
// compile definition of the test target).
class ProxyProcess {
public:
    // Starts `binary --port 0 --port-file <dir>/port <extraArgs>` and waits
    // until the port file appears. Port() is 0 if it did not in time.
    explicit ProxyProcess(const std::string& binary, const std::vector<std::string>& extraArgs = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The same, run through `launcher` (a program and its arguments that
    // end by running the rest of the command line: env, prlimit, ...).
    ProxyProcess(const std::vector<std::string>& launcher, const std::string& binary,
                 const std::vector<std::string>& extraArgs, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    uint16_t Port() const { return m_port; }
    ChildProcess& Process() { return m_process; }
    // Everything the proxy wrote on stderr so far.
    std::string Log() const { return m_dir.Read("stderr.log"); }
    const TempDir& Dir() const { return m_dir; }

private:
    TempDir m_dir;
    ChildProcess m_process;
    uint16_t m_port = 0;
};

}  // namespace zq::test
