#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "fabric/FabricNode.h"

namespace zq::fabric {

// What the reliable channel needs of the wire: hand a message to a node
// (perhaps gathered until Flush), and say whether this node is on the fabric
// at all. The NATS link is one;
// tests put a network of their own making behind it.
class FabricTransport {
public:
    enum class Sent { Queued, Down, Full };

    virtual ~FabricTransport() = default;
    // One message for `to`: `head` then `body`, with the packet's dstModule
    // (at `body`'s offset 14) set to `dst` when given. Down: not on the
    // fabric now; Full: behind by more than may wait.
    virtual Sent Send(const NodeId& to, std::span<const uint8_t> head, std::span<const uint8_t> body = {},
                      std::optional<uint16_t> dst = std::nullopt) = 0;
    virtual bool Up() const = 0;
    // Sends what Send took, if it only gathered it.
    virtual void Flush() {}
};

}  // namespace zq::fabric
