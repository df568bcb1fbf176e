#pragma once
#include "xml/XmlNode.h"

namespace zq {

// What stood between "<![CDATA[" and "]]>". The content is the node's name.
class XmlCData final : public XmlNode {
public:
    using XmlNode::XmlNode;
    XmlNodeType GetType() const override { return XML_NODE_CDATA; }
};

}  // namespace zq
