#pragma once
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xml/XmlNodeType.h"

namespace zq {

class XmlNode;

// Destroys a node whichever way it was made: on the heap (std::make_unique),
// or inside a document's node memory (MakeNodeIn), where only its destructor
// runs and the memory goes with the document.
struct XmlNodeDeleter {
    XmlNodeDeleter() = default;
    template <class T>
    XmlNodeDeleter(const std::default_delete<T>&) {}  // NOLINT: heap nodes convert implicitly
    void operator()(XmlNode* node) const;
};

// An owned node. Nodes that the parser made live in their document's node
// memory: they may move within that document's tree, never into another one.
using XmlNodePtr = std::unique_ptr<XmlNode, XmlNodeDeleter>;

// An ordered list of owned nodes: an element's children, a document's top level.
using XmlNodeList = std::pmr::vector<XmlNodePtr>;

// Base of every node of the tree. For elements and declarations the name is
// the tag name; for text, comment and CDATA nodes it is the whole content.
class XmlNode {
public:
    // The name is built once, straight from the argument.
    explicit XmlNode(std::string_view name) : m_name(name) {}
    explicit XmlNode(const char* name) : m_name(name) {}
    explicit XmlNode(const std::string& name) : m_name(name) {}
    explicit XmlNode(std::string&& name) : m_name(std::move(name)) {}
    virtual ~XmlNode() = default;

    XmlNode(const XmlNode&) = delete;
    XmlNode& operator=(const XmlNode&) = delete;

    virtual XmlNodeType GetType() const = 0;

    const std::string& GetName() const { return m_name; }
    void SetName(std::string name) { m_name = std::move(name); }

    // True for elements (kind 5 or 6), without a virtual call.
    bool IsElement() const { return m_isElement; }

protected:
    void MarkElement() { m_isElement = true; }

private:
    friend struct XmlNodeDeleter;
    template <class T, class... Args>
    friend std::unique_ptr<T, XmlNodeDeleter> MakeNodeIn(std::pmr::memory_resource* memory, Args&&... args);

    std::string m_name;
    bool m_inNodeMemory = false;
    bool m_isElement = false;
};

inline void XmlNodeDeleter::operator()(XmlNode* node) const {
    if (node == nullptr) return;
    if (node->m_inNodeMemory) {
        std::destroy_at(node);
    } else {
        std::default_delete<XmlNode>()(node);
    }
}

// A node built inside `memory`, which must outlive it.
template <class T, class... Args>
std::unique_ptr<T, XmlNodeDeleter> MakeNodeIn(std::pmr::memory_resource* memory, Args&&... args) {
    void* place = memory->allocate(sizeof(T), alignof(T));
    T* node;
    try {
        node = std::construct_at(static_cast<T*>(place), std::forward<Args>(args)...);
    } catch (...) {
        memory->deallocate(place, sizeof(T), alignof(T));
        throw;
    }
    static_cast<XmlNode*>(node)->m_inNodeMemory = true;
    return std::unique_ptr<T, XmlNodeDeleter>(node);
}

}  // namespace zq
