// status, proxy-client, proxy-link, modules, device-link, update-info: one
// blocking query each, its record printed decoded; proxy-link and modules
// add the proxy's sessions of remote modules.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "Commands.h"
#include "LibrarySession.h"
#include "Outcome.h"
#include "RecordFormat.h"
#include "SessionQuery.h"
#include "WaitNotice.h"
#include "zq_cmder_helper.h"

namespace zqctl {

namespace {
// `query` runs once the module is registered; `hint` may add advice to a
// failure's line.
int RunQuery(const GlobalOptions& g, const std::string& what, const std::function<int32_t()>& query,
             const std::function<std::string(const LibrarySession&)>& print,
             const std::function<std::string(int32_t, const LibrarySession&)>& hint = nullptr,
             CmdCallback callback = nullptr) {
    // The session is opened before the query runs, and a status other than kExitOk from Open is
    // returned as the exit code. The optional callback goes to Open, so it is in place before the
    // query is asked.
    LibrarySession session(g);
    if (const int status = session.Open(callback); status != kExitOk) return status;
    int32_t result = 0;
    {
        // The notice lives only inside these braces, so it ends before the result is printed or
        // reported.
        WaitNotice notice(what);
        result = query();
    }
    // The hint is called only on failure. Without one, the failure line gets no addition.
    if (result != ZQ_OK) return LibraryFailure(result, what, hint ? hint(result, session) : "");
    std::fputs(print(session).c_str(), stdout);
    return kExitOk;
}

// A query that fills one record: `ask` gets the record, its size set, and
// the time-out; `print` turns it into text.
template <class Record, class Ask, class Print>
int RunRecordQuery(const GlobalOptions& g, const std::string& what, Ask ask, Print print) {
    // The record is zeroed and its size field set to its own size before `ask` sees it, as the
    // shared record layout expects.
    Record record{};
    record.size = sizeof record;
    // Both lambdas capture `record` by reference. This holds because RunQuery returns before
    // `record` goes out of scope.
    return RunQuery(
        g, what, [&] { return ask(&record, g.timeoutMs); }, [&](const LibrarySession& s) { return print(record, s); });
}

// A module's library answers status requests by itself only when they come
// from module 17 or 18; from any other id they go to its host, which may
// never answer.
std::string StatusHint(uint16_t module, int32_t result, const LibrarySession& session) {
    // Advice is given only for time-outs. For example, module 0 timing out points to proxy-client,
    // and asking from module 17 or 18 gives no advice. Asking from any other id suggests --module
    // 17.
    const uint16_t self = session.Module();
    if (result != ZQ_ERR_TIMEOUT) return "";
    if (module == 0) return "; module 0 is the proxy, which answers no status requests: 'zqctl proxy-client' shows its state";
    if (self == 17 || self == 18) return "";
    return "; a module's library answers status requests by itself only from module 17 or 18: try --module 17";
}

using LinkPrint = std::function<std::string(const ZQLinkInfo&, const std::optional<SessionList>&, const LibrarySession&)>;

// The proxy-link record, then the proxy's sessions of remote modules.
void AddLinkQuery(CLI::App& app, const GlobalOptions& g, Runner& run, const std::string& name, const std::string& help,
                  const LinkPrint& print) {
    // The subcommand callback runs after parsing and only stores the work in `run`. `print` is
    // copied into both lambdas because the argument does not outlive this function, while `g` and
    // `run` are held by reference and must outlive the app.
    app.add_subcommand(name, help)->callback([&g, &run, print] {
        run = [&g, print] {
            ZQLinkInfo record{};
            record.size = sizeof record;
            std::optional<SessionList> sessions;
            const auto timeout = std::chrono::milliseconds(g.timeoutMs);
            // SessionReplies is passed on to LibrarySession::Open as its callback, so it is in
            // place before either request goes out.
            return RunQuery(
                g, "the proxy's link record",
                [&] {
                    // The sessions are asked for only when the link record arrived. The first wait
                    // is capped by the time-out, so the whole query never waits on a smaller bound
                    // than the user's --timeout allows.
                    const int32_t result = GET_PROXY_LINK_INFO(&record, g.timeoutMs);
                    if (result == ZQ_OK) sessions = AskSessions(std::min(timeout, kSessionsFirstWait), timeout);
                    return result;
                },
                [&](const LibrarySession& s) { return print(record, sessions, s); }, nullptr, &SessionReplies);
        };
    });
}
}  // namespace

void AddQueryCommands(CLI::App& app, const GlobalOptions& g, Runner& run) {
    // The parsed id lives in a shared_ptr because the parser writes into it at parse time. By then
    // this function has returned, and the callback still needs the value.
    auto module = std::make_shared<uint16_t>(0);
    auto* status = app.add_subcommand("status", "ask a module for its status");
    status->footer("Modules answer status requests by themselves only from module 17 or 18 (--module 17).");
    // ParseModuleId accepts 0, the proxy's id, and StatusHint gives its own advice for that case.
    AddParsed(status, "MODULE", *module, ParseModuleId, "module id")->type_name("ID")->required();
    status->callback([&g, &run, module] {
        // The id is copied out when the subcommand callback runs, which is after parsing, so the
        // query sees the parsed value.
        run = [&g, id = *module] {
            int32_t value = 0;
            return RunQuery(
                g, "the status of module " + std::to_string(id), [&] { return GET_MODULE_STATUS(id, &value, g.timeoutMs); },
                [&](const LibrarySession&) { return FormatModuleStatus(id, value, g.json); },
                [id](int32_t result, const LibrarySession& s) { return StatusHint(id, result, s); });
        };
    });

    app.add_subcommand("proxy-client", "ask the proxy for its client record")->callback([&g, &run] {
        run = [&g] {
            // GET_PROXY_CLIENT_INFO already has the (record, time-out) shape RunRecordQuery
            // expects, so it is passed as is.
            return RunRecordQuery<ZQProxyClientInfo>(
                g, "the proxy's client record", GET_PROXY_CLIENT_INFO,
                [&g](const ZQProxyClientInfo& r, const LibrarySession&) { return FormatProxyClient(r, g.json); });
        };
    });

    // proxy-link and modules make the same two requests and differ only in how the result is
    // printed.
    AddLinkQuery(app, g, run, "proxy-link", "ask the proxy for its link record and its sessions of remote modules",
                 [&g](const ZQLinkInfo& r, const std::optional<SessionList>& sessions, const LibrarySession&) {
                     return FormatProxyLink(DecodeProxyLink(r), sessions, g.json);
                 });
    AddLinkQuery(app, g, run, "modules",
                 "list the modules registered with the proxy (this zqctl among them) and the remote modules with a "
                 "local id there",
                 [&g](const ZQLinkInfo& r, const std::optional<SessionList>& sessions, const LibrarySession& s) {
                     // The session's own id and endpoint let the list mark zqctl's own entry and
                     // name the proxy in the heading.
                     return FormatModules(DecodeProxyLink(r), sessions, s.Module(), s.Endpoint(), g.json);
                 });

    auto address = std::make_shared<uint32_t>(0);
    auto* device = app.add_subcommand("device-link", "ask the proxy for the link record of a control device");
    // ParseAddress is wrapped so that its error text names the value "device address".
    AddParsed(device, "ADDR", *address, [](std::string_view t) { return ParseAddress(t, "device address"); },
              "device address, 32-bit (a dotted quad a.b.c.d, decimal or 0x...)")
        ->type_name("ADDR")
        ->required();
    device->callback([&g, &run, address] {
        run = [&g, addr = *address] {
            return RunRecordQuery<ZQLinkInfo>(
                g, "the device's link record",
                [addr](ZQLinkInfo* r, auto timeoutMs) { return GET_DEVICE_LINK_INFO(addr, r, timeoutMs); },
                [&g, addr](const ZQLinkInfo& r, const LibrarySession&) {
                    return FormatDeviceLink(addr, DecodeDeviceLink(r), g.json);
                });
        };
    });

    app.add_subcommand("update-info", "ask the update client (module 10) for its record")->callback([&g, &run] {
        run = [&g] {
            return RunRecordQuery<ZQUpdateClientInfo>(
                g, "the update client's record", GET_UPDATE_CLIENT_INFO,
                [&g](const ZQUpdateClientInfo& r, const LibrarySession&) { return FormatUpdateClient(r, g.json); });
        };
    });
}

}  // namespace zqctl
