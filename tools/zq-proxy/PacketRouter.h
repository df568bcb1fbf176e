#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "ClientConnection.h"
#include "ProxyPackets.h"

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

    // A packet message that arrived from the fabric.
    void FromFabric(std::string_view subject, std::span<const uint8_t> data);
    // A packet handed to the fabric could not be published: its sender hears.
    void FabricLost(const CmdHead& head);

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
                             std::span<const uint8_t> packet);
    void ReportBack(const fabric::NodeId& origin, const CmdHead& head, std::span<const uint8_t> packet,
                    LinkErrorCode error);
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
};

}  // namespace zq::proxy
