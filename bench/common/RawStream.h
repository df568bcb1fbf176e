#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/CmdHead.h"
#include "support/RawModuleClient.h"

namespace zq::bench {

// A module without the library, written as a careful client would write it:
// packets are gathered and sent with one call per batch, and every read
// takes whatever the socket holds and cuts all whole packets out of it.
class RawStream {
public:
    static constexpr size_t kReadChunk = 256 * 1024;

    // Connects, registers `module` and leaves the socket blocking or not.
    bool Open(uint16_t port, uint16_t module, bool blocking);
    int Fd() const { return m_client.Fd(); }
    uint16_t Module() const { return m_client.Module(); }

    // Adds one packet to the outgoing batch: to a local module, or with
    // other addresses (a module behind another proxy: that proxy's address
    // and kDeviceAddressProxy).
    void Append(uint16_t dstModule, uint32_t command, const uint8_t* payload, uint32_t length,
                uint32_t proxyAddress = kAddressNone, uint32_t deviceAddress = kAddressNone);
    size_t Pending() const { return m_out.size() - m_outHead; }
    // Sends what is batched. Blocking: all of it, false on a failure.
    // Non-blocking: as much as the socket takes now.
    bool Flush();

    // One read (it waits when the socket is blocking); calls
    // onPacket(const uint8_t* packet, uint32_t size) for each whole packet.
    // False when the peer closed or the read failed.
    template <typename OnPacket>
    bool Receive(OnPacket&& onPacket);

private:
    bool ReadSome();

    test::RawModuleClient m_client;
    bool m_blocking = true;
    uint32_t m_sequence = 1;
    std::vector<uint8_t> m_out;
    size_t m_outHead = 0;
    std::vector<uint8_t> m_in = std::vector<uint8_t>(kReadChunk * 2);
    size_t m_inHead = 0;
    size_t m_inTail = 0;
};

template <typename OnPacket>
bool RawStream::Receive(OnPacket&& onPacket) {
    if (!ReadSome()) return false;
    while (m_inTail - m_inHead >= kCmdHeadSize) {
        const uint8_t* p = m_in.data() + m_inHead;
        const size_t total = kCmdHeadSize + ReadU32(p + 32);
        if (m_inTail - m_inHead < total) break;
        onPacket(p, static_cast<uint32_t>(total));
        m_inHead += total;
    }
    return true;
}

}  // namespace zq::bench
