#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "fabric/FabricNode.h"
#include "fabric/FabricSubjects.h"
#include "link/CmdHead.h"

namespace zq::fabric {

// Every message between two nodes starts with its kind; all fields are
// little-endian. A node's epoch is a random nonzero number drawn at start:
// a message names the epochs of both ends, so what was meant for an earlier
// run of either is known as such.
//
// Data, 28 bytes and then one packet (header and payload):
//   0  u8   kind 1            1  u8  flags: 1 the ack field holds an acknowledgement
//   2  u16  0
//   4  u32  sender's epoch    8  u32 receiver's epoch, as the sender knows it
//   12 u32  sequence number, one count per (sender, receiver) pair
//   16 u32  send time, ms on the sender's clock (low 32 bits)
//   20 u32  floor: the sender has settled every sequence number up to it
//   24 u32  ack: every packet up to it from the receiver to the sender
//           was delivered (or settled earlier), as in an Ack without failures
//
// Ack, 16 bytes and n failure ranges of 8 bytes:
//   0  u8   kind 2            1  u8  0            2  u16 n
//   4  u32  acknowledging node's epoch
//   8  u32  the data sender's epoch
//   12 u32  cumulative: every packet up to it is settled; those among them
//           above the sender's floor that were not delivered are listed
//   16      n × {u32 first sequence, u16 count, u16 code}, ascending
//
// Probe, 16 bytes: the sender asks for the receiver's acknowledgement again.
//   0  u8   kind 3            1  u8  0            2  u16 0
//   4  u32  sender's epoch    8  u32 receiver's epoch    12 u32 floor
enum class MessageKind : uint8_t { Data = 1, Ack = 2, Probe = 3 };

constexpr size_t kDataHeaderSize = 28;
constexpr size_t kAckHeaderSize = 16;
constexpr size_t kFailureRangeSize = 8;
constexpr size_t kProbeSize = 16;
// Failure ranges one Ack may carry, so it stays a small message.
constexpr size_t kMaxFailureRanges = 1000;
constexpr uint8_t kDataHasAck = 1;

struct DataHeader {
    uint32_t fromEpoch = 0;
    uint32_t toEpoch = 0;
    uint32_t seq = 0;
    uint32_t sentMs = 0;
    uint32_t floor = 0;
    std::optional<uint32_t> ack;

    void Encode(uint8_t (&out)[kDataHeaderSize]) const;
};

struct FailureRange {
    uint32_t first = 0;
    uint16_t count = 0;
    uint16_t code = 0;
    friend bool operator==(const FailureRange&, const FailureRange&) = default;
};

struct AckMessage {
    uint32_t fromEpoch = 0;
    uint32_t toEpoch = 0;
    uint32_t cumulative = 0;
    std::vector<FailureRange> failures;

    std::vector<uint8_t> Encode() const;
};

struct ProbeMessage {
    uint32_t fromEpoch = 0;
    uint32_t toEpoch = 0;
    uint32_t floor = 0;

    void Encode(uint8_t (&out)[kProbeSize]) const;
};

// What a node does with a message that arrived on its inbox.
enum class Verdict {
    Accept,
    NotAMessage,   // too short, an unknown kind, fields that cannot be
    NotAPacket,    // data that is not exactly one packet: wrong magic, length disagrees
    TooBig,        // over the packet limit
    WrongOrigin,   // the sender may not send this packet here
    ToProxyItself, // for module 0 of a proxy: those never cross the fabric
    FromModuleZero // only a host's own proxy speaks as module 0
};

const char* VerdictText(Verdict verdict);

// A message from `from` to `me`, taken apart. For data, `packet` is the
// packet and `head` its decoded header.
struct Message {
    MessageKind kind = MessageKind::Data;
    DataHeader data;
    CmdHead head;
    std::span<const uint8_t> packet;
    AckMessage ack;
    ProbeMessage probe;
};

// Checks a message that `me` received from `from` (named by its subject).
//
// A proxy takes from another proxy a packet addressed to it (proxyAddress
// = its address, deviceAddress 0xFFFFFFFE) or one with local addresses (a
// reply within a session); from a device, a packet whose addresses name
// that device (proxyAddress 0, deviceAddress the device). A device takes
// from a proxy a packet addressed to it (proxyAddress 0, deviceAddress its
// address) or with local addresses. No packet from module 0 crosses.
Verdict CheckMessage(const NodeId& me, const NodeId& from, std::span<const uint8_t> bytes, Message& out);

// Presence announcement, 24 bytes; what it names must be what its subject
// names:
//   0  u32  magic "ZQPR"      4  u32 address      8  u8 kind
//   9  u8   version 2         10 u16 0
//   12 u32  epoch             16 u32 the sender's clock, ms (low 32 bits)
//   20 u32  its fabric deadline, ms
constexpr uint32_t kPresenceMagic = 0x5250515A;
constexpr uint8_t kPresenceVersion = 2;
constexpr size_t kPresenceSize = 24;

struct Presence {
    NodeId node;
    uint32_t epoch = 0;
    uint32_t clockMs = 0;
    uint32_t deadlineMs = 0;
};

void EncodePresence(const Presence& presence, uint8_t (&out)[kPresenceSize]);
// `named`: the node its subject names.
std::optional<Presence> CheckPresence(const NodeId& named, std::span<const uint8_t> data);

}  // namespace zq::fabric
