/*
 * Test fixtures for the link library. RecordingLog captures each log line as its level and text.
 * TestModule records each handler call with its own copy of the bytes. LinkEnvironment points
 * settings at a proxy port, sends logging to a RecordingLog and runs the clock for its lifetime.
 * Recorded state sits behind a mutex and is read as copies, so tests can poll it with Eventually
 * while library threads keep writing.
 */
#pragma once
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/ClockThread.h"
#include "link/ZQModule.h"
#include "log/Log.h"
#include "platform/Seams.h"
#include "support/Eventually.h"
#include "support/ProxySettings.h"
#include "support/TempDir.h"

namespace zq::test {

// Collects every log line the library sends.
class RecordingLog : public CLogClient {
public:
    // Ignores the first argument and always returns 0.
    int SendFrameStr(int, int level, const char* text) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.push_back({level, text});
        return 0;
    }
    // Returns a copy so callers can scan it without holding the lock while new lines arrive.
    std::vector<std::pair<int, std::string>> Lines() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }
    // Counts lines whose text equals text exactly, not by prefix.
    int Count(const std::string& text) {
        int n = 0;
        for (const auto& line : Lines()) n += line.second == text ? 1 : 0;
        return n;
    }
    // Index of the first line that starts with `prefix`, or -1.
    int Find(const std::string& prefix) {
        const auto lines = Lines();
        for (size_t i = 0; i < lines.size(); ++i) {
            // rfind from position 0 can match only at the start, which makes this a starts-with
            // test.
            if (lines[i].second.rfind(prefix, 0) == 0) return static_cast<int>(i);
        }
        return -1;
    }

private:
    std::mutex m_lock;
    std::vector<std::pair<int, std::string>> m_lines;
};

// A module that records what reaches its handlers.
class TestModule : public ZQModule {
public:
    struct Call {
        std::string handler;
        uint16_t src = 0;
        uint32_t command = 0;
        std::vector<uint8_t> bytes;
    };

    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }
    int Registrations() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_registrations;
    }
    std::pair<uint32_t, uint32_t> RegisteredValues() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_values;
    }
    bool WaitStatus(LinkStatus status, std::chrono::milliseconds timeout) {
        return Eventually([&] { return Status() == status; }, timeout);
    }
    bool WaitCalls(size_t n, std::chrono::milliseconds timeout) {
        return Eventually([&] { return Calls().size() >= n; }, timeout);
    }

protected:
    void Record(const char* handler, const uint8_t* bytes, uint32_t n, uint16_t src = 0, uint32_t command = 0) {
        std::lock_guard<std::mutex> guard(m_lock);
        // The record keeps its own copy of the n bytes.
        m_calls.push_back({handler, src, command, std::vector<uint8_t>(bytes, bytes + n)});
    }
    // Only OnCmd records a source module and command; the other handlers leave both at 0.
    void OnCmd(const zq::Packet& packet) override {
        Record("OnCmd", packet.Payload().data(), static_cast<uint32_t>(packet.Payload().size()), packet.head.srcModule,
               packet.head.command);
    }
    void OnTransferFailed(const uint8_t* p, uint32_t n) override { Record("OnTransferFailed", p, n); }
    void OnProxyCmd43983(const uint8_t* p, uint32_t n) override { Record("OnProxyCmd43983", p, n); }
    void OnProxyCmd43984(const uint8_t* p, uint32_t n) override { Record("OnProxyCmd43984", p, n); }
    void OnProxyCmd43985(const uint8_t* p, uint32_t n) override { Record("OnProxyCmd43985", p, n); }
    void OnProxyCmd43986(const uint8_t* p, uint32_t n) override { Record("OnProxyCmd43986", p, n); }
    void OnProxyCmd43990(const uint8_t* p, uint32_t n) override { Record("OnProxyCmd43990", p, n); }
    void OnProxyCmd43992(const uint8_t* p, uint32_t n) override { Record("OnProxyCmd43992", p, n); }
    void OnEchoReply(const uint8_t* p, uint32_t n) override { Record("OnEchoReply", p, n); }
    void OnFilesChanged(const uint8_t* p, uint32_t n) override { Record("OnFilesChanged", p, n); }
    // Counts each registration and keeps only the last pair of values.
    void OnRegistered(uint32_t a, uint32_t b) override {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_registrations;
        m_values = {a, b};
    }

private:
    std::mutex m_lock;
    std::vector<Call> m_calls;
    int m_registrations = 0;
    std::pair<uint32_t, uint32_t> m_values{};
};

// A running clock, a log, and settings that point at `port`.
class LinkEnvironment {
public:
    explicit LinkEnvironment(uint16_t port) {
        // Members are built before this body runs, so dir already exists here, and the log client
        // is set before the clock starts.
        UseProxyPort(dir, port);
        platform::SetLogDirectory(dir.Path().string());
        SetLogClient(&log);
        clock.Start();
    }
    // Runs before the members are destroyed, so the log client is cleared while log is still
    // alive; the clock is stopped first.
    ~LinkEnvironment() {
        clock.Stop();
        SetLogClient(nullptr);
        platform::ResetSeams();
    }
    TempDir dir;
    RecordingLog log;
    ClockThread clock;
};

}  // namespace zq::test
