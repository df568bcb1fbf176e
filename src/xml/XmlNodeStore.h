#pragma once
#include <cstddef>
#include <memory>
#include <memory_resource>
#include <new>
#include <utility>

#include "xml/XmlNode.h"

namespace zq {

// The memory of one document's nodes. Every node is made by a store, lives
// in it with its child and attribute lists, and belongs to the tree of that
// store's document only: a node never moves into another store's tree
// (XmlElement::AppendChild refuses it). Destroying a node runs its
// destructor; the memory comes back when the store goes, so a store must
// outlive its nodes, and nodes removed from a live document are not reused.
class XmlNodeStore {
public:
    // The first block of memory; later ones grow from it.
    explicit XmlNodeStore(size_t firstBlock = kDefaultFirstBlock) : m_memory(firstBlock) {}

    XmlNodeStore(const XmlNodeStore&) = delete;
    XmlNodeStore& operator=(const XmlNodeStore&) = delete;

    std::pmr::memory_resource* Memory() { return &m_memory; }

    // A new node of type T belonging to this store.
    template <class T, class... Args>
    std::unique_ptr<T, XmlNodeDeleter> Make(Args&&... args) {
        void* place = m_memory.allocate(sizeof(T), alignof(T));
        return std::unique_ptr<T, XmlNodeDeleter>(::new (place) T(XmlNodeMaker(*this), std::forward<Args>(args)...));
    }

    static constexpr size_t kDefaultFirstBlock = 1024;

private:
    std::pmr::monotonic_buffer_resource m_memory;
};

}  // namespace zq
