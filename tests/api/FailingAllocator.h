#pragma once

// A test-only replacement of the global operator new (in FailingAllocator.cpp,
// linked into a test program, never into the library): armed on a thread, it
// makes one chosen allocation of that thread throw std::bad_alloc.
namespace zq::test {

// The allocation after `skip` more on this thread fails (0: the next one).
void FailAllocationAfter(long skip);
// Disarms this thread; true when an allocation failed since it was armed.
bool AllocationFailed();

}  // namespace zq::test
