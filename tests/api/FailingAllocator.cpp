/*
 * Replaces every global operator new and delete of the test binary, so a test can make one chosen
 * allocation on its own thread throw std::bad_alloc. FailAllocationAfter(n) arms the thread's
 * counter: the n allocations after it pass, and the next one fails and disarms the counter.
 * AllocationFailed disarms the counter and tells whether that failure happened. The nothrow forms
 * return null where the others throw. Every delete is std::free, matching the malloc or
 * posix_memalign behind each allocation.
 */
#include "api/FailingAllocator.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

thread_local long t_skip = -1;  // allocations to let pass first; -1: disarmed
// Set only by the armed failure; memory that truly runs out throws without setting it.
thread_local bool t_failed = false;

void* Allocate(std::size_t size, std::size_t alignment) {
    // With skip 2, two allocations count down to 0 and the third throws. The counter then goes
    // back to -1, so later allocations pass, including those made while the failure is handled.
    if (t_skip == 0) {
        t_skip = -1;
        t_failed = true;
        throw std::bad_alloc();
    }
    if (t_skip > 0) --t_skip;
    // malloc(0) may return null, which would be taken as running out.
    if (size == 0) size = 1;
    void* p = nullptr;
    if (alignment <= alignof(std::max_align_t)) {
        p = std::malloc(size);
    } else if (posix_memalign(&p, alignment, size) != 0) {
        p = nullptr;
    }
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* AllocateOrNull(std::size_t size, std::size_t alignment) noexcept {
    try {
        return Allocate(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

constexpr std::size_t kPlain = alignof(std::max_align_t);

}  // namespace

namespace zq::test {

void FailAllocationAfter(long skip) {
    t_failed = false;
    t_skip = skip;
}

// Disarms even when nothing failed, so an arming that the call under test did not use cannot hit
// later code.
bool AllocationFailed() {
    t_skip = -1;
    return t_failed;
}

}  // namespace zq::test

void* operator new(std::size_t size) { return Allocate(size, kPlain); }
void* operator new[](std::size_t size) { return Allocate(size, kPlain); }
void* operator new(std::size_t size, std::align_val_t a) { return Allocate(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return Allocate(size, static_cast<std::size_t>(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size, kPlain); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size, kPlain); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return AllocateOrNull(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return AllocateOrNull(size, static_cast<std::size_t>(a));
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
