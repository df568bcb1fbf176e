// send: one command to a local module, a control device or a proxy.
//
// The library's send is fire-and-forget: it waits at most a second for the
// link and then drops the packet silently. So zqctl sends only once the
// module is registered, and then makes one round trip to the proxy so the
// packet has left before the library is ended.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Commands.h"
#include "Destination.h"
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
    if (const int32_t result = SendTo(o.remote, o.module, o.command, payload); result != ZQ_OK)
        return LibraryFailure(result, what);
    {
        WaitNotice notice("the proxy to take the packet");
        if (RoundTrip(g.timeoutMs) == ZQ_PROXY_UNLINK)
            return LibraryFailure(ZQ_PROXY_UNLINK, what + " (the link dropped; the command may be lost)");
    }
    std::fputs(Confirmation(o, payload.size(), g.json).c_str(), stdout);
    return kExitOk;
}
}  // namespace

void AddSendCommand(CLI::App& app, const GlobalOptions& g, Runner& run) {
    auto o = std::make_shared<SendOptions>();
    auto* send = app.add_subcommand("send", "send a command to a module (fire and forget)");
    send->footer("The command is confirmed once the proxy has taken it. Whether the module got it is\n"
                 "not reported, and zqctl does not wait for a reply: 'zqctl call' does.");
    AddDestination(send, o->module, o->command);
    AddPayloadOptions(send, o->payload);
    AddRemoteOptions(send, o->remote);
    send->callback([&g, &run, o] { run = [&g, o] { return RunSend(g, *o); }; });
}

}  // namespace zqctl
