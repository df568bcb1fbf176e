#pragma once
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "fabric/FabricChannel.h"
#include "fabric/FabricLink.h"

namespace zq::device {

// A control device on the fabric, as the simulator plays it: it prints
// every packet that reaches it, and answers those it is told to. What it
// gets is acknowledged, and its answers are settled, as between proxies:
// an answer the fabric could not deliver is said on stderr.
class DeviceNode {
public:
    struct Behaviour {
        bool echo = false;                                    // answer every packet with itself
        std::map<uint32_t, std::vector<uint8_t>> replies;     // command -> payload of the answer
    };

    DeviceNode(fabric::FabricLink& link, Behaviour behaviour)
        : m_link(link), m_channel(link, link.Me(), link.Epoch(), link.Settings().deadline), m_behaviour(std::move(behaviour)) {}

    // Handles what the link has brought; lines go to stdout (packets) and
    // stderr (the link's events).
    void Drain();
    // Acknowledgements, probes and deadlines; call when TickDue says.
    void Tick();
    // Milliseconds until Tick has something to do.
    int TickDueMs() const;

    uint64_t Received() const { return m_received; }
    uint64_t Answered() const { return m_answered; }
    uint64_t Undelivered() const { return m_undelivered; }

private:
    void OnPacket(const fabric::NodeId& from, const CmdHead& head, std::span<const uint8_t> packet);
    void SayReports();

    fabric::FabricLink& m_link;
    fabric::FabricChannel m_channel;
    Behaviour m_behaviour;
    fabric::FabricLink::InboundBatch m_inbound;
    std::vector<fabric::FabricLink::Event> m_events;
    std::vector<fabric::Report> m_reports;
    uint64_t m_undelivered = 0;
    uint64_t m_received = 0;
    uint64_t m_answered = 0;
    uint64_t m_refused = 0;
};

// "CMD=HEX": a command (decimal or 0x hex) and the payload of its answer.
bool ParseReply(const std::string& text, uint32_t& command, std::vector<uint8_t>& payload);

}  // namespace zq::device
