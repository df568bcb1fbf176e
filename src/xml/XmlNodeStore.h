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
class XmlNodeStore final : private std::pmr::memory_resource {
public:
    XmlNodeStore() = default;
    ~XmlNodeStore() override;

    XmlNodeStore(const XmlNodeStore&) = delete;
    XmlNodeStore& operator=(const XmlNodeStore&) = delete;

    std::pmr::memory_resource* Memory() { return this; }

    // A new node of type T belonging to this store.
    template <class T, class... Args>
    std::unique_ptr<T, XmlNodeDeleter> Make(Args&&... args) {
        void* place = do_allocate(sizeof(T), alignof(T));
        return std::unique_ptr<T, XmlNodeDeleter>(::new (place) T(XmlNodeMaker(*this), std::forward<Args>(args)...));
    }

private:
    struct Block;

    void* do_allocate(size_t bytes, size_t alignment) override;
    void do_deallocate(void*, size_t, size_t) override {}  // all goes with the store
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
    // A heap block of `size` usable bytes, kept until the store goes.
    std::byte* NewBlock(size_t size);

    // A settings file or a report fits in the first block, which comes with
    // the store; larger trees take blocks of kBlockSize from the heap.
    static constexpr size_t kBlockSize = 64 * 1024;
    alignas(std::max_align_t) std::byte m_firstBlock[4096];
    std::byte* m_next = m_firstBlock;
    size_t m_left = sizeof m_firstBlock;
    Block* m_blocks = nullptr;  // heap blocks, newest first
};

}  // namespace zq
