#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "link/CmdHead.h"

namespace zq::test {

// A received packet with the time it arrived.
struct Packet {
    CmdHead head;
    std::vector<uint8_t> payload;
    std::chrono::steady_clock::time_point at;
};

// What the proxy answers to a registration request.
enum class RegReply { Accept, Refuse, Short, None };

// A stand-in for the local proxy: a TCP server on an ephemeral loopback port
// that records every packet a module sends and sends what a test scripts.
// One client at a time; a new connection replaces the old one.
class ScriptedProxy {
public:
    ScriptedProxy();
    ~ScriptedProxy();

    uint16_t Port() const { return m_port; }

    void SetRegReply(RegReply reply) { m_regReply = reply; }
    // Called on the proxy's thread for every packet after registration, so a
    // test can answer requests while the caller blocks.
    void SetResponder(std::function<void(ScriptedProxy&, const Packet&)> responder) {
        std::lock_guard<std::mutex> guard(m_responderLock);
        m_responder = std::move(responder);
    }
    // While paused nothing is read from the client, so its sends back up.
    void PauseReading(bool paused) { m_paused = paused; }

    // Sends raw bytes or a packet to the connected client; false if none.
    bool SendBytes(const std::vector<uint8_t>& bytes);
    bool SendPacket(const CmdHead& head, const std::vector<uint8_t>& payload = {});
    // A packet from the proxy itself (srcModule 0) to the client's module.
    bool SendFromProxy(uint32_t command, const std::vector<uint8_t>& payload);
    void CloseClient();

    // Waits until `pred` holds for the packets received so far.
    bool WaitFor(const std::function<bool(const std::vector<Packet>&)>& pred, std::chrono::milliseconds timeout);
    bool WaitForCommand(uint32_t command, std::chrono::milliseconds timeout, size_t count = 1);
    std::vector<Packet> Packets();
    std::vector<Packet> PacketsWith(uint32_t command);
    void ClearPackets();

    int Connections() const { return m_connections; }
    int Disconnections() const { return m_disconnections; }
    bool WaitForDisconnections(int n, std::chrono::milliseconds timeout);
    bool WaitForConnections(int n, std::chrono::milliseconds timeout);
    // Bytes received in all, also of packets not yet whole.
    uint64_t BytesReceived() const { return m_bytes; }
    uint16_t ClientModule() const { return m_clientModule; }

private:
    void Loop();
    void OnBytes(const uint8_t* data, size_t n);
    void DropClient();
    void Notify();

    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_closeRequested{false};
    std::atomic<RegReply> m_regReply{RegReply::Accept};
    std::atomic<int> m_connections{0};
    std::atomic<int> m_disconnections{0};
    std::atomic<uint64_t> m_bytes{0};
    std::atomic<uint16_t> m_clientModule{0};

    std::mutex m_clientLock;  // guards m_client for senders
    int m_client = -1;
    std::vector<uint8_t> m_pending;  // loop thread only

    std::mutex m_responderLock;
    std::function<void(ScriptedProxy&, const Packet&)> m_responder;

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Packet> m_packets;
    std::thread m_thread;
};

}  // namespace zq::test
