#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "ClientConnection.h"
#include "ProxyPackets.h"

#include "fabric/FabricChannel.h"
#include "fabric/SessionTable.h"

namespace zq::fabric {
class FabricState;
struct NodeId;
}  // namespace zq::fabric

namespace zq::proxy {

class AccessControl;
class ModuleTable;
class MonitorHub;
class ProxyLog;
struct ProxyLimits;
struct ProxyStats;

// What the proxy does with one whole packet: registration, its own
// commands, delivery by dstModule, and transfer-failure reports. It only
// queues output; the server sends it.
//
// A packet whose destination (or, for an answer or a report, whose sender)
// already has a full output queue is not taken: the router names that
// connection and the server holds the sender back until it drains. Nothing
// is lost while receivers keep up. A receiver that stays full past the
// grace time is blocked: packets for it are refused with code 5 at once,
// so its senders go on with everyone else.
class PacketRouter {
public:
    using OutputQueued = std::function<void(ClientConnection&)>;
    PacketRouter(ModuleTable& modules, ProxyStats& stats, ProxyLog& log, const ProxyLimits& limits,
                 MonitorHub& monitors, OutputQueued outputQueued);

    // Who may register which id; none: everyone may register any id.
    void SetAccessControl(const AccessControl* access) { m_access = access; }
    // The time of the current round, for the output's time-keeping.
    void SetNow(Clock::time_point now) { m_now = now; }
    // This proxy's address, and its link to other hosts and devices; without
    // them, packets for other proxies and devices are reported undeliverable.
    void SetAddress(std::optional<uint32_t> address) { m_address = address; }
    void SetFabric(fabric::FabricState* fabric) { m_fabric = fabric; }

    // A message that arrived from the fabric, from `from` (as its subject
    // says); a packet in it may be changed on its way to its module.
    void FromFabric(const fabric::NodeId& from, std::span<uint8_t> bytes);
    // Reports the fabric made for local senders: each gets its 43982.
    void FabricReports();
    // Sessions ended and token routes forgotten after their idle time.
    void ExpireSessions();

    // Handles `packet` (whole, at most the protocol's limit) from `from`.
    // Returns nullptr when it is done with, or the connection whose output
    // must drain before it can be.
    ClientConnection* Route(ClientConnection& from, std::span<const uint8_t> packet);
    // A packet over the protocol's limit: dropped, and reported to a
    // registered sender.
    ClientConnection* RouteOversize(ClientConnection& from, std::span<const uint8_t> packet);

private:
    ClientConnection* Dispatch(ClientConnection& from, std::span<const uint8_t> packet);
    ClientConnection* Deliver(ClientConnection& from, ClientConnection& to, const CmdHead& head,
                              std::span<const uint8_t> packet);
    ClientConnection* ToNode(const fabric::NodeId& node, ClientConnection& from, const CmdHead& head,
                             std::span<const uint8_t> packet, std::optional<uint16_t> dst = std::nullopt);
    // A local packet to a module that is not here: perhaps an answer that a
    // token routes, or a remote module with a local id here.
    ClientConnection* ToRemote(ClientConnection& from, const CmdHead& head, std::span<const uint8_t> packet);
    // An arrival the channel let through: to its module, or back as a failure.
    void DeliverArrival(fabric::FabricChannel::Arrival& arrival);
    // The id a remote sender is seen under here; nothing when none is free.
    std::optional<uint16_t> LocalIdOf(const fabric::FabricChannel::Arrival& arrival);
    void NoteSession(const fabric::SessionTable::Session& session, Outcome outcome);
    // A new monitor hears of every live session first.
    void SendSessions(ClientConnection& monitor);
    bool IsRegistered(uint16_t id) const;
    ClientConnection* Answer(ClientConnection& from, const CmdHead& head, std::span<const uint8_t> payload);
    ClientConnection* Register(ClientConnection& from, const CmdHead& head, std::span<const uint8_t> payload);
    RegistrationResult Admit(ClientConnection& from, uint16_t module);
    ClientConnection* Fail(ClientConnection& from, const CmdHead& head, std::span<const uint8_t> packet,
                           LinkErrorCode error);
    // Output the proxy itself makes for `to` (answers, reports): queued,
    // dropped because `to` is blocked, or to wait until `to` drains.
    enum class Reply { Queued, Dropped, Wait };
    Reply QueueReply(ClientConnection& to, std::span<const uint8_t> bytes);
    void Queue(ClientConnection& to, std::span<const uint8_t> bytes);
    bool Refuses(const ClientConnection& to) const;
    void Drop(ClientConnection& from, const CmdHead& head, DropReason reason);
    // What became of a packet: the trace line and the monitors' copy.
    void Note(uint64_t connection, const CmdHead& head, Outcome outcome, uint16_t code, const char* text);

    ModuleTable& m_modules;
    ProxyStats& m_stats;
    ProxyLog& m_log;
    const ProxyLimits& m_limits;
    MonitorHub& m_monitors;
    OutputQueued m_outputQueued;
    const AccessControl* m_access = nullptr;
    std::optional<uint32_t> m_address;
    fabric::FabricState* m_fabric = nullptr;
    Clock::time_point m_now = Clock::now();
    std::vector<fabric::Report> m_reports;  // reused for each batch
};

}  // namespace zq::proxy
