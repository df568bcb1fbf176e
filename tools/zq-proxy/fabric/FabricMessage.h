#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "fabric/FabricNode.h"
#include "fabric/FabricSubjects.h"
#include "link/CmdHead.h"

namespace zq::fabric {

// What a node does with a message that arrived on its inbox.
enum class Verdict {
    Accept,
    NotAPacket,    // not exactly one packet: short, wrong magic, length disagrees with the size
    TooBig,        // over the packet limit
    WrongOrigin,   // the subject does not name a sender that may send this packet here
    ToProxyItself  // for module 0 of a proxy: those never cross the fabric
};

const char* VerdictText(Verdict verdict);

// Checks a packet message that `me` received on `subject`. On Accept,
// `from` is the sender and `head` the packet's decoded header.
//
// A proxy takes from another proxy a packet addressed to it (proxyAddress
// = its address, deviceAddress 0xFFFFFFFE) or one with local addresses (a
// reply within a session, or a transfer-failure report); from a device, a
// packet whose addresses name that device (proxyAddress 0, deviceAddress
// the device). A device takes from a proxy a packet addressed to it
// (proxyAddress 0, deviceAddress its address) or with local addresses.
Verdict CheckPacket(const FabricSubjects& subjects, const NodeId& me, std::string_view subject,
                    std::span<const uint8_t> data, NodeId& from, CmdHead& head);

// Presence announcement, 12 bytes: u32 magic "ZQPR", u32 address, u8 kind,
// three zero bytes. What it names must be what its subject names.
constexpr uint32_t kPresenceMagic = 0x5250515A;
constexpr size_t kPresenceSize = 12;
void EncodePresence(const NodeId& me, uint8_t (&out)[kPresenceSize]);
std::optional<NodeId> CheckPresence(const FabricSubjects& subjects, std::string_view subject,
                                    std::span<const uint8_t> data);

}  // namespace zq::fabric
