// monitor: a live view of every packet the proxy handles, through zq-proxy's
// monitor extension (MonitorEvent.h): subscribe once, then print one line
// (or one JSON object) per event, filtered here, until --count lines,
// SIGINT or SIGTERM.
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include "Commands.h"
#include "InboundPacket.h"
#include "LibrarySession.h"
#include "LinePrinter.h"
#include "MonitorEvent.h"
#include "Outcome.h"
#include "StopSignals.h"
#include "WaitNotice.h"
#include "command/CallbackHead.h"
#include "link/CmdHead.h"
#include "zq_cmder_helper.h"

namespace zqctl {

namespace {
struct MonitorOptions {
    uint64_t count = 0;
    std::optional<uint16_t> module;
    std::optional<uint32_t> command;
};

// Shared with the callback, which runs on the library's link thread.
struct MonitorState {
    MonitorOptions filter;
    bool json = false;
    std::atomic<uint16_t> self{0};  // known only once the library has registered
    uint32_t token = 0;
    std::mutex lock;
    std::condition_variable answered;
    std::optional<uint32_t> result;  // of the subscription
    uint32_t lastDropped = 0;        // link thread only
    AliasBook aliases;               // link thread only
    LinePrinter printer;
};
MonitorState g_monitor;

bool Shown(const MonitorEvent& e) {
    const MonitorOptions& f = g_monitor.filter;
    // The monitor's own packets (its subscription, its keep-alives) are not traffic.
    if (e.srcModule == g_monitor.self.load()) return false;
    if (f.module && e.srcModule != *f.module && e.dstModule != *f.module) return false;
    // A session event is no packet: it has no command to match.
    if (f.command && (EventSession(e) || e.command != *f.command)) return false;
    return true;
}

void OnEvent(const MonitorEvent& e) {
    // Copies dropped since the last event are reported with the next one shown.
    const uint32_t newlyDropped = e.dropped - g_monitor.lastDropped;
    // Sessions are learnt whether their events are shown or not.
    g_monitor.aliases.Learn(e);
    if (!Shown(e)) return;
    g_monitor.lastDropped = e.dropped;
    g_monitor.printer.Print(FormatMonitorEvent(e, newlyDropped, g_monitor.json, &g_monitor.aliases));
}

void OnSubscribeReply(std::span<const uint8_t> payload) {
    if (payload.size() < kMonitorReplyBytes || zq::ReadU32(payload.data()) != g_monitor.token) return;
    std::lock_guard<std::mutex> guard(g_monitor.lock);
    g_monitor.result = zq::ReadU32(payload.data() + 4);
    g_monitor.answered.notify_one();
}

int32_t OnPacket(uint32_t srcModule, const uint8_t* payload, uint32_t length) {
    if (srcModule != zq::MODULE_PROXY) return 0;
    const std::span<const uint8_t> bytes(payload, length);
    // Without the header the two are told apart by their sizes.
    const auto head = AgreeingHead(zq::CallbackHead(), srcModule, length);
    const bool isReply = head ? head->command == kCmdMonitorSubscribeReply : length == kMonitorReplyBytes;
    const bool isEvent = head ? head->command == kCmdMonitorEvent : length == kMonitorEventBytes;
    if (isReply) OnSubscribeReply(bytes);
    if (isEvent)
        if (const auto e = DecodeMonitorEvent(bytes)) OnEvent(*e);
    return 0;
}

// kExitOk once the proxy has taken the subscription.
int Subscribe(const GlobalOptions& g, const LibrarySession& session) {
    uint8_t token[4];
    zq::WriteU32(token, g_monitor.token);
    if (const int32_t r = SEND_CMD_TO_LOCALMODULE(zq::MODULE_PROXY, kCmdMonitorSubscribe, sizeof token, token); r != ZQ_OK)
        return LibraryFailure(r, "monitor subscription");
    std::unique_lock<std::mutex> lock(g_monitor.lock);
    {
        WaitNotice notice("the proxy to take the monitor subscription");
        g_monitor.answered.wait_for(lock, std::chrono::milliseconds(g.timeoutMs), [] { return g_monitor.result.has_value(); });
    }
    if (!g_monitor.result)
        return Fail(kExitTimeout, "the proxy at " + session.Endpoint() + " did not answer the monitor subscription within " +
                                      std::to_string(g.timeoutMs) + " ms (a zq-proxy without the monitor extension?)");
    if (*g_monitor.result != 0)
        return Fail(kExitRefused, "the proxy at " + session.Endpoint() + " refused to let module " +
                                      std::to_string(session.Module()) + " monitor (result " +
                                      std::to_string(*g_monitor.result) + ")");
    return kExitOk;
}

int RunMonitor(const GlobalOptions& g, const MonitorOptions& o) {
    g_monitor.filter = o;
    g_monitor.json = g.json;
    g_monitor.printer.SetLimit(o.count);
    g_monitor.token = std::random_device()();
    StopSignals stop;
    LibrarySession session(g);
    if (const int status = session.Open(&OnPacket); status != kExitOk) return status;
    g_monitor.self = session.Module();
    if (const int status = Subscribe(g, session); status != kExitOk) return status;
    std::fprintf(stderr, "zqctl: monitoring the proxy at %s as module %u%s\n", session.Endpoint().c_str(),
                 static_cast<unsigned>(session.Module()), isatty(STDERR_FILENO) == 1 ? "; Ctrl-C ends" : "");

    while (!g_monitor.printer.Done() && !stop.Wait(std::chrono::milliseconds(200))) {
        // A new link would not be subscribed, so the monitor ends with the old one.
        if (session.Watch().Closed())
            return Fail(kExitNoProxy, "the proxy at " + session.Endpoint() + " closed the link; the monitor ends");
    }
    return kExitOk;
}
}  // namespace

void AddMonitorCommand(CLI::App& app, const GlobalOptions& g, Runner& run) {
    auto o = std::make_shared<MonitorOptions>();
    auto* monitor = app.add_subcommand("monitor", "print every packet the proxy handles and what became of it");
    monitor->footer("Each packet: time, source -> destination, command, length, and its outcome: delivered,\n"
                    "answered by the proxy, undeliverable (with the code its sender got), dropped (with the\n"
                    "reason), forwarded, arrived. Sessions of remote modules as they open and close\n"
                    "('alias 61442 = module 17 at 10.0.0.1 (opened)'); a module id that is such an alias is\n"
                    "shown with what it stands for. A monitor that does not keep up loses copies, never\n"
                    "slows the proxy; the next line says how many. After 'monitor', --module is a filter:\n"
                    "the monitor's own id goes before the command (zqctl --module 40 monitor).");
    AddParsed(monitor, "--module", o->module, [](std::string_view t) { return std::optional<uint16_t>(ParseModuleId(t)); },
              "only packets from or to this module")
        ->type_name("N");
    AddParsed(monitor, "--command", o->command,
              [](std::string_view t) { return std::optional<uint32_t>(ParseU32(t, "command")); },
              "only packets with this command (decimal or 0x...)")
        ->type_name("C");
    AddParsed(monitor, "--count", o->count, ParseCount, "stop after this many lines (default 0: no limit)")->type_name("N");
    monitor->callback([&g, &run, o] { run = [&g, o] { return RunMonitor(g, *o); }; });
}

}  // namespace zqctl
