// listen: register as the module and print every packet that reaches it, one
// line (or one JSON object) each, flushed at once, until --count packets,
// SIGINT or SIGTERM. The library ends cleanly either way.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <span>
#include <string>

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
    if (g_state.done.load()) return 0;
    const uint64_t n = ++g_state.seen;
    if (g_state.limit != 0 && n > g_state.limit) return 0;
    const std::string line = FormatPacket(srcModule, std::span<const uint8_t>(payload, length), g_state.json);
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
    if (const int32_t r = session.Start(&OnPacket); r != ZQ_OK) return LibraryFailure(r, "INIT_ZQ_CMDER");
    if (isatty(STDERR_FILENO) == 1)
        std::fprintf(stderr, "zqctl: listening as module %u; Ctrl-C ends\n", static_cast<unsigned>(g.module));

    const timespec slice{0, 200 * 1000 * 1000};
    while (!g_state.done.load()) {
        const int sig = sigtimedwait(&stopSignals, nullptr, &slice);
        if (sig == SIGINT || sig == SIGTERM) break;
    }
    return kExitOk;
}
}  // namespace

void AddListenCommand(CLI::App& app, const GlobalOptions& g, Runner& run) {
    auto count = std::make_shared<uint64_t>(0);
    auto* listen = app.add_subcommand("listen", "register as the module and print every packet that arrives");
    listen->footer("Each packet: its source module, its length, and its payload as text when it is\n"
                   "printable, else as hex. Ends on --count packets, Ctrl-C or SIGTERM.");
    AddParsed(listen, "--count", *count, [](std::string_view t) { return ParseUnsigned(t, UINT32_MAX, "count"); },
              "stop after this many packets (default 0: no limit)")
        ->type_name("N");
    listen->callback([&g, &run, count] { run = [&g, count] { return RunListen(g, *count); }; });
}

}  // namespace zqctl
