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
class XmlNodeStore;

// Destroys a node in place; its memory belongs to its store (XmlNodeStore).
struct XmlNodeDeleter {
    void operator()(XmlNode* node) const;
};

// An owned node. Every node is made by a store and stays in its store's tree.
using XmlNodePtr = std::unique_ptr<XmlNode, XmlNodeDeleter>;

// An ordered list of owned nodes: an element's children, a document's top level.
using XmlNodeList = std::pmr::vector<XmlNodePtr>;

// Handed to a node's constructor by the store that makes it: only a store
// can make one, so every node has a store.
class XmlNodeMaker {
public:
    XmlNodeStore& Store() const { return *m_store; }

private:
    friend class XmlNodeStore;
    explicit XmlNodeMaker(XmlNodeStore& store) : m_store(&store) {}
    XmlNodeStore* m_store;
};

// Base of every node of the tree. For elements and declarations the name is
// the tag name; for text, comment and CDATA nodes it is the whole content.
class XmlNode {
public:
    // The name is built once, straight from the argument.
    XmlNode(XmlNodeMaker maker, std::string_view name) : m_name(name), m_store(&maker.Store()) {}
    XmlNode(XmlNodeMaker maker, const char* name) : m_name(name), m_store(&maker.Store()) {}
    XmlNode(XmlNodeMaker maker, const std::string& name) : m_name(name), m_store(&maker.Store()) {}
    XmlNode(XmlNodeMaker maker, std::string&& name) : m_name(std::move(name)), m_store(&maker.Store()) {}
    virtual ~XmlNode() = default;

    XmlNode(const XmlNode&) = delete;
    XmlNode& operator=(const XmlNode&) = delete;

    virtual XmlNodeType GetType() const = 0;

    const std::string& GetName() const { return m_name; }
    void SetName(std::string name) { m_name = std::move(name); }

    // True for elements (kind 5 or 6), without a virtual call.
    bool IsElement() const { return m_isElement; }

    // The store the node was made by, and whose tree alone it may join.
    XmlNodeStore& Store() const { return *m_store; }

protected:
    void MarkElement() { m_isElement = true; }

private:
    std::string m_name;
    XmlNodeStore* m_store;
    bool m_isElement = false;
};

inline void XmlNodeDeleter::operator()(XmlNode* node) const { std::destroy_at(node); }

}  // namespace zq
