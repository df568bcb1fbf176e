// status, proxy-client, proxy-link, device-link, update-info: one blocking
// query each, its record printed decoded.
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "Commands.h"
#include "LibrarySession.h"
#include "Outcome.h"
#include "RecordFormat.h"
#include "WaitNotice.h"
#include "zq_cmder_helper.h"

namespace zqctl {

namespace {
// The queries wait for the link themselves, within their time-out.
int RunQuery(const GlobalOptions& g, const std::string& what, const std::function<int32_t()>& query,
             const std::function<std::string()>& print) {
    LibrarySession session(g);
    if (const int32_t r = session.Start(nullptr); r != ZQ_OK) return LibraryFailure(r, "INIT_ZQ_CMDER");
    int32_t result = 0;
    {
        WaitNotice notice(what);
        result = query();
    }
    if (result != ZQ_OK) return LibraryFailure(result, what);
    std::fputs(print().c_str(), stdout);
    return kExitOk;
}
}  // namespace

void AddQueryCommands(CLI::App& app, const GlobalOptions& g, Runner& run) {
    auto module = std::make_shared<uint16_t>(0);
    auto* status = app.add_subcommand("status", "ask a module for its status");
    AddParsed(status, "MODULE", *module, ParseModuleId, "module id")->type_name("ID")->required();
    status->callback([&g, &run, module] {
        run = [&g, id = *module] {
            int32_t value = 0;
            return RunQuery(
                g, "the status of module " + std::to_string(id), [&] { return GET_MODULE_STATUS(id, &value, g.timeoutMs); },
                [&] { return FormatModuleStatus(id, value, g.json); });
        };
    });

    app.add_subcommand("proxy-client", "ask the proxy for its client record")->callback([&g, &run] {
        run = [&g] {
            ZQProxyClientInfo record{};
            record.size = sizeof record;
            return RunQuery(
                g, "the proxy's client record", [&] { return GET_PROXY_CLIENT_INFO(&record, g.timeoutMs); },
                [&] { return FormatProxyClient(record, g.json); });
        };
    });

    app.add_subcommand("proxy-link", "ask the proxy for its link record")->callback([&g, &run] {
        run = [&g] {
            ZQLinkInfo record{};
            record.size = sizeof record;
            return RunQuery(
                g, "the proxy's link record", [&] { return GET_PROXY_LINK_INFO(&record, g.timeoutMs); },
                [&] { return FormatLinkInfo(record, std::nullopt, g.json); });
        };
    });

    auto address = std::make_shared<uint32_t>(0);
    auto* device = app.add_subcommand("device-link", "ask the proxy for the link record of a control device");
    AddParsed(device, "ADDR", *address, [](std::string_view t) { return ParseU32(t, "device address"); },
              "device address, 32-bit")
        ->type_name("ADDR")
        ->required();
    device->callback([&g, &run, address] {
        run = [&g, addr = *address] {
            ZQLinkInfo record{};
            record.size = sizeof record;
            return RunQuery(
                g, "the device's link record", [&] { return GET_DEVICE_LINK_INFO(addr, &record, g.timeoutMs); },
                [&] { return FormatLinkInfo(record, addr, g.json); });
        };
    });

    app.add_subcommand("update-info", "ask the update client (module 10) for its record")->callback([&g, &run] {
        run = [&g] {
            ZQUpdateClientInfo record{};
            record.size = sizeof record;
            return RunQuery(
                g, "the update client's record", [&] { return GET_UPDATE_CLIENT_INFO(&record, g.timeoutMs); },
                [&] { return FormatUpdateClient(record, g.json); });
        };
    });
}

}  // namespace zqctl
