#pragma once
#include <string>
#include <string_view>
#include <memory_resource>
#include <utility>
#include <vector>

#include "xml/XmlAttr.h"
#include "xml/XmlNode.h"
#include "xml/XmlNodeStore.h"

namespace zq {

// Common base of elements and the declaration: a name and attributes in
// source or insertion order. Names need not be unique in the list.
class XmlTagNode : public XmlNode {
public:
    using AttrList = std::pmr::vector<XmlAttr>;

    // The attribute list lives in the node's store.
    template <class Name>
    XmlTagNode(XmlNodeMaker maker, Name&& name)
        : XmlNode(maker, std::forward<Name>(name)), m_attributes(maker.Store().Memory()) {}

    AttrList& Attributes() { return m_attributes; }
    const AttrList& Attributes() const { return m_attributes; }

    // The first attribute of that name, or null.
    XmlAttr* FindAttr(std::string_view name) {
        for (XmlAttr& a : m_attributes) {
            if (a.name == name) return &a;
        }
        return nullptr;
    }
    const XmlAttr* FindAttr(std::string_view name) const {
        return const_cast<XmlTagNode*>(this)->FindAttr(name);
    }

    void AddAttr(std::string name, std::string value) {
        m_attributes.push_back(XmlAttr{std::move(name), std::move(value)});
    }

private:
    AttrList m_attributes;
};

}  // namespace zq
