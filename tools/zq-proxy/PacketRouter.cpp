/*
 * Decides the fate of each packet a client sends: it drops unregistered and forged senders,
 * answers the proxy's own commands and registrations, delivers to a local module, or hands the
 * packet to the fabric for another proxy, a device or a remote session. Every path returns nullptr
 * once the packet is settled, or the connection whose full output queue must drain first; the
 * caller then offers the same packet again. Arrivals, reports and session expiry from the fabric
 * go through the same delivery and reporting steps. Every outcome passes through Note, which logs
 * it and publishes it to the monitors. SetNow must be called each round, because queuing and the
 * fabric use m_now.
 */
#include "PacketRouter.h"

#include <ctime>
#include <vector>

#include "AccessControl.h"
#include "fabric/FabricState.h"
#include "InfoRecords.h"
#include "ModuleTable.h"
#include "MonitorHub.h"
#include "ProxyLimits.h"
#include "ProxyLog.h"
#include "ProxyStats.h"

namespace zq::proxy {
namespace {

// Any code not listed here, TRANS_DATA_IS_TOO_BIG from RouteOversize among them, gets the too-big
// text.
const char* FailureText(LinkErrorCode error) {
    switch (error) {
        case DST_MOUDLE_UNREACHABLE: return "undeliverable, module not registered (reported, code 2)";
        case DST_PROXY_UNREACHABLE: return "undeliverable, no link to that proxy or device (reported, code 1)";
        case TRANS_DATA_BY_SOCKET_BLOCK: return "refused, the receiver is blocked (reported, code 5)";
        default: return "too big, dropped (reported, code 8)";
    }
}

// Any reason not listed here gets the too-big text.
const char* DropText(DropReason reason) {
    switch (reason) {
        case DROP_UNREGISTERED: return "dropped, sender not registered";
        case DROP_FORGED: return "dropped, sender field names another module";
        case DROP_NOT_PROXY_CMD: return "dropped, not a command of the proxy";
        case DROP_STALE: return "arrived over the fabric too late, dropped (its sender hears, code 1)";
        case DROP_OUT_OF_ORDER: return "arrived over the fabric again or out of order, dropped";
        default: return "dropped, too big";
    }
}

}  // namespace

// Every collaborator is held by reference and must outlive the router.
PacketRouter::PacketRouter(ModuleTable& modules, ProxyStats& stats, ProxyLog& log, const ProxyLimits& limits,
                           MonitorHub& monitors, OutputQueued outputQueued)
    : m_modules(modules),
      m_stats(stats),
      m_log(log),
      m_limits(limits),
      m_monitors(monitors),
      m_outputQueued(std::move(outputQueued)) {}

// Bytes are counted against the monitors' output or the general output, depending on isMonitor;
// the callback runs only while flushQueued is unset, so a connection is scheduled for a flush only
// once.
void PacketRouter::Queue(ClientConnection& to, std::span<const uint8_t> bytes) {
    to.Queue(bytes, m_now);
    m_stats.OutputOf(to.isMonitor) += bytes.size();
    if (!to.flushQueued) m_outputQueued(to);
}

bool PacketRouter::Refuses(const ClientConnection& to) const {
    if (to.blocked) return true;
    // Over the budget, the receivers that hold a lot take nothing more;
    // those that keep their queues short are served as ever.
    return m_stats.outputBytes > m_limits.outputBudget && to.PendingOutput() >= kOverBudgetAllowance;
}

// The blocked check comes first, so a blocked receiver never makes anyone wait: its reply is
// dropped and counted. Only a full queue that is not blocked yields Wait.
PacketRouter::Reply PacketRouter::QueueReply(ClientConnection& to, std::span<const uint8_t> bytes) {
    if (to.blocked) {
        ++m_stats.packetsDropped;
        return Reply::Dropped;
    }
    if (to.OutputFull()) return Reply::Wait;
    Queue(to, bytes);
    return Reply::Queued;
}

void PacketRouter::Note(uint64_t connection, const CmdHead& head, Outcome outcome, uint16_t code, const char* text) {
    m_log.Packet(connection, head, text);
    m_monitors.Publish(connection, head, outcome, code);
}

// Unregistered and forged drops are logged only on a connection's first such drop (post-increment
// from zero); proxy-command drops are logged every time. DROP_FORGED is reached only from a
// registered sender, so *from.module is set.
void PacketRouter::Drop(ClientConnection& from, const CmdHead& head, DropReason reason) {
    ++m_stats.packetsDropped;
    // Logged once per connection: a confused client must not flood the log.
    if (reason == DROP_UNREGISTERED && from.droppedUnregistered++ == 0) m_log.DroppedUnregistered(from.Id(), head);
    if (reason == DROP_FORGED && from.droppedForged++ == 0) m_log.DroppedForged(from.Id(), *from.module, head);
    if (reason == DROP_NOT_PROXY_CMD) m_log.DroppedProxyCommand(from.Id(), head);
    Note(from.Id(), head, Outcome::Dropped, reason, DropText(reason));
}

ClientConnection* PacketRouter::Route(ClientConnection& from, std::span<const uint8_t> packet) {
    // A packet held back is offered again later: count it once, when taken.
    ClientConnection* blocked = Dispatch(from, packet);
    if (blocked == nullptr) ++m_stats.packetsReceived;
    return blocked;
}

ClientConnection* PacketRouter::Dispatch(ClientConnection& from, std::span<const uint8_t> packet) {
    // Route is given whole packets, so the head is always present.
    const CmdHead head = CmdHead::Decode(packet.data());
    const std::span<const uint8_t> payload = packet.subspan(kCmdHeadSize);

    // Before registration, only CMD_MODULE_REG addressed to the proxy is accepted; everything else
    // is dropped.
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
    // To a proxy: this one's own address is local delivery, another goes
    // over the fabric; so does a packet to a control device.
    if (head.deviceAddress == kDeviceAddressProxy) {
        if (!m_address || head.proxyAddress != *m_address)
            return ToNode({fabric::NodeKind::Proxy, head.proxyAddress}, from, head, packet);
    } else if (head.proxyAddress == 0 && head.deviceAddress != kAddressNone) {
        return ToNode({fabric::NodeKind::Device, head.deviceAddress}, from, head, packet);
    } else if (head.proxyAddress != kAddressNone && head.proxyAddress != 0) {
        return Fail(from, head, packet, DST_PROXY_UNREACHABLE);
    }
    // Only a local destination reaches here, so the proxy answers its own commands itself.
    if (head.dstModule == MODULE_PROXY) return Answer(from, head, payload);

    if (m_fabric != nullptr) {
        // The library's own answers to a request that came from another host
        // go back there, whichever module holds the id here.
        const bool answer = head.command == CMD_MODULE_STATUS_R || head.command == CMD_UPDATE_CLIENT_INFO_R ||
                            head.command == CMD_SYNC_CONFIG_R;
        // An answer command with at least a 4-byte token may match a request that arrived over the
        // fabric; Take consumes that route, so it is used once.
        if (answer && payload.size() >= 4 && m_fabric->Tokens().Size() > 0)
            if (const auto remote = m_fabric->Tokens().Take(head.srcModule, head.dstModule, head.command,
                                                            RequestToken(payload)))
                return ToNode(remote->node, from, head, packet, remote->module);
    }
    // A registered local module comes before any remote session under the same id.
    ClientConnection* to = m_modules.Find(head.dstModule);
    if (to != nullptr) return Deliver(from, *to, head, packet);
    return ToRemote(from, head, packet);
}

// The session is looked up with the current time; without one, the sender gets code 2.
ClientConnection* PacketRouter::ToRemote(ClientConnection& from, const CmdHead& head, std::span<const uint8_t> packet) {
    // Not here: perhaps a remote module with a local id here.
    if (m_fabric != nullptr)
        if (const fabric::SessionTable::Session* session = m_fabric->Sessions().Use(head.dstModule, m_now))
            return ToNode(session->remote.node, from, head, packet, session->remote.module);
    return Fail(from, head, packet, DST_MOUDLE_UNREACHABLE);
}

ClientConnection* PacketRouter::Deliver(ClientConnection& from, ClientConnection& to, const CmdHead& head,
                                        std::span<const uint8_t> packet) {
    // A refused receiver makes the sender get code 5. The counters rise only when that report is
    // settled, not when the sender must wait, so a retried packet is counted once.
    if (Refuses(to)) {
        ClientConnection* wait = Fail(from, head, packet, TRANS_DATA_BY_SOCKET_BLOCK);
        if (wait == nullptr) {
            ++m_stats.refusedBlocked;
            ++to.refusedWhileBlocked;
        }
        return wait;
    }
    // The receiver is neither blocked nor over budget but its queue is full, so the sender is held
    // back until it drains.
    if (to.OutputFull()) return &to;
    Queue(to, packet);
    ++m_stats.packetsRouted;
    Note(from.Id(), head, Outcome::Delivered, 0, "delivered");
    return nullptr;
}

ClientConnection* PacketRouter::ToNode(const fabric::NodeId& node, ClientConnection& from, const CmdHead& head,
                                       std::span<const uint8_t> packet, std::optional<uint16_t> dst) {
    // Without a fabric, every remote destination is reported as code 1.
    if (m_fabric == nullptr) return Fail(from, head, packet, DST_PROXY_UNREACHABLE);
    // Another proxy answers its own commands only to its own modules.
    if (node.kind == fabric::NodeKind::Proxy && head.dstModule == MODULE_PROXY)
        return Fail(from, head, packet, DST_MOUDLE_UNREACHABLE);
    // A report for this packet may come later; the sender must be able to
    // take it, so a sender whose own queue is full waits here first.
    if (from.OutputFull() && !from.blocked) return &from;
    // A full channel falls out of the switch and is reported as code 5.
    switch (m_fabric->Channel().Send(node, packet, head, dst, m_now)) {
        case fabric::FabricChannel::Sent::Queued:
            ++m_stats.packetsForwarded;
            Note(from.Id(), head, Outcome::Forwarded, 0, "forwarded over the fabric");
            return nullptr;
        case fabric::FabricChannel::Sent::Unreachable:
            return Fail(from, head, packet, DST_PROXY_UNREACHABLE);
        case fabric::FabricChannel::Sent::Full:
            break;
    }
    return Fail(from, head, packet, TRANS_DATA_BY_SOCKET_BLOCK);
}

bool PacketRouter::IsRegistered(uint16_t id) const { return m_modules.Find(id) != nullptr; }

// Arrivals carry connection id 0 in the trace and monitor events, since no local connection sent
// them.
void PacketRouter::FromFabric(const fabric::NodeId& from, std::span<uint8_t> bytes) {
    if (m_fabric == nullptr) return;
    fabric::FabricChannel::Arrival arrival;
    // Starts as Accept, so the Dropped case logs only when Receive gave a different verdict.
    fabric::Verdict verdict = fabric::Verdict::Accept;
    switch (m_fabric->Channel().Receive(from, bytes, m_now, arrival, verdict)) {
        case fabric::FabricChannel::Received::Deliver:
            DeliverArrival(arrival);
            break;
        case fabric::FabricChannel::Received::Stale:
            ++m_stats.packetsDropped;
            Note(0, arrival.head, Outcome::Dropped, DROP_STALE, DropText(DROP_STALE));
            break;
        case fabric::FabricChannel::Received::Again:
            ++m_stats.packetsDropped;
            Note(0, arrival.head, Outcome::Dropped, DROP_OUT_OF_ORDER, DropText(DROP_OUT_OF_ORDER));
            break;
        case fabric::FabricChannel::Received::Dropped:
            ++m_stats.packetsDropped;
            // A message for an earlier run of either end is no one's fault.
            if (verdict != fabric::Verdict::Accept)
                m_log.FabricRefused("from " + fabric::NodeText(from), fabric::VerdictText(verdict));
            break;
        case fabric::FabricChannel::Received::Handled:
            break;
    }
}

// Commands that have an answer and carry a token keep the sender's own id when that id is taken
// here by something other than this remote's own session; the token then routes the answer back.
// Otherwise the session table gives or opens a local id, and a newly opened one is logged and
// published.
std::optional<uint16_t> PacketRouter::LocalIdOf(const fabric::FabricChannel::Arrival& arrival) {
    fabric::SessionTable& sessions = m_fabric->Sessions();
    const fabric::RemoteModule remote{arrival.from, arrival.head.srcModule};
    const auto registered = [this](uint16_t id) { return IsRegistered(id); };
    const std::span<const uint8_t> payload = arrival.packet.subspan(kCmdHeadSize);
    if (const uint32_t answer = fabric::TokenRoutes::AnswerTo(arrival.head.command); answer != 0 && payload.size() >= 4) {
        // Delivered under the sender's own id, which the receiving library
        // may answer by itself; if that id is someone else's here, the
        // answer finds its way back by the token.
        const fabric::SessionTable::Session* own = sessions.Find(remote.module);
        if (!sessions.OwnIdFree(remote, registered) && !(own != nullptr && own->remote == remote)) {
            m_fabric->Tokens().Note(arrival.head.dstModule, remote, answer, RequestToken(payload), m_now);
            return remote.module;
        }
    }
    bool opened = false;
    const std::optional<uint16_t> local = sessions.Local(remote, m_now, registered, opened);
    if (local && opened) {
        const fabric::SessionTable::Session* session = sessions.Find(*local);
        m_log.Line(LogLevel::Debug, "fabric: %s %u = module %u at %s", session->alias ? "alias" : "session", *local,
                   remote.module, fabric::NodeText(remote.node).c_str());
        NoteSession(*session, Outcome::SessionOpened);
    }
    return local;
}

// The receiver is checked before LocalIdOf, so a refused packet opens no session or alias. Each
// failure is sent back over the fabric through Undelivered.
void PacketRouter::DeliverArrival(fabric::FabricChannel::Arrival& arrival) {
    fabric::FabricChannel& channel = m_fabric->Channel();
    ClientConnection* to = m_modules.Find(arrival.head.dstModule);
    const auto fail = [&](LinkErrorCode code, const char* text) {
        channel.Undelivered(arrival, static_cast<uint16_t>(code), m_now);
        ++m_stats.failuresReported;
        Note(0, arrival.head, Outcome::Undeliverable, static_cast<uint16_t>(code), text);
    };
    if (to == nullptr) return fail(DST_MOUDLE_UNREACHABLE, "arrived over the fabric, no such module (reported, code 2)");
    // Nothing can be held back on the fabric's side: a receiver that does
    // not keep up is refused past its high water, as a blocked one is.
    if (Refuses(*to) || to->OutputFull()) {
        ++m_stats.refusedBlocked;
        ++to->refusedWhileBlocked;
        return fail(TRANS_DATA_BY_SOCKET_BLOCK, "arrived over the fabric, receiver blocked (reported, code 5)");
    }
    const std::optional<uint16_t> local = LocalIdOf(arrival);
    if (!local) {
        m_log.Line(LogLevel::Warning, "fabric: every alias is taken; a packet from module %u at %s is refused (code 5)",
                   arrival.head.srcModule, fabric::NodeText(arrival.from).c_str());
        return fail(TRANS_DATA_BY_SOCKET_BLOCK, "arrived over the fabric, no alias free (reported, code 5)");
    }
    // The sender's id is rewritten at offset 12 in the packet and in the head copy, so the
    // receiver answers the local id and the monitors see it too.
    if (*local != arrival.head.srcModule) {
        WriteU16(arrival.packet.data() + 12, *local);
        arrival.head.srcModule = *local;
    }
    Queue(*to, arrival.packet);
    ++m_stats.packetsArrived;
    Note(0, arrival.head, Outcome::Arrived, 0, "arrived over the fabric, delivered");
}

// Each report is turned into a transfer failure for the local module named as its sender;
// m_reports is cleared after each batch and reused.
void PacketRouter::FabricReports() {
    if (m_fabric == nullptr) return;
    m_fabric->Channel().TakeReports(m_reports);
    for (const fabric::Report& report : m_reports) {
        uint8_t raw[kCmdHeadSize];
        // Only the head is encoded; BuildTransferFailure receives these bytes as the failed
        // packet.
        report.head.Encode(raw);
        const auto code = static_cast<LinkErrorCode>(report.code);
        ClientConnection* sender = m_modules.Find(report.head.srcModule);
        // A report is small and its sender is waiting for it: it goes even
        // past the sender's high water, unless the sender is stuck.
        if (sender == nullptr || sender->blocked || sender->closing) {
            ++m_stats.packetsDropped;
            ++m_stats.reportsDropped;
            if (sender != nullptr) m_log.ReportDropped(sender->Id(), sender->module, m_stats.reportsDropped);
            Note(0, report.head, Outcome::Undeliverable, report.code, "not delivered over the fabric; its sender is gone");
            continue;
        }
        // Not checked against OutputFull: a report goes past the high water, as the comment above
        // explains.
        Queue(*sender, BuildTransferFailure(raw, report.head.srcModule, code));
        ++m_stats.failuresReported;
        Note(sender->Id(), report.head, Outcome::Undeliverable, report.code,
             code == DST_PROXY_UNREACHABLE ? "not delivered over the fabric (reported, code 1)"
                                           : FailureText(code));
    }
    m_reports.clear();
}

// Each ended session becomes one SessionClosed event for the monitors.
void PacketRouter::ExpireSessions() {
    if (m_fabric == nullptr) return;
    std::vector<fabric::SessionTable::Session> ended;
    m_fabric->Expire(m_now, ended);
    for (const auto& session : ended) NoteSession(session, Outcome::SessionClosed);
}

// Builds a head with no command that names the remote node and the two module ids: for a device,
// proxyAddress 0 and the device's address; for a proxy, its address and kDeviceAddressProxy. Code
// 1 marks an alias, 0 a session.
void PacketRouter::NoteSession(const fabric::SessionTable::Session& session, Outcome outcome) {
    if (m_monitors.Empty()) return;
    const bool device = session.remote.node.kind == fabric::NodeKind::Device;
    const CmdHead head = MakeCmdHead(device ? 0 : session.remote.node.address,
                                     device ? session.remote.node.address : kDeviceAddressProxy, session.local,
                                     session.remote.module, 0, 0, 0, 0);
    m_monitors.Publish(0, head, outcome, session.alias ? 1 : 0);
}

void PacketRouter::SendSessions(ClientConnection& monitor) {
    if (m_fabric == nullptr) return;
    // Builds the same head as NoteSession, but sends it to one monitor only.
    for (const auto& session : m_fabric->Sessions().List(0, SIZE_MAX)) {
        const bool device = session.remote.node.kind == fabric::NodeKind::Device;
        const CmdHead head = MakeCmdHead(device ? 0 : session.remote.node.address,
                                         device ? session.remote.node.address : kDeviceAddressProxy, session.local,
                                         session.remote.module, 0, 0, 0, 0);
        m_monitors.PublishTo(monitor, 0, head, Outcome::SessionOpened, session.alias ? 1 : 0);
    }
}

// An unregistered sender is dropped silently; a registered one gets code 8. The packet counts as
// received, and is logged as oversize, only once it is settled, not while the sender waits.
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
    // Echo is ignored and registration goes to Register. The five listed commands get replies; any
    // other command to the proxy is dropped.
    std::vector<uint8_t> reply;
    switch (head.command) {
        case CMD_ECHO:
            Note(from.Id(), head, Outcome::Answered, 0, "echo, ignored");
            return nullptr;
        case CMD_MODULE_REG:
            return Register(from, head, payload);
        case CMD_PROXY_CLIENT_INFO:
        case CMD_PROXY_LINK_INFO:
        case CMD_DEVICE_LINK_INFO:
        case CMD_MONITOR_SUBSCRIBE:
        case CMD_SESSIONS:
            break;
        default:
            Drop(from, head, DROP_NOT_PROXY_CMD);
            return nullptr;
    }
    // The wait comes before the counter, so a request that is retried is counted once.
    if (from.OutputFull() && !from.blocked) return &from;
    // Counted before the reply is built, so the records include this request.
    ++m_stats.packetsAnswered;
    if (head.command == CMD_PROXY_CLIENT_INFO) {
        reply = BuildProxyClientReply(head, payload, m_stats, m_modules, std::time(nullptr));
    } else if (head.command == CMD_PROXY_LINK_INFO) {
        reply = BuildProxyLinkReply(head, payload, m_stats, m_modules, m_fabric, m_now);
    } else if (head.command == CMD_DEVICE_LINK_INFO) {
        reply = BuildDeviceLinkReply(head, payload, m_stats, m_fabric, m_now);
    } else if (head.command == CMD_SESSIONS) {
        reply = BuildSessionsReply(head, payload, m_fabric, m_now);
    } else {
        // Reply payload: the request's token, then 0 when the subscription is taken or 1 when it
        // is refused.
        uint8_t answer[8];
        WriteU32(answer, RequestToken(payload));
        std::string who;
        const bool allowed = m_access != nullptr ? m_access->MayMonitor(from, who) : MayMonitorWith(nullptr, from, who);
        // An existing monitor that subscribes again is always given room.
        const bool room = from.isMonitor || m_monitors.Count() < m_limits.maxMonitors;
        WriteU32(answer + 4, allowed && room ? 0 : 1);
        if (allowed && room) {
            if (!from.isMonitor) {
                // Its output counts in the monitors' budget from now on.
                m_stats.outputBytes -= from.PendingOutput();
                m_stats.monitorBytes += from.PendingOutput();
            }
            m_monitors.Add(from);
            m_log.MonitorAdded(from.Id(), *from.module);
        } else {
            ++m_stats.monitorsRefused;
            m_log.MonitorRefused(from.Id(), *from.module, allowed ? "as many monitors as allowed watch already (--max-monitors)"
                                                                  : who + " may not monitor (see the access list's monitor line)");
        }
        reply = BuildProxyPacket(head.srcModule, head.sequence, CMD_MONITOR_SUBSCRIBE_R, answer);
    }
    // The reply is queued before SendSessions, so a new monitor gets its answer before the session
    // events.
    QueueReply(from, reply);
    if (head.command == CMD_MONITOR_SUBSCRIBE && from.isMonitor) SendSessions(from);
    Note(from.Id(), head, Outcome::Answered, 0, "answered");
    return nullptr;
}

