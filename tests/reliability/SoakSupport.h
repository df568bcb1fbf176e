#pragma once
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/TempDir.h"
#include "zq_cmder_helper.h"

namespace zq::test {

// Counts the library's log lines by level; keeps no text, so it does not grow.
class CountingLog : public CLogClient {
public:
    int SendFrameStr(int, int level, const char*) override {
        if (level >= 0 && level < 4) ++m_lines[level];
        return 0;
    }
    uint64_t Lines(int level) const { return m_lines[level].load(); }

private:
    std::atomic<uint64_t> m_lines[4]{};
};

// Host threads pass the gate around every call; the lifecycle owner closes it
// to run END_ZQ_CMDER and INIT_ZQ_CMDER while no other export runs.
class CallGate {
public:
    std::shared_lock<std::shared_mutex> Pass() {
        while (m_closed.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return std::shared_lock<std::shared_mutex>(m_mutex);
    }
    void Close() {
        m_closed = true;
        m_mutex.lock();
    }
    void Open() {
        m_mutex.unlock();
        m_closed = false;
    }

private:
    std::atomic<bool> m_closed{false};
    std::shared_mutex m_mutex;
};

// zq-proxy as a child process that can be killed and started again on the
// same port.
class ProxyKeeper {
public:
    ProxyKeeper(std::string binary, const TempDir& dir) : m_binary(std::move(binary)), m_dir(dir) {
        if (Launch(0)) m_port = static_cast<uint16_t>(std::stoi(m_dir.Read("proxy.port")));
    }
    uint16_t Port() const { return m_port; }
    bool Running() { return m_process.Running(); }
    int Starts() const { return m_starts; }

    // Starts it again on its port; a port still held a moment is tried again.
    bool Restart() {
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (Launch(m_port)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        return false;
    }
    void Kill(bool hard) {
        if (hard) {
            m_process.Signal(SIGKILL);
            m_process.Wait(std::chrono::seconds(10));
        } else {
            m_process.Kill();
        }
    }

private:
    bool Launch(uint16_t port) {
        std::error_code ec;
        std::filesystem::remove(m_dir.File("proxy.port"), ec);
        ChildProcess::Options options;
        options.stderrPath = m_dir.File("proxy-" + std::to_string(++m_starts) + ".log");
        m_process = ChildProcess(m_binary, {"--port", std::to_string(port), "--port-file", m_dir.File("proxy.port")}, options);
        Eventually([&] { return !m_process.Running() || !m_dir.Read("proxy.port").empty(); }, std::chrono::seconds(10),
                   std::chrono::milliseconds(10));
        return !m_dir.Read("proxy.port").empty();
    }

    std::string m_binary;
    const TempDir& m_dir;
    ChildProcess m_process;
    uint16_t m_port = 0;
    int m_starts = 0;
};

// A peer module host whose standard output lands in a file; its library
// clock runs at `pace` times real time.
class PeerHost {
public:
    PeerHost(const std::string& binary, const TempDir& dir, uint16_t port, uint16_t module, const std::string& role,
             uint32_t pace)
        : m_out(dir.File("peer-" + std::to_string(module) + ".out")) {
        ChildProcess::Options options;
        options.stdoutPath = m_out;
        m_process = ChildProcess(binary, {std::to_string(port), std::to_string(module), role, std::to_string(pace)}, options);
    }
    std::string Output() const {
        std::ifstream in(m_out);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    ChildProcess& Process() { return m_process; }

private:
    std::string m_out;
    ChildProcess m_process;
};

}  // namespace zq::test
