#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zq {
struct CmdHead;
}

namespace zq::proxy {

struct ProxyStats;

// How much the proxy says. Debug adds one line per packet.
enum class LogLevel { Error = 0, Warning = 1, Info = 2, Debug = 3 };
// "error", "warning", "info" or "debug"; false for any other text.
bool ParseLogLevel(const std::string& text, LogLevel& level);

// Every line the proxy writes, in one place. Lines go to stderr, each with
// the time and the instance name; under systemd's journal, which keeps the
// time itself, with the level as a syslog prefix instead of the time.
class ProxyLog {
public:
    explicit ProxyLog(LogLevel level = LogLevel::Info);
    void SetLevel(LogLevel level) { m_level = level; }
    LogLevel Level() const { return m_level; }
    void SetInstance(const std::string& name) { m_instance = name; }
    // The journal is our stderr: it adds the time, and reads level prefixes.
    void SetJournal(bool journal) { m_journal = journal; }

    void Listening(uint16_t port);
    void PortInUse(uint16_t port);
    void StartFailed(const char* what, int error);
    void PortFileFailed(const std::string& path, int error);
    void Stopping(int signal);
    void Reloading();
    void Reloaded(const std::string& what);
    void ReloadFailed(const std::string& what);
    void ToggleTrace();
    void AcceptFailed(int error);
    void RefusedAtAccept(uint64_t count);
    void NoAccessList();
    void Summary(const ProxyStats& stats, size_t connections, size_t unregistered, size_t modules, size_t blocked,
                 size_t bufferBytes, size_t monitors);

    void Accepted(uint64_t conn, const std::string& peer);
    void Closed(uint64_t conn, std::optional<uint16_t> module, const char* reason, uint64_t droppedUnregistered);
    void Registered(uint64_t conn, uint16_t module);
    void Refused(uint64_t conn, uint16_t module, uint16_t result);
    void RefusedByAccessList(uint64_t conn, uint16_t module, const std::string& who);
    void Revoked(uint64_t conn, uint16_t module, const std::string& who);
    void RefusedPerUser(uint32_t uid, size_t limit);
    // A report its sender could not be given; said at the 1st, 10th, 100th...
    void ReportDropped(uint64_t conn, std::optional<uint16_t> module, uint64_t count);
    void HungUpWhilePaused(uint64_t conn, uint16_t module);
    void Blocked(uint64_t conn, std::optional<uint16_t> module, size_t waiting, long long fullForMs);
    void Unblocked(uint64_t conn, std::optional<uint16_t> module, uint64_t refused);
    void MonitorAdded(uint64_t conn, uint16_t module);
    void MonitorRefused(uint64_t conn, uint16_t module, const std::string& why);
    void DroppedUnregistered(uint64_t conn, const CmdHead& head);
    void DroppedOversize(uint64_t conn, const CmdHead& head);
    void DroppedProxyCommand(uint64_t conn, const CmdHead& head);
    void DroppedForged(uint64_t conn, uint16_t module, const CmdHead& head);

    void Fabric(LogLevel level, const std::string& text);
    // A fabric message refused; logged at the first, the tenth, the
    // hundredth..., so a flood cannot flood the log.
    void FabricRefused(std::string_view subject, const char* why);

    // Lines about single connections are said at the 1st, 10th, 100th...
    // of their kind in a minute; a line each minute then says how many of
    // each there were, so a flood of connections cannot fill the disk. Call
    // now and then (the proxy's time-out checks do).
    void Tick(std::chrono::steady_clock::time_point now);

    // Debug: one line per packet and what became of it.
    bool Tracing() const { return m_level >= LogLevel::Debug; }
    void Packet(uint64_t conn, const CmdHead& head, const char* outcome);

    // Free text at a level, for the parts of the proxy beyond this file.
    void Line(LogLevel level, const char* format, ...) __attribute__((format(printf, 3, 4)));

private:
    enum Kind { kAccepted, kClosed, kRegistered, kRefused, kAccess, kBlocked, kUnblocked, kHungUp, kMonitor,
                kMonitorRefused, kDropped, kKinds };
    // Whether this line of `kind` is said (its count is kept either way).
    bool Say(Kind kind);

    LogLevel m_level;
    uint64_t m_counts[kKinds] = {};
    uint64_t m_left[kKinds] = {};  // not said this minute
    std::chrono::steady_clock::time_point m_minute = std::chrono::steady_clock::now();
    LogLevel m_levelBeforeTrace = LogLevel::Info;
    std::string m_instance;
    bool m_journal = false;
    uint64_t m_fabricRefused = 0;
};

}  // namespace zq::proxy
