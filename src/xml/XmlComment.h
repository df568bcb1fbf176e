#pragma once
#include "xml/XmlNode.h"

namespace zq {

// What stood between "<!--" and "-->". The content is the node's name.
class XmlComment final : public XmlNode {
public:
    using XmlNode::XmlNode;
    XmlNodeType GetType() const override { return XML_NODE_COMMENT; }
};

}  // namespace zq
