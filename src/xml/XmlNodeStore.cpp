#include "xml/XmlNodeStore.h"

#include <new>

namespace zq {

// Heap blocks start with this header; the usable bytes follow it, aligned
// for any node.
struct alignas(std::max_align_t) XmlNodeStore::Block {
    Block* next;
};

XmlNodeStore::~XmlNodeStore() {
    while (m_blocks != nullptr) {
        Block* next = m_blocks->next;
        ::operator delete(m_blocks);
        m_blocks = next;
    }
}

std::byte* XmlNodeStore::NewBlock(size_t size) {
    void* raw = ::operator new(sizeof(Block) + size);
    m_blocks = ::new (raw) Block{m_blocks};
    return static_cast<std::byte*>(raw) + sizeof(Block);
}

void* XmlNodeStore::do_allocate(size_t bytes, size_t alignment) {
    void* place = m_next;
    size_t left = m_left;
    if (std::align(alignment, bytes, place, left) == nullptr) {
        // A large request gets a block of its own, so that the current
        // block's rest stays in use.
        if (bytes + alignment > kBlockSize / 4) {
            place = NewBlock(bytes + alignment);
            left = bytes + alignment;
            return std::align(alignment, bytes, place, left);
        }
        place = NewBlock(kBlockSize);
        left = kBlockSize;
        std::align(alignment, bytes, place, left);
    }
    m_next = static_cast<std::byte*>(place) + bytes;
    m_left = left - bytes;
    return place;
}

}  // namespace zq
