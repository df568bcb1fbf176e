// listen: register as the module and print every packet that reaches it, one
// line (or one JSON object) each, flushed at once, until --count packets,
// SIGINT or SIGTERM. The library ends cleanly either way.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "ArrivalClock.h"
#include "Commands.h"
#include "LibrarySession.h"
#include "LinePrinter.h"
#include "Outcome.h"
#include "PacketFormat.h"
#include "StopSignals.h"
#include "command/CallbackHead.h"
#include "zq_cmder_helper.h"

namespace zqctl {

namespace {
// The callback is a plain function, so what it needs lives here.
bool g_json = false;
bool g_echo = false;
LinePrinter g_printer;

// On the library's link thread: print (and answer) and return at once.
int32_t OnPacket(uint32_t srcModule, const uint8_t* payload, uint32_t length) {
    InboundPacket packet{NowMicros(), srcModule, std::nullopt, {payload, length}};
    if (const auto head = AgreeingHead(zq::CallbackHead(), srcModule, length)) packet.command = head->command;
    if (IsAnswerToOwnQuery(srcModule, packet.command)) return 0;
    g_printer.Print(FormatPacket(packet, g_json));
    // Answered as to a local module: the proxy finds a remote sender itself.
    if (g_echo && srcModule != zq::MODULE_PROXY && packet.command)
        SEND_CMD_TO_LOCALMODULE(static_cast<uint16_t>(srcModule), *packet.command, static_cast<int32_t>(length), payload);
    return 0;
}

int RunListen(const GlobalOptions& g, uint64_t count, bool echo) {
    g_json = g.json;
    g_echo = echo;
    g_printer.SetLimit(count);
    StopSignals stop;
    LibrarySession session(g);
    if (const int status = session.Open(&OnPacket); status != kExitOk) return status;
    std::fprintf(stderr, "zqctl: listening as module %u at %s%s\n", static_cast<unsigned>(session.Module()),
                 session.Endpoint().c_str(), isatty(STDERR_FILENO) == 1 ? "; Ctrl-C ends" : "");

    while (!g_printer.Done() && !stop.Wait(std::chrono::milliseconds(200))) {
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
    auto echo = std::make_shared<bool>(false);
    auto* listen = app.add_subcommand("listen", "register as the module and print every packet that arrives");
    listen->footer("Each packet: time of arrival, source module, command, length, and the payload as\n"
                   "text when it is printable, else as hex. Ends on --count packets, Ctrl-C or SIGTERM.");
    AddParsed(listen, "--count", *count, ParseCount, "stop after this many packets (default 0: no limit)")->type_name("N");
    listen->add_flag("--echo", *echo,
                     "answer each packet with its own command and payload, to the module that sent it (also a "
                     "module of another host or a device)");
    listen->callback([&g, &run, count, echo] { run = [&g, count, echo] { return RunListen(g, *count, *echo); }; });
}

}  // namespace zqctl
