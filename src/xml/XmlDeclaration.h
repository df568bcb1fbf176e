#pragma once
#include "xml/XmlTagNode.h"

namespace zq {

// "<?name attributes?>" at the head of a document.
class XmlDeclaration final : public XmlTagNode {
public:
    using XmlTagNode::XmlTagNode;
    XmlNodeType GetType() const override { return XML_NODE_DECLARATION; }
};

}  // namespace zq
