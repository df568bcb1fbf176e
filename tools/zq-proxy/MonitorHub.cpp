/*
 * Copies the head and outcome of each handled packet to every monitor connection. Publish builds
 * one event packet on the stack, then Send stamps the monitor's module id and drop count into it
 * and passes it to the injected queue callback, so one buffer serves all monitors. A copy is
 * dropped, never held, when the monitor is closing, unregistered, blocked, already holds its
 * backlog, or the room callback says the monitors' budget is spent.
 */
#include "MonitorHub.h"

#include <algorithm>
#include <iterator>
#include <chrono>

#include "ClientConnection.h"

namespace zq::proxy {
namespace {

// Copies a monitor may have waiting before further ones are dropped.
constexpr size_t kMonitorBacklog = 256 * 1024;

// Writes the low 32 bits first, then the high 32, in the byte order WriteU32 uses.
void WriteU64(uint8_t* p, uint64_t v) {
    WriteU32(p, static_cast<uint32_t>(v));
    WriteU32(p + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace

void MonitorHub::Add(ClientConnection& monitor) {
    // The flag keeps a connection listed once, so PublishTo finds at most one entry for it.
    if (monitor.isMonitor) return;
    monitor.isMonitor = true;
    m_monitors.push_back({&monitor, 0});
}

void MonitorHub::Remove(const ClientConnection& monitor) {
    std::erase_if(m_monitors, [&](const Monitor& m) { return m.conn == &monitor; });
}

namespace {

void BuildEvent(uint64_t fromConnection, const CmdHead& head, Outcome outcome, uint16_t code, uint8_t* packet) {
    MakeCmdHead(kAddressNone, kAddressNone, MODULE_PROXY, 0, 0, 0, CMD_MONITOR_EVENT, kMonitorEventSize).Encode(packet);
    uint8_t* event = packet + kCmdHeadSize;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Zeroed first, so any byte not written here is zero; the drop count at 36 is written by Send
    // for each monitor.
    std::fill(event, event + kMonitorEventSize, 0);
    // Wall-clock microseconds since the epoch.
    WriteU64(event, static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
    WriteU16(event + 8, head.srcModule);
    WriteU16(event + 10, head.dstModule);
    WriteU32(event + 12, head.command);
    WriteU32(event + 16, head.length);
    WriteU32(event + 20, head.proxyAddress);
    WriteU32(event + 24, head.deviceAddress);
    WriteU32(event + 28, head.sequence);
    WriteU16(event + 32, static_cast<uint16_t>(outcome));
    WriteU16(event + 34, code);
    WriteU64(event + 40, fromConnection);
}

}  // namespace

void MonitorHub::Send(Monitor& m, uint8_t (&packet)[kEventPacketSize]) {
    ClientConnection& conn = *m.conn;
    // Each condition loses only this monitor's copy; the loop in Publish still tries the next
    // monitor.
    if (conn.closing || !conn.module || conn.blocked || conn.PendingOutput() >= kMonitorBacklog || !m_room()) {
        ++m.dropped;
        m_dropped();
        return;
    }
    // Both per-monitor fields are rewritten for every monitor, so nothing from the previous copy
    // carries over. The drop count is never reset, so it holds the total lost since Add.
    WriteU16(packet + 14, *conn.module);
    WriteU32(packet + kCmdHeadSize + 36, m.dropped);
    m_queue(conn, packet);
}

void MonitorHub::Publish(uint64_t fromConnection, const CmdHead& head, Outcome outcome, uint16_t code) {
    // With nobody watching, the clock is not read and no event is built.
    if (m_monitors.empty()) return;
    uint8_t packet[kEventPacketSize];
    BuildEvent(fromConnection, head, outcome, code, packet);
    for (Monitor& m : m_monitors) Send(m, packet);
}

void MonitorHub::PublishTo(const ClientConnection& monitor, uint64_t fromConnection, const CmdHead& head,
                           Outcome outcome, uint16_t code) {
    for (Monitor& m : m_monitors) {
        if (m.conn != &monitor) continue;
        uint8_t packet[kEventPacketSize];
        BuildEvent(fromConnection, head, outcome, code, packet);
        Send(m, packet);
    }
}

}  // namespace zq::proxy
