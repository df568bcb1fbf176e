// call: send a command to a module (local, behind a device, or behind
// another proxy) and print the first packet that comes back from it:
// request and reply from the shell. For a remote module, the proxy's report
// that the command was undeliverable ends the wait too, and the reply may
// come from the module's alias here.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CallReply.h"
#include "Commands.h"
#include "LibrarySession.h"
#include "Destination.h"
#include "FailureWatch.h"
#include "Outcome.h"
#include "PacketFormat.h"
#include "SessionQuery.h"
#include "TextFormat.h"
#include "WaitNotice.h"
#include "zq_cmder_helper.h"

namespace zqctl {

namespace {
using Clock = std::chrono::steady_clock;

struct CallOptions {
    uint16_t module = 0;
    uint32_t command = 0;
    PayloadSource payload;
    Remote remote;
};

// The callback is a plain function, so what it fills lives here.
CallReply g_reply;

int32_t OnPacket(uint32_t srcModule, const uint8_t* payload, uint32_t length) {
    SessionReplies(srcModule, payload, length);
    g_reply.Offer(srcModule, payload, length);
    return 0;
}

// Whether the session is the called module at the node it was called at.
bool IsCalled(const RemoteSession& s, const CallOptions& o) {
    if (s.module != o.module) return false;
    if (o.remote.proxy) return s.nodeKind == kNodeProxy && s.node == *o.remote.proxy;
    if (o.remote.device) return s.nodeKind == kNodeDevice && s.node == *o.remote.device;
    return false;
}

// The called module answers from another id here when its own is taken: the
// proxy's sessions list says which ids are whose. Each id is one page asked
// from that id up; a proxy that leaves one unanswered is not asked again.
CallReply::Picker AliasPicker(const CallOptions& o, Clock::time_point deadline) {
    return [&o, deadline, silent = false](const std::vector<Arrival>& strays) mutable -> std::optional<size_t> {
        for (size_t i = 0; i < strays.size() && !silent; ++i) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) break;
            if (strays[i].from > 0xFFFF) continue;
            const auto local = static_cast<uint16_t>(strays[i].from);
            const std::optional<SessionPage> page = AskSessionPage(local, std::min(left, kSessionsFirstWait));
            if (!page) {
                silent = true;
            } else if (!page->sessions.empty()) {
                const RemoteSession& s = page->sessions.front();
                if (s.local == local && IsCalled(s, o)) return i;
            }
        }
        return std::nullopt;
    };
}

int RunCall(const GlobalOptions& g, const CallOptions& o) {
    // Everything is checked before the library starts: bad input sends nothing.
    const std::vector<uint8_t> payload = BuildPayload(o.payload);
    const std::string what = "call of module " + std::to_string(o.module) + RemoteText(o.remote);

    LibrarySession session(g);
    if (const int status = session.Open(&OnPacket); status != kExitOk) return status;
    if (o.remote.Local())
        if (const int status = RequireRegistered(session, o.module, g.timeoutMs); status != kExitOk) return status;
    g_reply.Arm(o.module, !o.remote.Local());
    // Ends before the library does.
    const std::optional<RemoteTarget> target = TargetOf(o.remote, o.module, o.command);
    std::optional<FailureWatch> failure;
    if (target) failure.emplace(SentHead(*target), [] { g_reply.Wake(); });
    if (const int32_t r = SendTo(o.remote, o.module, o.command, payload); r != ZQ_OK) return LibraryFailure(r, what);

    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(g.timeoutMs);
    std::optional<Arrival> reply;
    {
        WaitNotice notice("the reply of module " + std::to_string(o.module));
        reply = g_reply.Wait(deadline, [&] { return failure && failure->Code(); }, AliasPicker(o, deadline));
    }
    // A reply that came first stands; the report is of the command sent.
    if (!reply && failure && failure->Code()) {
        std::fputs(FormatUndeliverable(*target, *failure->Code(), g.json).c_str(), stdout);
        return kExitUnreachable;
    }
    if (!reply)
        return Fail(kExitTimeout, "no reply from module " + std::to_string(o.module) + " within " +
                                      std::to_string(g.timeoutMs) + " ms to command " + Hex32(o.command) +
                                      " (it may not answer that command; a longer --timeout waits more)");
    std::fputs(FormatPacket(reply->View(), g.json).c_str(), stdout);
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
                 "unreachable') and ends with 20. When MODULE's id is taken on this host, its reply comes\n"
                 "from its alias here (as the proxy's sessions list shows) and counts too.");
    AddDestination(call, o->module, o->command);
    AddPayloadOptions(call, o->payload);
    AddRemoteOptions(call, o->remote);
    call->callback([&g, &run, o] { run = [&g, o] { return RunCall(g, *o); }; });
}

}  // namespace zqctl
