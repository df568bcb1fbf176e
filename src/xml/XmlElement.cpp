#include "xml/XmlElement.h"

#include <algorithm>
#include <utility>

namespace zq {

XmlElement::~XmlElement() {
    // Depth first, in document order, without recursion and without memory
    // of its own, as a destructor must not fail. Children are taken from the
    // back of their list (reversed first, so the order stays), and the slot
    // an element's list gives up for the child taken apart keeps the way
    // back up.
    XmlNodePtr up;    // parent of `held`; null when that is this element
    XmlNodePtr held;  // the element taken apart now, unless it is this one
    XmlElement* current = this;
    std::reverse(m_children.begin(), m_children.end());
    for (;;) {
        XmlNodeList& children = current->m_children;
        if (!children.empty()) {
            XmlNodePtr child = std::move(children.back());
            children.pop_back();
            XmlElement* element = child && child->IsElement() ? static_cast<XmlElement*>(child.get()) : nullptr;
            if (element == nullptr || element->m_children.empty()) continue;  // destroyed here, it owns nothing
            children.push_back(std::move(up));  // into the slot just freed: no allocation
            up = std::move(held);
            held = std::move(child);
            current = element;
            std::reverse(current->m_children.begin(), current->m_children.end());
            continue;
        }
        if (current == this) return;
        held.reset();  // its children are gone already
        if (up) {
            held = std::move(up);
            current = static_cast<XmlElement*>(held.get());
        } else {
            current = this;
        }
        up = std::move(current->m_children.back());
        current->m_children.pop_back();
    }
}

bool XmlElement::AppendChild(XmlNodePtr child) {
    if (!child || &child->Store() != &Store()) return false;
    m_children.push_back(std::move(child));
    return true;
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
