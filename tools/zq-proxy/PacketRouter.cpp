#include "PacketRouter.h"

#include <ctime>
#include <vector>

#include "AccessControl.h"
#include "InfoRecords.h"
#include "ModuleTable.h"
#include "MonitorHub.h"
#include "ProxyLimits.h"
#include "ProxyLog.h"
#include "ProxyStats.h"

namespace zq::proxy {
namespace {

const char* FailureText(LinkErrorCode error) {
    switch (error) {
        case DST_MOUDLE_UNREACHABLE: return "undeliverable, module not registered (reported, code 2)";
        case DST_PROXY_UNREACHABLE: return "undeliverable, no link to that proxy or device (reported, code 1)";
        case TRANS_DATA_BY_SOCKET_BLOCK: return "refused, the receiver is blocked (reported, code 5)";
        default: return "too big, dropped (reported, code 8)";
    }
}

const char* DropText(DropReason reason) {
    switch (reason) {
        case DROP_UNREGISTERED: return "dropped, sender not registered";
        case DROP_FORGED: return "dropped, sender field names another module";
        case DROP_NOT_PROXY_CMD: return "dropped, not a command of the proxy";
        default: return "dropped, too big";
    }
}

}  // namespace

PacketRouter::PacketRouter(ModuleTable& modules, ProxyStats& stats, ProxyLog& log, const ProxyLimits& limits,
                           MonitorHub& monitors, OutputQueued outputQueued)
    : m_modules(modules),
      m_stats(stats),
      m_log(log),
      m_limits(limits),
      m_monitors(monitors),
      m_outputQueued(std::move(outputQueued)) {}

void PacketRouter::Queue(ClientConnection& to, std::span<const uint8_t> bytes) {
    to.Queue(bytes, m_now);
    m_stats.outputBytes += bytes.size();
    if (!to.flushQueued) m_outputQueued(to);
}

bool PacketRouter::Refuses(const ClientConnection& to) const {
    if (to.blocked) return true;
    // Over the budget, the receivers that hold a lot take nothing more;
    // those that keep their queues short are served as ever.
    return m_stats.outputBytes > m_limits.outputBudget && to.PendingOutput() >= kOutputLowWater;
}

PacketRouter::Reply PacketRouter::QueueReply(ClientConnection& to, std::span<const uint8_t> bytes) {
    if (to.blocked) {
        ++m_stats.packetsDropped;
        return Reply::Dropped;
    }
    if (to.OutputFull()) return Reply::Wait;
    Queue(to, bytes);
    return Reply::Queued;
}

void PacketRouter::Note(const ClientConnection& from, const CmdHead& head, Outcome outcome, uint16_t code,
                        const char* text) {
    m_log.Packet(from.Id(), head, text);
    m_monitors.Publish(from.Id(), head, outcome, code);
}

void PacketRouter::Drop(ClientConnection& from, const CmdHead& head, DropReason reason) {
    ++m_stats.packetsDropped;
    // Logged once per connection: a confused client must not flood the log.
    if (reason == DROP_UNREGISTERED && from.droppedUnregistered++ == 0) m_log.DroppedUnregistered(from.Id(), head);
    if (reason == DROP_FORGED && from.droppedForged++ == 0) m_log.DroppedForged(from.Id(), *from.module, head);
    if (reason == DROP_NOT_PROXY_CMD) m_log.DroppedProxyCommand(from.Id(), head);
    Note(from, head, Outcome::Dropped, reason, DropText(reason));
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
        Drop(from, head, DROP_UNREGISTERED);
        return nullptr;
    }
    // A module speaks only for itself. Receivers trust the sender field: a
    // packet "from" the proxy or from module 17 is handled by the library
    // itself, so a forged one is never passed on.
    if (head.srcModule != *from.module) {
        Drop(from, head, DROP_FORGED);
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
    return Deliver(from, *to, head, packet);
}

ClientConnection* PacketRouter::Deliver(ClientConnection& from, ClientConnection& to, const CmdHead& head,
                                        std::span<const uint8_t> packet) {
    if (Refuses(to)) {
        ClientConnection* wait = Fail(from, head, packet, TRANS_DATA_BY_SOCKET_BLOCK);
        if (wait == nullptr) {
            ++m_stats.refusedBlocked;
            ++to.refusedWhileBlocked;
        }
        return wait;
    }
    if (to.OutputFull()) return &to;
    Queue(to, packet);
    ++m_stats.packetsRouted;
    Note(from, head, Outcome::Delivered, 0, "delivered");
    return nullptr;
}

ClientConnection* PacketRouter::RouteOversize(ClientConnection& from, std::span<const uint8_t> packet) {
    const CmdHead head = CmdHead::Decode(packet.data());
    ClientConnection* blocked = nullptr;
    if (!from.module)
        Drop(from, head, DROP_UNREGISTERED);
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
    std::vector<uint8_t> reply;
    switch (head.command) {
        case CMD_ECHO:
            Note(from, head, Outcome::Answered, 0, "echo, ignored");
            return nullptr;
        case CMD_MODULE_REG:
            return Register(from, head, payload);
        case CMD_PROXY_CLIENT_INFO:
        case CMD_PROXY_LINK_INFO:
        case CMD_DEVICE_LINK_INFO:
        case CMD_MONITOR_SUBSCRIBE:
            break;
        default:
            Drop(from, head, DROP_NOT_PROXY_CMD);
            return nullptr;
    }
    if (from.OutputFull() && !from.blocked) return &from;
    // Counted before the reply is built, so the records include this request.
    ++m_stats.packetsAnswered;
    if (head.command == CMD_PROXY_CLIENT_INFO) {
        reply = BuildProxyClientReply(head, payload, m_stats, m_modules, std::time(nullptr));
    } else if (head.command == CMD_PROXY_LINK_INFO) {
        reply = BuildProxyLinkReply(head, payload, m_stats, m_modules);
    } else if (head.command == CMD_DEVICE_LINK_INFO) {
        reply = BuildDeviceLinkReply(head, payload, m_stats);
    } else {
        uint8_t answer[8];
        WriteU32(answer, RequestToken(payload));
        WriteU32(answer + 4, 0);
        m_monitors.Add(from);
        m_log.MonitorAdded(from.Id(), *from.module);
        reply = BuildProxyPacket(head.srcModule, head.sequence, CMD_MONITOR_SUBSCRIBE_R, answer);
    }
    QueueReply(from, reply);
    Note(from, head, Outcome::Answered, 0, "answered");
    return nullptr;
}

RegistrationResult PacketRouter::Admit(ClientConnection& from, uint16_t module) {
    if (m_access != nullptr) {
        std::string who;
        if (!m_access->Allows(from, module, who)) {
            m_log.RefusedByAccessList(from.Id(), module, who);
            return REG_MODULE_IN_USE;
        }
    }
    return m_modules.Register(module, from) ? REG_ACCEPTED : REG_MODULE_IN_USE;
}

ClientConnection* PacketRouter::Register(ClientConnection& from, const CmdHead& head,
                                         std::span<const uint8_t> payload) {
    if (from.OutputFull() && !from.blocked) return &from;
    const uint16_t module = head.srcModule;
    RegistrationResult result = REG_ACCEPTED;
    if (from.module)
        result = REG_ALREADY_REGISTERED;
    else if (payload.size() < 8 || ReadU16(payload.data() + 4) != module)
        result = REG_BAD_REQUEST;
    else if (module == MODULE_PROXY)
        result = REG_RESERVED_ID;
    else
        result = Admit(from, module);

    if (result == REG_ACCEPTED) {
        from.module = module;
        m_log.Registered(from.Id(), module);
    } else {
        m_log.Refused(from.Id(), module, result);
    }
    ++m_stats.packetsAnswered;
    QueueReply(from, BuildRegistrationReply(head, payload, result, static_cast<uint32_t>(from.Id()),
                                            static_cast<uint32_t>(m_stats.startedAt)));
    Note(from, head, Outcome::Answered, result, result == REG_ACCEPTED ? "registered" : "registration refused");
    return nullptr;
}

ClientConnection* PacketRouter::Fail(ClientConnection& from, const CmdHead& head, std::span<const uint8_t> packet,
                                     LinkErrorCode error) {
    const std::vector<uint8_t> report = BuildTransferFailure(packet, from.module.value_or(head.srcModule), error);
    const Reply reply = QueueReply(from, report);
    if (reply == Reply::Wait) return &from;
    if (reply == Reply::Queued) ++m_stats.failuresReported;
    Note(from, head, Outcome::Undeliverable, static_cast<uint16_t>(error), FailureText(error));
    return nullptr;
}

}  // namespace zq::proxy
