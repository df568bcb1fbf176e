#include "fabric/FabricNode.h"

namespace zq::fabric {

std::string NodeText(const NodeId& node) {
    return (node.kind == NodeKind::Proxy ? "proxy " : "device ") + AddressText(node.address);
}

}  // namespace zq::fabric