// A refusal by the access list is reported to the client as REG_MODULE_IN_USE, the same result as
// an id already held in the table.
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
    // Checks run in order: already registered; a payload under 8 bytes, or one whose id at offset
    // 4 differs from srcModule; the proxy's id or a live alias; then the access list and the
    // table.
    if (from.OutputFull() && !from.blocked) return &from;
    const uint16_t module = head.srcModule;
    RegistrationResult result = REG_ACCEPTED;
    if (from.module)
        result = REG_ALREADY_REGISTERED;
    else if (payload.size() < 8 || ReadU16(payload.data() + 4) != module)
        result = REG_BAD_REQUEST;
    else if (module == MODULE_PROXY || (m_fabric != nullptr && m_fabric->Sessions().IsAlias(module)))
        result = REG_RESERVED_ID;
    else
        result = Admit(from, module);

    if (result == REG_ACCEPTED) {
        from.module = module;
        m_log.Registered(from.Id(), module);
        // A registered module wins over a remote one seen under its id.
        if (m_fabric != nullptr && m_fabric->Sessions().Find(module) != nullptr) {
            // Copied before Yield, which changes the table. Yield moves the remote module to a
            // free alias when one exists, and the monitors hear the close and the reopen.
            fabric::SessionTable::Session before = *m_fabric->Sessions().Find(module);
            NoteSession(before, Outcome::SessionClosed);
            const auto moved = m_fabric->Sessions().Yield(module, [this](uint16_t id) { return IsRegistered(id); });
            if (moved) NoteSession(*m_fabric->Sessions().Find(*moved), Outcome::SessionOpened);
            m_log.Line(LogLevel::Info, "fabric: module %u registered here; module %u at %s is seen as %s", module,
                       before.remote.module, fabric::NodeText(before.remote.node).c_str(),
                       moved ? ("alias " + std::to_string(*moved)).c_str() : "nothing (no alias free)");
        }
    } else {
        m_log.Refused(from.Id(), module, result);
    }
    ++m_stats.packetsAnswered;
    // The reply carries the connection id and the proxy's start time as 32-bit values.
    QueueReply(from, BuildRegistrationReply(head, payload, result, static_cast<uint32_t>(from.Id()),
                                            static_cast<uint32_t>(m_stats.startedAt)));
    Note(from.Id(), head, Outcome::Answered, result, result == REG_ACCEPTED ? "registered" : "registration refused");
    return nullptr;
}

ClientConnection* PacketRouter::Fail(ClientConnection& from, const CmdHead& head, std::span<const uint8_t> packet,
                                     LinkErrorCode error) {
    // An unregistered sender (from RouteOversize) is addressed by the srcModule of its own head.
    const std::vector<uint8_t> report = BuildTransferFailure(packet, from.module.value_or(head.srcModule), error);
    const Reply reply = QueueReply(from, report);
    // On Wait nothing is noted: the whole packet is offered again later and is recorded once it is
    // settled.
    if (reply == Reply::Wait) return &from;
    if (reply == Reply::Queued) ++m_stats.failuresReported;
    if (reply == Reply::Dropped) m_log.ReportDropped(from.Id(), from.module, ++m_stats.reportsDropped);
    Note(from.Id(), head, Outcome::Undeliverable, static_cast<uint16_t>(error), FailureText(error));
    return nullptr;
}

}  // namespace zq::proxy
