#include "PacketRouter.h"

#include <ctime>
#include <vector>

#include "ClientConnection.h"
#include "InfoRecords.h"
#include "ModuleTable.h"
#include "ProxyLog.h"
#include "ProxyStats.h"

namespace zq::proxy {

PacketRouter::PacketRouter(ModuleTable& modules, ProxyStats& stats, ProxyLog& log, OutputQueued outputQueued)
    : m_modules(modules), m_stats(stats), m_log(log), m_outputQueued(std::move(outputQueued)) {}

void PacketRouter::Queue(ClientConnection& to, std::span<const uint8_t> bytes) {
    to.Queue(bytes);
    if (!to.flushQueued) m_outputQueued(to);
}

void PacketRouter::DropUnregistered(ClientConnection& from, const CmdHead& head) {
    // Logged once per connection: a confused client must not flood the log.
    if (from.droppedUnregistered++ == 0) m_log.DroppedUnregistered(from.Id(), head);
    ++m_stats.packetsDropped;
    m_log.Packet(from.Id(), head, "dropped, sender not registered");
}

ClientConnection* PacketRouter::Route(ClientConnection& from, std::span<const uint8_t> packet) {
    // A packet held back is offered again later: count it once, when taken.
    ClientConnection* blocked = Dispatch(from, packet);
    if (blocked == nullptr) ++m_stats.packetsReceived;
    return blocked;
}

ClientConnection* PacketRouter::Dispatch(ClientConnection& from, std::span<const uint8_t> packet) {
    const CmdHead head = CmdHead::Decode(packet.data());
    const std::span<const uint8_t> payload = packet.subspan(kCmdHeadSize);

    if (!from.module) {
        if (head.command == CMD_MODULE_REG && head.dstModule == MODULE_PROXY) return Register(from, head, payload);
        DropUnregistered(from, head);
        return nullptr;
    }
    // A module speaks only for itself. Receivers trust the sender field: a
    // packet "from" the proxy or from module 17 is handled by the library
    // itself, so a forged one is never passed on.
    if (head.srcModule != *from.module) {
        if (from.droppedForged++ == 0) m_log.DroppedForged(from.Id(), *from.module, head);
        ++m_stats.packetsDropped;
        m_log.Packet(from.Id(), head, "dropped, sender field names another module");
        return nullptr;
    }
    // This proxy has no links to other proxies or to control devices.
    if (head.proxyAddress != kAddressNone && head.proxyAddress != 0)
        return Fail(from, head, packet, DST_PROXY_UNREACHABLE);
    if (head.proxyAddress == 0 && head.deviceAddress != kAddressNone)
        return Fail(from, head, packet, DST_PROXY_UNREACHABLE);
    if (head.dstModule == MODULE_PROXY) return Answer(from, head, payload);

    ClientConnection* to = m_modules.Find(head.dstModule);
    if (to == nullptr) return Fail(from, head, packet, DST_MOUDLE_UNREACHABLE);
    if (to->OutputFull()) return to;
    Queue(*to, packet);
    ++m_stats.packetsRouted;
    m_log.Packet(from.Id(), head, "delivered");
    return nullptr;
}

ClientConnection* PacketRouter::RouteOversize(ClientConnection& from, std::span<const uint8_t> packet) {
    const CmdHead head = CmdHead::Decode(packet.data());
    ClientConnection* blocked = nullptr;
    if (!from.module)
        DropUnregistered(from, head);
    else
        blocked = Fail(from, head, packet, TRANS_DATA_IS_TOO_BIG);
    if (blocked == nullptr) {
        ++m_stats.packetsReceived;
        if (from.module) m_log.DroppedOversize(from.Id(), head);
    }
    return blocked;
}

ClientConnection* PacketRouter::Answer(ClientConnection& from, const CmdHead& head,
                                       std::span<const uint8_t> payload) {
    switch (head.command) {
        case CMD_ECHO:
            m_log.Packet(from.Id(), head, "echo, ignored");
            return nullptr;
        case CMD_MODULE_REG:
            return Register(from, head, payload);
        case CMD_PROXY_CLIENT_INFO:
        case CMD_PROXY_LINK_INFO:
        case CMD_DEVICE_LINK_INFO:
            break;
        default:
            m_log.DroppedProxyCommand(from.Id(), head);
            m_log.Packet(from.Id(), head, "dropped, not a command of the proxy");
            ++m_stats.packetsDropped;
            return nullptr;
    }
    if (from.OutputFull()) return &from;
    // Counted before the reply is built, so the records include this request.
    ++m_stats.packetsAnswered;
    std::vector<uint8_t> reply;
    if (head.command == CMD_PROXY_CLIENT_INFO)
        reply = BuildProxyClientReply(head, payload, m_stats, m_modules, std::time(nullptr));
    else if (head.command == CMD_PROXY_LINK_INFO)
        reply = BuildProxyLinkReply(head, payload, m_stats, m_modules);
    else
        reply = BuildDeviceLinkReply(head, payload, m_stats);
    Queue(from, reply);
    m_log.Packet(from.Id(), head, "answered");
    return nullptr;
}

ClientConnection* PacketRouter::Register(ClientConnection& from, const CmdHead& head,
                                         std::span<const uint8_t> payload) {
    if (from.OutputFull()) return &from;
    const uint16_t module = head.srcModule;
    RegistrationResult result = REG_ACCEPTED;
    if (from.module)
        result = REG_ALREADY_REGISTERED;
    else if (payload.size() < 8 || ReadU16(payload.data() + 4) != module)
        result = REG_BAD_REQUEST;
    else if (module == MODULE_PROXY)
        result = REG_RESERVED_ID;
    else if (!m_modules.Register(module, from))
        result = REG_MODULE_IN_USE;

    if (result == REG_ACCEPTED) {
        from.module = module;
        m_log.Registered(from.Id(), module);
    } else {
        m_log.Refused(from.Id(), module, result);
    }
    ++m_stats.packetsAnswered;
    Queue(from, BuildRegistrationReply(head, payload, result, static_cast<uint32_t>(from.Id()),
                                       static_cast<uint32_t>(m_stats.startedAt)));
    m_log.Packet(from.Id(), head, result == REG_ACCEPTED ? "registered" : "registration refused");
    return nullptr;
}

ClientConnection* PacketRouter::Fail(ClientConnection& from, const CmdHead& head, std::span<const uint8_t> packet,
                                     LinkErrorCode error) {
    if (from.OutputFull()) return &from;
    ++m_stats.failuresReported;
    Queue(from, BuildTransferFailure(packet, from.module.value_or(head.srcModule), error));
    m_log.Packet(from.Id(), head,
                 error == DST_MOUDLE_UNREACHABLE  ? "undeliverable, module not registered (reported, code 2)"
                 : error == DST_PROXY_UNREACHABLE ? "undeliverable, no link to that proxy or device (reported, code 1)"
                                                  : "too big, dropped (reported, code 8)");
    return nullptr;
}

}  // namespace zq::proxy
