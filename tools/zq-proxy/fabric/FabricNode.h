#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "link/Address.h"

namespace zq::fabric {

// A node of the fabric: a proxy (one per host) or a control device, each
// known by its 32-bit address.
enum class NodeKind : uint8_t { Proxy = 1, Device = 2 };

struct NodeId {
    NodeKind kind = NodeKind::Proxy;
    uint32_t address = 0;

    friend bool operator==(const NodeId&, const NodeId&) = default;
    uint64_t Key() const { return (static_cast<uint64_t>(kind) << 32) | address; }
};

using zq::AddressText;
using zq::ParseAddress;
// "proxy 10.0.0.2", "device 0.0.0.7".
std::string NodeText(const NodeId& node);

// A run's epoch: random and never 0, so what was meant for an earlier run
// of a node is known as such.
uint32_t NewEpoch();

}  // namespace zq::fabric

template <>
struct std::hash<zq::fabric::NodeId> {
    size_t operator()(const zq::fabric::NodeId& n) const noexcept { return std::hash<uint64_t>()(n.Key()); }
};
