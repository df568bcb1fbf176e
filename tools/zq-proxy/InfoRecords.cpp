#include "InfoRecords.h"

#include <algorithm>

#include "ModuleTable.h"
#include "ProxyPackets.h"
#include "ProxyStats.h"

namespace zq::proxy {
namespace {

uint32_t Low32(uint64_t v) { return static_cast<uint32_t>(v); }

}  // namespace

std::vector<uint8_t> BuildProxyClientReply(const CmdHead& request, std::span<const uint8_t> payload,
                                           const ProxyStats& stats, const ModuleTable& modules, std::time_t now) {
    std::vector<uint8_t> reply(kProxyClientReplySize, 0);
    uint8_t* r = reply.data();
    WriteU32(r + 0, RequestToken(payload));
    WriteU16(r + 4, 0);
    WriteU16(r + 8, static_cast<uint16_t>(std::min<size_t>(modules.Count(), 0xFFFF)));
    std::tm local{};
    if (localtime_r(&now, &local) != nullptr) {
        WriteU16(r + 12, static_cast<uint16_t>(local.tm_year + 1900));
        r[14] = static_cast<uint8_t>(local.tm_mon + 1);
        r[15] = static_cast<uint8_t>(local.tm_mday);
        r[16] = static_cast<uint8_t>(local.tm_hour);
        r[17] = static_cast<uint8_t>(local.tm_min);
        r[18] = static_cast<uint8_t>(local.tm_sec);
    }
    WriteU32(r + 20, stats.UptimeSeconds());
    WriteU32(r + 24, Low32(stats.connectionsOpen));
    WriteU32(r + 28, Low32(stats.packetsRouted));
    return BuildProxyPacket(request.srcModule, request.sequence, CMD_PROXY_CLIENT_INFO_R, reply);
}

std::vector<uint8_t> BuildProxyLinkReply(const CmdHead& request, std::span<const uint8_t> payload,
                                         const ProxyStats& stats, const ModuleTable& modules) {
    std::vector<uint8_t> reply(kProxyLinkReplySize, 0);
    uint8_t* r = reply.data();
    WriteU32(r + 0, RequestToken(payload));
    WriteU32(r + 4, static_cast<uint32_t>(stats.startedAt));
    WriteU32(r + 8, stats.UptimeSeconds());
    WriteU32(r + 12, Low32(stats.connectionsOpen));
    WriteU32(r + 16, Low32(stats.connectionsAccepted));
    WriteU32(r + 20, Low32(modules.Count()));
    WriteU32(r + 24, Low32(stats.packetsReceived));
    WriteU32(r + 28, Low32(stats.packetsRouted));
    WriteU32(r + 32, Low32(stats.packetsAnswered));
    WriteU32(r + 36, Low32(stats.failuresReported));
    WriteU32(r + 40, 0);
    WriteU32(r + 44, 0);
    WriteU32(r + 48, Low32(stats.refusedBlocked));
    const std::vector<uint16_t> ids = modules.Modules(kMaxListedModules);
    WriteU16(r + 52, static_cast<uint16_t>(ids.size()));
    WriteU16(r + 54, 0);
    for (size_t i = 0; i < ids.size(); ++i) WriteU16(r + kModuleListOffset + 2 * i, ids[i]);
    return BuildProxyPacket(request.srcModule, request.sequence, CMD_PROXY_LINK_INFO_R, reply);
}

std::vector<uint8_t> BuildDeviceLinkReply(const CmdHead& request, std::span<const uint8_t> payload,
                                          const ProxyStats& stats) {
    std::vector<uint8_t> reply(kDeviceLinkReplySize, 0);
    uint8_t* r = reply.data();
    WriteU32(r + 0, RequestToken(payload));
    WriteU32(r + 4, payload.size() >= 8 ? ReadU32(payload.data() + 4) : kAddressNone);
    WriteU32(r + 8, 0);
    WriteU32(r + 12, 0);
    WriteU32(r + 16, stats.UptimeSeconds());
    WriteU32(r + 20, 0xFFFFFFFF);
    return BuildProxyPacket(request.srcModule, request.sequence, CMD_DEVICE_LINK_INFO_R, reply);
}

}  // namespace zq::proxy
