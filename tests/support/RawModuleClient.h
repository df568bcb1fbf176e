#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "link/CmdHead.h"

namespace zq::test {

// One packet as received: the decoded header and the payload bytes.
struct RawPacket {
    CmdHead head;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> bytes;  // the whole packet as it came off the wire
};

// A module as the proxy sees it, without the library: a TCP connection to
// 127.0.0.1 that registers a module id and sends and receives whole packets.
// Every wait has a time-out, so a test never hangs on a silent peer.
class RawModuleClient {
public:
    using Ms = std::chrono::milliseconds;
    static constexpr Ms kDefaultTimeout{5000};

    RawModuleClient() = default;
    ~RawModuleClient();
    RawModuleClient(const RawModuleClient&) = delete;
    RawModuleClient& operator=(const RawModuleClient&) = delete;

    bool Connect(uint16_t port, Ms timeout = kDefaultTimeout);
    bool Connected() const { return m_fd >= 0; }
    // The peer closed the connection (a Receive saw its end).
    bool PeerClosed() const { return m_peerClosed; }
    void Close();
    int Fd() const { return m_fd; }

    // Sends the registration request a module sends (token, id, 0) and waits
    // for the reply. Returns the reply, or nothing if none came in time.
    std::optional<RawPacket> Register(uint16_t module, uint32_t token = 1, Ms timeout = kDefaultTimeout);
    // Registers and tells whether the proxy accepted (result word 0).
    bool RegisterAs(uint16_t module, Ms timeout = kDefaultTimeout);
    uint16_t Module() const { return m_module; }

    // A header as a module builds it to a local module: local addresses,
    // this client's id as source, a fresh sequence number.
    CmdHead Head(uint16_t dstModule, uint32_t command, uint32_t length = 0);
    // Header and payload as one byte string; `length` is set from the payload.
    static std::vector<uint8_t> Build(CmdHead head, std::span<const uint8_t> payload);

    bool Send(const CmdHead& head, std::span<const uint8_t> payload = {}, Ms timeout = kDefaultTimeout);
    bool SendRaw(std::span<const uint8_t> bytes, Ms timeout = kDefaultTimeout);

    // The next whole packet, or nothing on time-out or a closed connection.
    std::optional<RawPacket> Receive(Ms timeout = kDefaultTimeout);
    // The next packet with `command`; packets before it are skipped.
    std::optional<RawPacket> ReceiveCommand(uint32_t command, Ms timeout = kDefaultTimeout);
    // True once the peer has closed the connection (everything before the
    // close is read and dropped).
    bool WaitClosed(Ms timeout = kDefaultTimeout);

private:
    enum class Fill { Data, Closed, Timeout };
    Fill FillInput(std::chrono::steady_clock::time_point deadline);

    int m_fd = -1;
    uint16_t m_module = 0;
    uint32_t m_sequence = 1;
    std::vector<uint8_t> m_in;
    size_t m_inHead = 0;  // bytes of m_in already taken
    bool m_peerClosed = false;
};

}  // namespace zq::test
