#pragma once
#include "xml/XmlNode.h"

namespace zq {

// Character data, entities already replaced by their characters. The content is the node's name.
class XmlText final : public XmlNode {
public:
    using XmlNode::XmlNode;
    XmlNodeType GetType() const override { return XML_NODE_TEXT; }
};

}  // namespace zq
