#pragma once
#include <string>
#include <string_view>
#include <memory_resource>
#include <utility>
#include <vector>

#include "xml/XmlAttr.h"
#include "xml/XmlNode.h"

namespace zq {

// Common base of elements and the declaration: a name and attributes in
// source or insertion order. Names need not be unique in the list.
class XmlTagNode : public XmlNode {
public:
    using AttrList = std::pmr::vector<XmlAttr>;

    // The attribute list takes its memory from `memory`.
    template <class Name>
    explicit XmlTagNode(Name&& name, std::pmr::memory_resource* memory = std::pmr::get_default_resource())
        : XmlNode(std::forward<Name>(name)), m_attributes(memory) {}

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
