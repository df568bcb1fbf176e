#pragma once
#include <cstdint>
#include <functional>
#include <span>

#include "ClientConnection.h"
#include "ProxyPackets.h"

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
    void Note(const ClientConnection& from, const CmdHead& head, Outcome outcome, uint16_t code, const char* text);

    ModuleTable& m_modules;
    ProxyStats& m_stats;
    ProxyLog& m_log;
    const ProxyLimits& m_limits;
    MonitorHub& m_monitors;
    OutputQueued m_outputQueued;
    const AccessControl* m_access = nullptr;
    Clock::time_point m_now = Clock::now();
};

}  // namespace zq::proxy
