// listen: register as the module and print every packet that reaches it, one
// line (or one JSON object) each, flushed at once, until --count packets,
// SIGINT or SIGTERM. The library ends cleanly either way.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "ArrivalClock.h"
#include "Commands.h"
#include "LibrarySession.h"
#include "Outcome.h"
#include "PacketFormat.h"
#include "zq_cmder_helper.h"

namespace zqctl {

namespace {
// The callback is a plain function, so what it needs lives here.
struct ListenState {
    bool json = false;
    uint64_t limit = 0;  // 0: no limit
    std::atomic<uint64_t> seen{0};
    std::atomic<bool> done{false};
};
ListenState g_state;

// On the library's link thread: print and return at once.
int32_t OnPacket(uint32_t srcModule, const uint8_t* payload, uint32_t length) {
    InboundPacket packet{NowMicros(), srcModule, std::nullopt, {payload, length}};
    if (const auto head = HeadBefore(srcModule, payload, length)) packet.command = head->command;
    if (g_state.done.load() || IsAnswerToOwnQuery(srcModule, packet.command)) return 0;
    const uint64_t n = ++g_state.seen;
    if (g_state.limit != 0 && n > g_state.limit) return 0;
    const std::string line = FormatPacket(packet, g_state.json);
    const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && std::fflush(stdout) == 0;
    // A reader that went away ends the listener like a count reached.
    if (!written || (g_state.limit != 0 && n >= g_state.limit)) g_state.done = true;
    return 0;
}

int RunListen(const GlobalOptions& g, uint64_t count) {
    g_state.json = g.json;
    g_state.limit = count;

    // Blocked before the library starts its threads, so they inherit the mask
    // and the signals reach only the wait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    LibrarySession session(g);
    if (const int status = session.Open(&OnPacket); status != kExitOk) return status;
    std::fprintf(stderr, "zqctl: listening as module %u at %s%s\n", static_cast<unsigned>(session.Module()),
                 session.Endpoint().c_str(), isatty(STDERR_FILENO) == 1 ? "; Ctrl-C ends" : "");

    const timespec slice{0, 200 * 1000 * 1000};
    while (!g_state.done.load()) {
        const int sig = sigtimedwait(&stopSignals, nullptr, &slice);
        if (sig == SIGINT || sig == SIGTERM) break;
        // The library reconnects by itself; say what happens meanwhile.
        if (session.Watch().Refused())
            return Fail(kExitRefused, "the proxy at " + session.Endpoint() + " refused module " +
                                          std::to_string(session.Module()) +
                                          " when the library reconnected: another connection holds it now");
        if (session.Watch().Closed()) {
            std::fprintf(stderr, "zqctl: the proxy at %s closed the link; the library reconnects every 10 s\n",
                         session.Endpoint().c_str());
            session.ResetWatch();
        }
    }
    return kExitOk;
}
}  // namespace

void AddListenCommand(CLI::App& app, const GlobalOptions& g, Runner& run) {
    auto count = std::make_shared<uint64_t>(0);
    auto* listen = app.add_subcommand("listen", "register as the module and print every packet that arrives");
    listen->footer("Each packet: time of arrival, source module, command, length, and the payload as\n"
                   "text when it is printable, else as hex. Ends on --count packets, Ctrl-C or SIGTERM.");
    AddParsed(listen, "--count", *count, [](std::string_view t) { return ParseUnsigned(t, UINT32_MAX, "count"); },
              "stop after this many packets (default 0: no limit)")
        ->type_name("N");
    listen->callback([&g, &run, count] { run = [&g, count] { return RunListen(g, *count); }; });
}

}  // namespace zqctl
