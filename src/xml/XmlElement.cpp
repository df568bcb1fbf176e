#include "xml/XmlElement.h"

#include <utility>

namespace zq {

XmlElement::~XmlElement() {
    // Depth first, with a stack of our own: each element is destroyed once
    // its children are gone, so no destructor goes deeper than one level.
    // The order follows the order in which a parse laid the nodes out.
    struct Frame {
        XmlElement* element;
        size_t next;
    };
    std::vector<Frame> stack;
    XmlElement* current = this;
    size_t next = 0;
    for (;;) {
        XmlNodeList& children = current->m_children;
        bool descended = false;
        while (next < children.size()) {
            XmlNodePtr& child = children[next++];
            if (!child) continue;
            if (child->IsElement() && !static_cast<XmlElement*>(child.get())->m_children.empty()) {
                stack.push_back(Frame{current, next});
                current = static_cast<XmlElement*>(child.get());
                next = 0;
                descended = true;
                break;
            }
            child.reset();
        }
        if (descended) continue;
        if (stack.empty()) return;
        current = stack.back().element;
        next = stack.back().next;
        stack.pop_back();
        current->m_children[next - 1].reset();  // its own children are gone already
    }
}

XmlNode* XmlElement::GetChild(int32_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= m_children.size()) return nullptr;
    return m_children[static_cast<size_t>(index)].get();
}

int32_t XmlElement::FindChildIndex(int32_t start, std::string_view name) const {
    // Compared as unsigned, so a negative start is out of range at once.
    const size_t count = m_children.size();
    for (size_t i = static_cast<uint32_t>(start); i < count; ++i) {
        const XmlNode* child = m_children[i].get();
        if (child->IsElement() && child->GetName() == name) return static_cast<int32_t>(i);
    }
    return -1;
}

XmlNodePos XmlElement::FindPath(std::string_view path) {
    XmlElement* current = this;
    for (;;) {
        const size_t slash = path.find('/');
        if (slash == std::string_view::npos) {
            return XmlNodePos{current, current->FindChildIndex(0, path), std::string(path)};
        }
        // Every segment but the last takes the first element of its name, and
        // only descends into it when it has start and end tags.
        const int32_t i = current->FindChildIndex(0, path.substr(0, slash));
        if (i < 0) return XmlNodePos{};
        XmlElement* child = static_cast<XmlElement*>(current->m_children[static_cast<size_t>(i)].get());
        if (child->GetType() != XML_NODE_ELEMENT) return XmlNodePos{};
        current = child;
        path.remove_prefix(slash + 1);
    }
}

}  // namespace zq
