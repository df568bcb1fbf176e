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
#include "zq_cmder_helper.h"

namespace zqctl {

namespace {
struct SendOptions {
    uint16_t module = 0;
    uint32_t command = 0;
    PayloadSource payload;
    std::optional<uint32_t> device;
    std::optional<uint32_t> proxy;
};

std::string Confirmation(const SendOptions& o, size_t length, bool json) {
    if (json) {
        JsonObject j;
        j.Number("sent", 1).Number("module", o.module).Number("command", o.command).Number("length", static_cast<int64_t>(length));
        if (o.device) j.Number("device", *o.device);
        if (o.proxy) j.Number("proxy", *o.proxy);
        return j.Str() + "\n";
    }
    std::string where = "module " + std::to_string(o.module);
    if (o.device) where += " at device " + Hex32(*o.device);
    if (o.proxy) where += " behind proxy " + Hex32(*o.proxy);
    return "sent command " + Hex32(o.command) + " to " + where + ", " + std::to_string(length) + " bytes\n";
}

int RunSend(const GlobalOptions& g, const SendOptions& o) {
    // Everything is checked before the library starts: bad input sends nothing.
    const std::vector<uint8_t> payload = BuildPayload(o.payload);
    const uint8_t* data = PayloadData(payload);
    const auto length = static_cast<int32_t>(payload.size());
    const std::string what = "send to module " + std::to_string(o.module);

    LibrarySession session(g);
    if (const int status = session.Open(nullptr); status != kExitOk) return status;
    if (!o.device && !o.proxy)
        if (const int status = RequireRegistered(session, o.module, g.timeoutMs); status != kExitOk) return status;
    int32_t result = 0;
    if (o.device)
        result = SEND_CMD_TO_CONTROLDEVICE(*o.device, o.module, o.command, length, data);
    else if (o.proxy)
        result = SEND_CMD_TO_PROXY(*o.proxy, o.module, o.command, length, data);
    else
        result = SEND_CMD_TO_LOCALMODULE(o.module, o.command, length, data);
    if (result != ZQ_OK) return LibraryFailure(result, what);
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
    auto* device = AddParsed(send, "--device", o->device,
                             [](std::string_view t) { return std::optional<uint32_t>(ParseU32(t, "device address")); },
                             "send to the module behind this control device address")
                       ->type_name("ADDR");
    auto* proxy = AddParsed(send, "--proxy", o->proxy,
                            [](std::string_view t) { return std::optional<uint32_t>(ParseU32(t, "proxy address")); },
                            "send to the module behind this proxy address")
                      ->type_name("ADDR");
    device->excludes(proxy);
    send->callback([&g, &run, o] { run = [&g, o] { return RunSend(g, *o); }; });
}

}  // namespace zqctl
