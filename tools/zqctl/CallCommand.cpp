// call: send a command to a module (local, behind a device, or behind
// another proxy) and print the first packet that comes back from it:
// request and reply from the shell. For a remote module, the proxy's report
// that the command was undeliverable ends the wait too.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ArrivalClock.h"
#include "Commands.h"
#include "LibrarySession.h"
#include "Destination.h"
#include "FailureWatch.h"
#include "Outcome.h"
#include "PacketFormat.h"
#include "TextFormat.h"
#include "WaitNotice.h"
#include "command/CallbackHead.h"
#include "zq_cmder_helper.h"

namespace zqctl {

namespace {
struct CallOptions {
    uint16_t module = 0;
    uint32_t command = 0;
    PayloadSource payload;
    Remote remote;
};

// The first packet from the called module after the request went out.
// Filled on the library's link thread, taken on the main thread.
struct Reply {
    std::mutex lock;
    std::condition_variable arrived;
    bool armed = false;
    uint16_t from = 0;
    std::optional<InboundPacket> packet;
    std::vector<uint8_t> bytes;  // the payload, kept past the callback
};
Reply g_reply;

int32_t OnPacket(uint32_t srcModule, const uint8_t* payload, uint32_t length) {
    const uint64_t now = NowMicros();
    std::lock_guard<std::mutex> guard(g_reply.lock);
    if (!g_reply.armed || g_reply.packet || srcModule != g_reply.from) return 0;
    g_reply.bytes.assign(payload, payload + length);
    InboundPacket p{now, srcModule, std::nullopt, g_reply.bytes};
    if (const auto head = AgreeingHead(zq::CallbackHead(), srcModule, length)) p.command = head->command;
    g_reply.packet = p;
    g_reply.arrived.notify_one();
    return 0;
}

int RunCall(const GlobalOptions& g, const CallOptions& o) {
    // Everything is checked before the library starts: bad input sends nothing.
    const std::vector<uint8_t> payload = BuildPayload(o.payload);
    const std::string what = "call of module " + std::to_string(o.module) + RemoteText(o.remote);

    LibrarySession session(g);
    if (const int status = session.Open(&OnPacket); status != kExitOk) return status;
    if (o.remote.Local())
        if (const int status = RequireRegistered(session, o.module, g.timeoutMs); status != kExitOk) return status;
    {
        std::lock_guard<std::mutex> guard(g_reply.lock);
        g_reply.from = o.module;
        g_reply.armed = true;
    }
    // Ends before the library does, and after the wait below lets go of its lock.
    const std::optional<RemoteTarget> target = TargetOf(o.remote, o.module, o.command);
    std::optional<FailureWatch> failure;
    if (target)
        failure.emplace(SentHead(*target), [] {
            std::lock_guard<std::mutex> guard(g_reply.lock);
            g_reply.arrived.notify_one();
        });
    if (const int32_t r = SendTo(o.remote, o.module, o.command, payload); r != ZQ_OK) return LibraryFailure(r, what);

    std::unique_lock<std::mutex> lock(g_reply.lock);
    {
        WaitNotice notice("the reply of module " + std::to_string(o.module));
        g_reply.arrived.wait_for(lock, std::chrono::milliseconds(g.timeoutMs),
                                 [&] { return g_reply.packet.has_value() || (failure && failure->Code()); });
    }
    // A reply that came first stands; the report is of the command sent.
    if (!g_reply.packet && failure && failure->Code()) {
        std::fputs(FormatUndeliverable(*target, *failure->Code(), g.json).c_str(), stdout);
        return kExitUnreachable;
    }
    if (!g_reply.packet)
        return Fail(kExitTimeout, "no reply from module " + std::to_string(o.module) + " within " +
                                      std::to_string(g.timeoutMs) + " ms to command " + Hex32(o.command) +
                                      " (it may not answer that command; a longer --timeout waits more)");
    std::fputs(FormatPacket(*g_reply.packet, g.json).c_str(), stdout);
    return kExitOk;
}
}  // namespace

void AddCallCommand(CLI::App& app, const GlobalOptions& g, Runner& run) {
    auto o = std::make_shared<CallOptions>();
    auto* call = app.add_subcommand("call", "send a command to a module and print its reply");
    call->footer("The reply is the first packet that comes back from MODULE within --timeout, printed\n"
                 "as 'zqctl listen' prints packets. With --device or --proxy, MODULE is behind that\n"
                 "control device or that proxy of another host; when the proxy reports the command\n"
                 "undeliverable, zqctl prints the report at once ('undeliverable: code 1, proxy 10.0.0.2\n"
                 "unreachable') and ends with 20.");
    AddDestination(call, o->module, o->command);
    AddPayloadOptions(call, o->payload);
    AddRemoteOptions(call, o->remote);
    call->callback([&g, &run, o] { run = [&g, o] { return RunCall(g, *o); }; });
}

}  // namespace zqctl
