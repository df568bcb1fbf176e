#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "ProxyPackets.h"

namespace zq::proxy {

class ClientConnection;

// The connections that asked for a copy of every packet the proxy handles.
// A monitor that does not keep up loses copies, counted in each event it
// does get; so are copies past the monitors' own budget. Routing never waits
// for a monitor, and a copy costs one event built for all of them.
class MonitorHub {
public:
    using QueueFn = std::function<void(ClientConnection&, std::span<const uint8_t>)>;
    using RoomFn = std::function<bool()>;
    using DroppedFn = std::function<void()>;
    // `room`: whether the monitors' budget takes another copy; `dropped` is
    // told of every copy not sent.
    MonitorHub(QueueFn queue, RoomFn room, DroppedFn dropped)
        : m_queue(std::move(queue)), m_room(std::move(room)), m_dropped(std::move(dropped)) {}

    void Add(ClientConnection& monitor);
    void Remove(const ClientConnection& monitor);
    bool Empty() const { return m_monitors.empty(); }
    size_t Count() const { return m_monitors.size(); }

    void Publish(uint64_t fromConnection, const CmdHead& head, Outcome outcome, uint16_t code);
    // The same event for one monitor only.
    void PublishTo(const ClientConnection& monitor, uint64_t fromConnection, const CmdHead& head, Outcome outcome,
                   uint16_t code);

private:
    struct Monitor {
        ClientConnection* conn;
        uint32_t dropped;
    };
    // One whole event packet; each monitor's copy differs in its dstModule
    // and its drop count only.
    static constexpr size_t kEventPacketSize = kCmdHeadSize + kMonitorEventSize;
    void Send(Monitor& m, uint8_t (&packet)[kEventPacketSize]);
    QueueFn m_queue;
    RoomFn m_room;
    DroppedFn m_dropped;
    std::vector<Monitor> m_monitors;
};

}  // namespace zq::proxy
