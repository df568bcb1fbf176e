/*
 * Formats and rate-limits every log line of the proxy, writing each to stderr with a timestamp and
 * the instance name or, under the journal, with a syslog priority prefix instead. Line is the
 * single sink: it drops lines above the current level, formats the text and the prefix, and prints
 * them in one call. The per-connection event methods first pass through Say, which counts each
 * kind and lets through only the 1st, 10th, 100th... line of it. Tick, called from the proxy's
 * time-out checks, logs those counts and how many lines were held back at most once a minute, then
 * resets both. ToggleTrace switches Debug on and off and remembers the earlier level.
 */
#include "ProxyLog.h"

#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "link/CmdHead.h"
#include "ProxyPackets.h"
#include "ProxyStats.h"

namespace zq::proxy {
namespace {

// Maps a registration result code to the reason shown by Refused; any unknown code reads as plain
// refused.
const char* RefusalText(uint16_t result) {
    switch (result) {
        case REG_MODULE_IN_USE: return "module id held by another connection or refused by the access list";
        case REG_BAD_REQUEST: return "malformed registration request";
        case REG_RESERVED_ID: return "module id 0 is the proxy's own";
        case REG_ALREADY_REGISTERED: return "connection already registered";
        default: return "refused";
    }
}

// syslog priorities, which the journal reads at the start of a line.
int Priority(LogLevel level) {
    // 3, 4, 6 and 7 are syslog's err, warning, info and debug priorities.
    switch (level) {
        case LogLevel::Error: return 3;
        case LogLevel::Warning: return 4;
        case LogLevel::Info: return 6;
        default: return 7;
    }
}

// Widens a connection id to the type that %llu expects.
unsigned long long Id(uint64_t conn) { return static_cast<unsigned long long>(conn); }

std::string ModuleText(std::optional<uint16_t> module) {
    return module ? "module " + std::to_string(*module) : std::string("unregistered connection");
}

}  // namespace

// An exact, case-sensitive match against the four names; level is left unchanged when nothing
// matches.
bool ParseLogLevel(const std::string& text, LogLevel& level) {
    static constexpr struct {
        const char* name;
        LogLevel level;
    } kLevels[] = {{"error", LogLevel::Error}, {"warning", LogLevel::Warning}, {"info", LogLevel::Info},
                   {"debug", LogLevel::Debug}};
    for (const auto& entry : kLevels) {
        if (text == entry.name) {
            level = entry.level;
            return true;
        }
    }
    return false;
}

ProxyLog::ProxyLog(LogLevel level) : m_level(level) {}

void ProxyLog::Line(LogLevel level, const char* format, ...) {
    // Levels run from Error=0 up to Debug=3, so a line is written only when its level is at most
    // the current one; at Info, Debug lines return here before any formatting.
    if (level > m_level) return;
    char text[640];
    va_list args;
    va_start(args, format);
    // Text longer than 639 characters is cut short; vsnprintf always ends it with a terminator.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    char prefix[96];
    // An empty instance gives plain zq-proxy and a named one zq-proxy[name], so several proxies on
    // one host can be told apart.
    const std::string name = m_instance.empty() ? "zq-proxy" : "zq-proxy[" + m_instance + "]";
    if (m_journal) {
        // An Error line of instance a under the journal gets the prefix <3>zq-proxy[a].
        std::snprintf(prefix, sizeof prefix, "<%d>%s", Priority(level), name.c_str());
    } else {
        timeval now{};
        ::gettimeofday(&now, nullptr);
        std::tm local{};
        localtime_r(&now.tv_sec, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
        // Milliseconds come from the microseconds: tv_usec 123456 prints .123.
        std::snprintf(prefix, sizeof prefix, "%s.%03ld %s", stamp, static_cast<long>(now.tv_usec / 1000), name.c_str());
    }
    // One write per line, so lines from a busy proxy never interleave.
    std::fprintf(stderr, "%s: %s\n", prefix, text);
}

void ProxyLog::Listening(uint16_t port) { Line(LogLevel::Info, "listening on 127.0.0.1:%u", port); }

void ProxyLog::PortInUse(uint16_t port) {
    Line(LogLevel::Error, "port %u on 127.0.0.1 is already in use (is another proxy running?)", port);
}

void ProxyLog::StartFailed(const char* what, int error) {
    Line(LogLevel::Error, "cannot start: %s: %s", what, std::strerror(error));
}

void ProxyLog::PortFileFailed(const std::string& path, int error) {
    Line(LogLevel::Error, "cannot write the port file %s: %s", path.c_str(), std::strerror(error));
}

void ProxyLog::Stopping(int signal) { Line(LogLevel::Info, "stopping on signal %d (%s)", signal, strsignal(signal)); }

void ProxyLog::Reloading() { Line(LogLevel::Info, "SIGHUP: reading the configuration again"); }

void ProxyLog::Reloaded(const std::string& what) { Line(LogLevel::Info, "reloaded: %s", what.c_str()); }

void ProxyLog::ReloadFailed(const std::string& what) {
    Line(LogLevel::Error, "reload failed, the previous settings stay: %s", what.c_str());
}

void ProxyLog::ToggleTrace() {
    // When the level is already Debug, whether from an earlier toggle or from --log-level debug,
    // it goes back to the saved level, which is Info unless an earlier toggle stored another.
    if (m_level == LogLevel::Debug) {
        m_level = m_levelBeforeTrace;
        Line(LogLevel::Info, "SIGUSR2: packet trace off");
    } else {
        // Saving before the switch lets the next toggle restore, say, Warning rather than Info.
        m_levelBeforeTrace = m_level;
        m_level = LogLevel::Debug;
        Line(LogLevel::Info, "SIGUSR2: packet trace on (SIGUSR2 again turns it off)");
    }
}

void ProxyLog::AcceptFailed(int error) {
    Line(LogLevel::Warning, "accept failed: %s; new connections wait a moment", std::strerror(error));
}

void ProxyLog::RefusedAtAccept(uint64_t count) {
    Line(LogLevel::Warning, "refused %llu new connections: no descriptor to spare and no unregistered connection to close",
         static_cast<unsigned long long>(count));
}

void ProxyLog::NoAccessList() {
    Line(LogLevel::Warning, "no access list (--access): any local user may register any module id");
}

// The connection, module and buffer figures come from the caller; all the other counters come from
// stats.
void ProxyLog::Summary(const ProxyStats& stats, size_t connections, size_t unregistered, size_t modules,
                       size_t blocked, size_t bufferBytes, size_t monitors) {
    Line(LogLevel::Info,
         "SIGUSR1: up %u s; %zu connections (%zu not registered), %zu modules, %zu monitors; %zu receivers blocked; "
         "%llu bytes waiting, %zu bytes of buffers; packets: %llu received, %llu routed, %llu answered, %llu reported "
         "undeliverable, %llu reports lost with a blocked or gone sender, %llu refused as blocked, %llu dropped; %llu "
         "senders held back; %llu connections timed out, %llu evicted, %llu refused by the per-user quota; monitors: "
         "%llu bytes waiting, %llu copies dropped, %llu subscriptions refused",
         stats.UptimeSeconds(), connections, unregistered, modules, monitors, blocked,
         static_cast<unsigned long long>(stats.outputBytes), bufferBytes,
         static_cast<unsigned long long>(stats.packetsReceived), static_cast<unsigned long long>(stats.packetsRouted),
         static_cast<unsigned long long>(stats.packetsAnswered),
         static_cast<unsigned long long>(stats.failuresReported),
         static_cast<unsigned long long>(stats.reportsDropped), static_cast<unsigned long long>(stats.refusedBlocked), static_cast<unsigned long long>(stats.packetsDropped),
         static_cast<unsigned long long>(stats.sendersHeldBack),
         static_cast<unsigned long long>(stats.connectionsTimedOut),
         static_cast<unsigned long long>(stats.connectionsEvicted),
         static_cast<unsigned long long>(stats.connectionsRefusedPerUser),
         static_cast<unsigned long long>(stats.monitorBytes), static_cast<unsigned long long>(stats.monitorCopiesDropped),
         static_cast<unsigned long long>(stats.monitorsRefused));
}

void ProxyLog::Accepted(uint64_t conn, const std::string& peer) {
    // Say counts the event even when it decides the line is not written.
    if (!Say(kAccepted)) return;
    Line(LogLevel::Info, "[conn %llu] connected from %s", Id(conn), peer.c_str());
}

void ProxyLog::Closed(uint64_t conn, std::optional<uint16_t> module, const char* reason,
                      uint64_t droppedUnregistered) {
    if (!Say(kClosed)) return;
    char who[32] = "";
    // who and dropped stay empty when there is no module or nothing was dropped, so the line then
    // shows only the reason.
    if (module) std::snprintf(who, sizeof who, ", module %u", *module);
    char dropped[64] = "";
    if (droppedUnregistered > 0)
        std::snprintf(dropped, sizeof dropped, ", %llu packets dropped before registering",
                      static_cast<unsigned long long>(droppedUnregistered));
    Line(LogLevel::Info, "[conn %llu] closed: %s%s%s", Id(conn), reason, who, dropped);
}

void ProxyLog::Registered(uint64_t conn, uint16_t module) {
    if (!Say(kRegistered)) return;
    Line(LogLevel::Info, "[conn %llu] registered module %u", Id(conn), module);
}

void ProxyLog::Refused(uint64_t conn, uint16_t module, uint16_t result) {
    if (!Say(kRefused)) return;
    Line(LogLevel::Warning, "[conn %llu] refused registration of module %u: %s (result %u)", Id(conn), module,
         RefusalText(result), result);
}

void ProxyLog::RefusedByAccessList(uint64_t conn, uint16_t module, const std::string& who) {
    if (!Say(kAccess)) return;
    Line(LogLevel::Warning, "[conn %llu] access list: %s may not register module %u", Id(conn), who.c_str(), module);
}

void ProxyLog::ReportDropped(uint64_t conn, std::optional<uint16_t> module, uint64_t count) {
    // This uses the caller's running count instead of Say, so Tick never resets it. Stripping
    // trailing zeros leaves 1 only for 1, 10, 100 and so on; 300 becomes 3 and stays quiet.
    uint64_t n = count;
    while (n % 10 == 0) n /= 10;
    if (n != 1) return;
    Line(LogLevel::Warning,
         "[conn %llu] a transfer-failure report for module %s could not be queued: its own output is blocked "
         "(%llu such reports so far)",
         Id(conn), module ? std::to_string(*module).c_str() : "?", static_cast<unsigned long long>(count));
}

void ProxyLog::RefusedPerUser(uint32_t uid, size_t limit) {
    if (!Say(kRefused)) return;
    Line(LogLevel::Warning, "a connection from uid %u refused: that user holds %zu connections already "
         "(--max-connections-per-user)", uid, limit);
}

void ProxyLog::Revoked(uint64_t conn, uint16_t module, const std::string& who) {
    if (!Say(kAccess)) return;
    Line(LogLevel::Warning, "[conn %llu] access list: %s may no longer register module %u; disconnected", Id(conn),
         who.c_str(), module);
}

void ProxyLog::HungUpWhilePaused(uint64_t conn, uint16_t module) {
    if (!Say(kHungUp)) return;
    Line(LogLevel::Info, "[conn %llu] module %u hung up while held back; its id is free again", Id(conn), module);
}

void ProxyLog::Blocked(uint64_t conn, std::optional<uint16_t> module, size_t waiting, long long fullForMs) {
    if (!Say(kBlocked)) return;
    Line(LogLevel::Warning,
         "[conn %llu] %s blocked: %zu bytes wait for it, and it held its senders %lld ms lately; packets for it are "
         "refused (code 5) until it reads",
         Id(conn), ModuleText(module).c_str(), waiting, fullForMs);
}

void ProxyLog::Unblocked(uint64_t conn, std::optional<uint16_t> module, uint64_t refused) {
    if (!Say(kUnblocked)) return;
    Line(LogLevel::Info, "[conn %llu] %s reads again; %llu packets were refused meanwhile", Id(conn),
         ModuleText(module).c_str(), static_cast<unsigned long long>(refused));
}

void ProxyLog::MonitorAdded(uint64_t conn, uint16_t module) {
    if (!Say(kMonitor)) return;
    Line(LogLevel::Info, "[conn %llu] module %u monitors the traffic", Id(conn), module);
}

void ProxyLog::MonitorRefused(uint64_t conn, uint16_t module, const std::string& why) {
    if (!Say(kMonitorRefused)) return;
    Line(LogLevel::Warning, "[conn %llu] module %u may not monitor: %s", Id(conn), module, why.c_str());
}

void ProxyLog::DroppedUnregistered(uint64_t conn, const CmdHead& head) {
    if (!Say(kDropped)) return;
    Line(LogLevel::Warning,
         "[conn %llu] dropped command %u to module %u: sent before registering (further ones are counted)", Id(conn),
         head.command, head.dstModule);
}

void ProxyLog::DroppedOversize(uint64_t conn, const CmdHead& head) {
    if (!Say(kDropped)) return;
    Line(LogLevel::Warning, "[conn %llu] dropped command %u to module %u: %u payload bytes, over the packet limit",
         Id(conn), head.command, head.dstModule, head.length);
}

void ProxyLog::DroppedForged(uint64_t conn, uint16_t module, const CmdHead& head) {
    if (!Say(kDropped)) return;
    Line(LogLevel::Warning,
         "[conn %llu] dropped command %u: registered as module %u but names module %u as its sender (further ones "
         "are counted)",
         Id(conn), head.command, module, head.srcModule);
}

void ProxyLog::DroppedProxyCommand(uint64_t conn, const CmdHead& head) {
    if (!Say(kDropped)) return;
    Line(LogLevel::Warning, "[conn %llu] dropped command %u from module %u: not a command of the proxy", Id(conn),
         head.command, head.srcModule);
}

bool ProxyLog::Say(Kind kind) {
    // Counting before the test makes the first event of a minute count 1 and say its line.
    // Trailing zeros are stripped, so 10 and 100 reduce to 1 and are said, while 20 reduces to 2
    // and is only added to m_left.
    uint64_t n = ++m_counts[kind];
    while (n % 10 == 0) n /= 10;
    if (n == 1) return true;
    // m_left is what Tick reports as left out; a line that is said never adds to it.
    ++m_left[kind];
    return false;
}

void ProxyLog::Tick(std::chrono::steady_clock::time_point now) {
    // At most one report a minute, measured from the last report or from construction.
    if (now - m_minute < std::chrono::minutes(1)) return;
    m_minute = now;
    // The names follow the order of the Kind enum, one for each kind before kKinds.
    static const char* const names[kKinds] = {"connections accepted", "closed",          "registrations",
                                               "registrations refused", "access refusals", "receivers blocked",
                                               "unblocked",            "hang-ups while held", "monitors added",
                                               "monitors refused",     "packets dropped"};
    std::string text;
    uint64_t left = 0;
    for (int k = 0; k < kKinds; ++k) {
        // Only the kinds seen this minute are named, for example "3 connections accepted, 12
        // packets dropped".
        if (m_counts[k] > 0) text += (text.empty() ? "" : ", ") + std::to_string(m_counts[k]) + " " + names[k];
        left += m_left[k];
        // Counts restart every minute, so the 1st, 10th, 100th rule applies anew within each
        // minute.
        m_counts[k] = 0;
        m_left[k] = 0;
    }
    // Quiet minutes say nothing; busy ones say what their lines left out.
    if (left > 0)
        Line(LogLevel::Info, "in the last minute: %s (%llu lines about single connections left out)", text.c_str(),
             static_cast<unsigned long long>(left));
}

void ProxyLog::Fabric(LogLevel level, const std::string& text) { Line(level, "fabric: %s", text.c_str()); }

void ProxyLog::FabricRefused(std::string_view subject, const char* why) {
    // This counter is kept apart from the per-minute kinds and Tick never clears it, so the 1st,
    // 10th, 100th... refusal since start is the one logged.
    ++m_fabricRefused;
    uint64_t n = m_fabricRefused;
    while (n % 10 == 0) n /= 10;
    if (n != 1) return;
    // %.*s prints the subject by its length, since a string_view need not end in a terminator.
    Line(LogLevel::Warning, "fabric: dropped a message on %.*s: %s (%llu so far)", static_cast<int>(subject.size()),
         subject.data(), why, static_cast<unsigned long long>(m_fabricRefused));
}

void ProxyLog::Packet(uint64_t conn, const CmdHead& head, const char* outcome) {
    // Checked before any formatting, so a proxy that is not tracing spends nothing per packet.
    if (!Tracing()) return;
    Line(LogLevel::Debug, "[conn %llu] %u -> %u cmd %u seq %u len %u proxy 0x%08X device 0x%08X: %s", Id(conn),
         head.srcModule, head.dstModule, head.command, head.sequence, head.length, head.proxyAddress,
         head.deviceAddress, outcome);
}

}  // namespace zq::proxy
