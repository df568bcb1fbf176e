// send: one command to a local module, a control device or a proxy.
//
// The library's send is fire-and-forget: it waits at most a second for the
// link and then drops the packet silently. So zqctl sends only once the
// module is registered, and then makes one round trip to the proxy so the
// packet has left before the library is ended. A packet for another host
// may still fail there: the fabric reports it within its deadline, so zqctl
// waits that long for a report before it says "sent".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Commands.h"
#include "Destination.h"
#include "FailureWatch.h"
#include "JsonObject.h"
#include "LibrarySession.h"
#include "LinkProbe.h"
#include "Outcome.h"
#include "Payload.h"
#include "TextFormat.h"
#include "WaitNotice.h"
#include "link/Address.h"
#include "zq_cmder_helper.h"

namespace zqctl {

namespace {
// The fabric reports a packet it could not deliver within its deadline (2 s
// unless configured otherwise); a little more covers the report's own way back.
constexpr std::chrono::milliseconds kFabricVerdictWait{2500};

struct SendOptions {
    uint16_t module = 0;
    uint32_t command = 0;
    PayloadSource payload;
    Remote remote;
};

std::string Confirmation(const SendOptions& o, size_t length, bool json) {
    if (json) {
        JsonObject j;
        j.Number("sent", 1).Number("module", o.module).Number("command", o.command).Number("length", static_cast<int64_t>(length));
        if (o.remote.device) j.NumberAndText("device", *o.remote.device, zq::AddressText(*o.remote.device));
        if (o.remote.proxy) j.NumberAndText("proxy", *o.remote.proxy, zq::AddressText(*o.remote.proxy));
        return j.Str() + "\n";
    }
    const std::string where = "module " + std::to_string(o.module) + RemoteText(o.remote);
    return "sent command " + Hex32(o.command) + " to " + where + ", " + std::to_string(length) + " bytes\n";
}

int RunSend(const GlobalOptions& g, const SendOptions& o) {
    // Everything is checked before the library starts: bad input sends nothing.
    const std::vector<uint8_t> payload = BuildPayload(o.payload);
    const std::string what = "send to module " + std::to_string(o.module);

    LibrarySession session(g);
    if (const int status = session.Open(nullptr); status != kExitOk) return status;
    if (o.remote.Local())
        if (const int status = RequireRegistered(session, o.module, g.timeoutMs); status != kExitOk) return status;
    const std::optional<RemoteTarget> target = TargetOf(o.remote, o.module, o.command);
    std::optional<FailureWatch> failure;
    if (target) failure.emplace(SentHead(*target));
    const auto sentAt = std::chrono::steady_clock::now();
    if (const int32_t result = SendTo(o.remote, o.module, o.command, payload); result != ZQ_OK)
        return LibraryFailure(result, what);
    {
        WaitNotice notice("the proxy to take the packet");
        if (RoundTrip(g.timeoutMs) == ZQ_PROXY_UNLINK)
            return LibraryFailure(ZQ_PROXY_UNLINK, what + " (the link dropped; the command may be lost)");
    }
    if (failure) {
        WaitNotice notice("the fabric's verdict on the packet");
        const auto verdictBy = sentAt + std::min(kFabricVerdictWait, std::chrono::milliseconds(g.timeoutMs));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(verdictBy - std::chrono::steady_clock::now());
        if (const auto code = failure->Wait(std::max(left, std::chrono::milliseconds(0)))) {
            std::fputs(FormatUndeliverable(*target, *code, g.json).c_str(), stdout);
            return kExitUnreachable;
        }
    }
    std::fputs(Confirmation(o, payload.size(), g.json).c_str(), stdout);
    return kExitOk;
}
}  // namespace

void AddSendCommand(CLI::App& app, const GlobalOptions& g, Runner& run) {
    auto o = std::make_shared<SendOptions>();
    auto* send = app.add_subcommand("send", "send a command to a module (fire and forget)");
    send->footer("The command is confirmed once the proxy has taken it. Whether the module got it is\n"
                 "not reported, and zqctl does not wait for a reply: 'zqctl call' does.\n"
                 "With --proxy or --device, zqctl then waits for the fabric's verdict up to 2.5 s (at most\n"
                 "--timeout): the fabric reports every packet it could not deliver within its deadline, so\n"
                 "'sent' means not reported undeliverable within that time. A report is printed\n"
                 "('undeliverable: code 1, proxy 10.0.0.2 unreachable') and zqctl ends with 20.");
    AddDestination(send, o->module, o->command);
    AddPayloadOptions(send, o->payload);
    AddRemoteOptions(send, o->remote);
    send->callback([&g, &run, o] { run = [&g, o] { return RunSend(g, *o); }; });
}

}  // namespace zqctl
