/*
 * Decides how zqctl reaches a module. Before a send, it checks that a local module appears in the
 * proxy's module list. It binds the --device and --proxy options and sends through the library
 * export that matches the addressing. For a remote target it also rebuilds the header the library
 * puts on the packet, which a transfer-failure report is later matched against.
 */
#include "Destination.h"

#include <algorithm>
#include <string>

#include "LibrarySession.h"
#include "LinkRecords.h"
#include "CliSetup.h"
#include "Outcome.h"
#include "Parse.h"
#include "Payload.h"
#include "link/Address.h"
#include "zq_cmder_helper.h"

namespace zqctl {

int RequireRegistered(const LibrarySession& session, uint16_t module, uint32_t timeoutMs) {
    if (module == 0) return kExitOk;
    // The record is zeroed and its size is filled in before the query.
    ZQLinkInfo record{};
    record.size = sizeof record;
    const int32_t result = GET_PROXY_LINK_INFO(&record, timeoutMs);
    if (result == ZQ_PROXY_UNLINK) return LibraryFailure(result, "the proxy's list of modules");
    // Any other failure, such as no answer in time, leaves the question open and lets the send go
    // ahead.
    if (result != ZQ_OK) return kExitOk;
    const ProxyLinkRecord r = DecodeProxyLink(record);
    if (std::find(r.modules.begin(), r.modules.end(), module) != r.modules.end()) return kExitOk;
    // The list holds fewer modules than are registered, so absence from it proves nothing and an
    // unlisted module still passes.
    if (r.registeredModules > r.modules.size()) return kExitOk;
    return Fail(kExitUnreachable, "module " + std::to_string(module) + " is not registered with the proxy at " +
                                      session.Endpoint() + "; nothing was sent ('zqctl modules' lists those that are)");
}

void AddRemoteOptions(CLI::App* command, Remote& remote) {
    auto* device = AddParsed(command, "--device", remote.device,
                             [](std::string_view t) { return std::optional<uint32_t>(ParseAddress(t, "device address")); },
                             "the module behind this control device (a number or a dotted quad a.b.c.d)")
                       ->type_name("ADDR");
    auto* proxy = AddParsed(command, "--proxy", remote.proxy,
                            [](std::string_view t) { return std::optional<uint32_t>(ParseAddress(t, "proxy address")); },
                            "the module behind this proxy, on another host (a number or a dotted quad)")
                      ->type_name("ADDR");
    // At most one of the two addresses can be set, which the functions below rely on when they
    // check device first.
    device->excludes(proxy);
}

std::string RemoteText(const Remote& remote) {
    if (remote.device) return " at device " + zq::AddressText(*remote.device);
    if (remote.proxy) return " behind proxy " + zq::AddressText(*remote.proxy);
    return {};
}

std::optional<RemoteTarget> TargetOf(const Remote& remote, uint16_t module, uint32_t command) {
    if (remote.device) return RemoteTarget{true, *remote.device, module, command};
    if (remote.proxy) return RemoteTarget{false, *remote.proxy, module, command};
    return std::nullopt;
}

zq::CmdHead SentHead(const RemoteTarget& t) {
    // As SEND_CMD_TO_CONTROLDEVICE and SEND_CMD_TO_PROXY address their packets.
    const uint32_t proxy = t.device ? 0 : t.address;
    const uint32_t device = t.device ? t.address : zq::kDeviceAddressProxy;
    return zq::MakeCmdHead(proxy, device, 0, t.module, 0, 0, t.command, 0);
}

int32_t SendTo(const Remote& remote, uint16_t module, uint32_t command, const std::vector<uint8_t>& payload) {
    const uint8_t* data = PayloadData(payload);
    const auto length = static_cast<int32_t>(payload.size());
    if (remote.device) return SEND_CMD_TO_CONTROLDEVICE(*remote.device, module, command, length, data);
    if (remote.proxy) return SEND_CMD_TO_PROXY(*remote.proxy, module, command, length, data);
    return SEND_CMD_TO_LOCALMODULE(module, command, length, data);
}

}  // namespace zqctl
