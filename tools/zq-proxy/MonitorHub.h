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
// does get; routing never waits for a monitor.
class MonitorHub {
public:
    using QueueFn = std::function<void(ClientConnection&, std::span<const uint8_t>)>;
    explicit MonitorHub(QueueFn queue) : m_queue(std::move(queue)) {}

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
    void Send(Monitor& m, uint8_t (&event)[kMonitorEventSize]);
    QueueFn m_queue;
    std::vector<Monitor> m_monitors;
};

}  // namespace zq::proxy
