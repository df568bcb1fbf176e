#pragma once
#include <cstdint>
#include <functional>
#include <span>

#include "ProxyPackets.h"

namespace zq::proxy {

class ClientConnection;
class ModuleTable;
class ProxyLog;
struct ProxyStats;

// What the proxy does with one whole packet: registration, its own
// commands, delivery by dstModule, and transfer-failure reports. It only
// queues output; the server sends it.
//
// A packet whose destination (or, for an answer or a report, whose sender)
// already has a full output queue is not taken: the router names that
// connection and the server holds the sender back until it drains. Nothing
// is lost while receivers keep up on average.
class PacketRouter {
public:
    using OutputQueued = std::function<void(ClientConnection&)>;
    PacketRouter(ModuleTable& modules, ProxyStats& stats, ProxyLog& log, OutputQueued outputQueued);

    // Handles `packet` (whole, at most the protocol's limit) from `from`.
    // Returns nullptr when it is done with, or the connection whose output
    // must drain before it can be.
    ClientConnection* Route(ClientConnection& from, std::span<const uint8_t> packet);
    // A packet over the protocol's limit: dropped, and reported to a
    // registered sender.
    ClientConnection* RouteOversize(ClientConnection& from, std::span<const uint8_t> packet);

private:
    ClientConnection* Dispatch(ClientConnection& from, std::span<const uint8_t> packet);
    ClientConnection* Answer(ClientConnection& from, const CmdHead& head, std::span<const uint8_t> payload);
    ClientConnection* Register(ClientConnection& from, const CmdHead& head, std::span<const uint8_t> payload);
    ClientConnection* Fail(ClientConnection& from, const CmdHead& head, std::span<const uint8_t> packet,
                           LinkErrorCode error);
    void Queue(ClientConnection& to, std::span<const uint8_t> bytes);
    void DropUnregistered(ClientConnection& from, const CmdHead& head);

    ModuleTable& m_modules;
    ProxyStats& m_stats;
    ProxyLog& m_log;
    OutputQueued m_outputQueued;
};

}  // namespace zq::proxy
