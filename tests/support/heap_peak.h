#pragma once
// The heap a test binary holds, counted by its own operator new and delete (heap_peak.cpp, given
// to the binary as a source of its own: it replaces them for the whole program). Every thread's
// allocations count, at the size the allocator gave.
#include <cstddef>

namespace velkor::test {

// The bytes allocated through operator new and not yet deleted.
std::size_t heap_in_use();
// The most `heap_in_use` has been since the last reset (or the start).
std::size_t heap_peak();
void reset_heap_peak();

}  // namespace velkor::test
