#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "xml/XmlNodePos.h"
#include "xml/XmlTagNode.h"

namespace zq {

// An element: kind 5 (read from an empty-element tag) or 6 (start and end
// tag; every element the library creates itself). Owns its attributes and
// children; destroying it destroys the whole subtree.
class XmlElement final : public XmlTagNode {
public:
    // Any kind other than 5 is taken as 6, so an element always reports an
    // element kind. Both lists take their memory from `memory`.
    template <class Name>
    explicit XmlElement(Name&& name, XmlNodeType kind = XML_NODE_ELEMENT,
                        std::pmr::memory_resource* memory = std::pmr::get_default_resource())
        : XmlTagNode(std::forward<Name>(name), memory),
          m_kind(kind == XML_NODE_EMPTY_ELEMENT ? kind : XML_NODE_ELEMENT),
          m_children(memory) {
        MarkElement();
    }
    // Takes the subtree apart level by level: the default destruction of
    // nested owners would recurse once per level and overflow on deep trees.
    ~XmlElement() override;

    XmlNodeType GetType() const override { return m_kind; }
    void SetKind(XmlNodeType kind) { m_kind = kind == XML_NODE_EMPTY_ELEMENT ? kind : XML_NODE_ELEMENT; }

    XmlNodeList& Children() { return m_children; }
    const XmlNodeList& Children() const { return m_children; }

    int32_t GetChildCount() const { return static_cast<int32_t>(m_children.size()); }
    // The child at index, of any kind; null when the index is out of range.
    XmlNode* GetChild(int32_t index) const;
    // Smallest index >= start of an element child named exactly `name`; -1
    // when none, or when start is negative or not below the child count.
    int32_t FindChildIndex(int32_t start, std::string_view name) const;
    // Resolves a '/'-separated path downward from this element.
    XmlNodePos FindPath(std::string_view path);

    void AppendChild(XmlNodePtr child) { m_children.push_back(std::move(child)); }

private:
    XmlNodeType m_kind;
    XmlNodeList m_children;
};

// The node as an element, or null when it is of another kind.
inline XmlElement* AsElement(XmlNode* node) {
    return node != nullptr && node->IsElement() ? static_cast<XmlElement*>(node) : nullptr;
}
inline const XmlElement* AsElement(const XmlNode* node) {
    return node != nullptr && node->IsElement() ? static_cast<const XmlElement*>(node) : nullptr;
}

}  // namespace zq
