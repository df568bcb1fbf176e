#pragma once
#include <memory>
#include <string>
#include <vector>

#include "xml/XmlNodeType.h"

namespace zq {

// Base of every node of the tree. For elements and declarations the name is
// the tag name; for text, comment and CDATA nodes it is the whole content.
class XmlNode {
public:
    explicit XmlNode(std::string name) : m_name(std::move(name)) {}
    virtual ~XmlNode() = default;

    XmlNode(const XmlNode&) = delete;
    XmlNode& operator=(const XmlNode&) = delete;

    virtual XmlNodeType GetType() const = 0;

    const std::string& GetName() const { return m_name; }
    void SetName(std::string name) { m_name = std::move(name); }

private:
    std::string m_name;
};

// An ordered list of owned nodes: an element's children, a document's top level.
using XmlNodeList = std::vector<std::unique_ptr<XmlNode>>;

}  // namespace zq
