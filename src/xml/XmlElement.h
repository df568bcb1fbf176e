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
    // element kind. Both lists live in the element's store.
    template <class Name>
    XmlElement(XmlNodeMaker maker, Name&& name, XmlNodeType kind = XML_NODE_ELEMENT)
        : XmlTagNode(maker, std::forward<Name>(name)),
          m_kind(kind == XML_NODE_EMPTY_ELEMENT ? kind : XML_NODE_ELEMENT),
          m_children(maker.Store().Memory()) {
        MarkElement();
    }
    // Takes the subtree apart level by level: the default destruction of
    // nested owners would recurse once per level and overflow on deep trees.
    ~XmlElement() override;

    XmlNodeType GetType() const override { return m_kind; }
    void SetKind(XmlNodeType kind) { m_kind = kind == XML_NODE_EMPTY_ELEMENT ? kind : XML_NODE_ELEMENT; }

    const XmlNodeList& Children() const { return m_children; }

    int32_t GetChildCount() const { return static_cast<int32_t>(m_children.size()); }
    // The child at index, of any kind; null when the index is out of range.
    XmlNode* GetChild(int32_t index) const;
    // Smallest index >= start of an element child named exactly `name`; -1
    // when none, or when start is negative or not below the child count.
    int32_t FindChildIndex(int32_t start, std::string_view name) const;
    // Resolves a '/'-separated path downward from this element.
    XmlNodePos FindPath(std::string_view path);

    // Appends a node made by this element's store; false, and the node
    // destroyed, for one of another store.
    bool AppendChild(XmlNodePtr child);

private:
    // The ones that place, move and remove children, each within one store.
    friend class XmlDocument;
    friend class XmlParser;
    friend int CopyElementContent(XmlElement* destination, const XmlElement* source);

    XmlNodeList& MutableChildren() { return m_children; }

    XmlNodeType m_kind;
    XmlNodeList m_children;
};

using XmlElementPtr = std::unique_ptr<XmlElement, XmlNodeDeleter>;

// The node as an element, or null when it is of another kind.
inline XmlElement* AsElement(XmlNode* node) {
    return node != nullptr && node->IsElement() ? static_cast<XmlElement*>(node) : nullptr;
}
inline const XmlElement* AsElement(const XmlNode* node) {
    return node != nullptr && node->IsElement() ? static_cast<const XmlElement*>(node) : nullptr;
}

}  // namespace zq
