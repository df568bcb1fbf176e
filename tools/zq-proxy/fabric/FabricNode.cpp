/*
 * Gives nodes their log text and draws each run's epoch from std::random_device, drawing again
 * whenever it gets 0.
 */
#include "fabric/FabricNode.h"

#include <random>

namespace zq::fabric {

std::string NodeText(const NodeId& node) {
    return (node.kind == NodeKind::Proxy ? "proxy " : "device ") + AddressText(node.address);
}

uint32_t NewEpoch() {
    std::random_device random;
    uint32_t epoch = 0;
    while (epoch == 0) epoch = random();
    return epoch;
}

}  // namespace zq::fabric
