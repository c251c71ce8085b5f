// Counts heap operations, for tests that prove a code path allocates nothing.
//
// Linking the library (qv_test_alloc_counter) replaces the global allocation functions:
// every operator new/delete and, outside sanitizer builds, malloc, calloc, realloc, free
// and the aligned allocators. The replacements have default visibility, so in a test
// executable built with exported symbols (the host tests) a plug-in module loaded into the
// process resolves its own allocations to them as well.
//
// Two views of the same counters, both per thread:
//  - allocationCount() / AllocationScope: every allocation the thread made, always counted
//    (unit tests wrap the code under test in a scope);
//  - AllocationWatch: allocations and releases only while the thread is being watched
//    (the host tests switch the watch on around each block handed to the plug-in).
#pragma once

#include <cstddef>

namespace quenvald::test
{
// Allocations made by this thread since it started.
std::size_t allocationCount() noexcept;

// Counts the allocations of this thread between construction and count().
class AllocationScope
{
public:
    AllocationScope() noexcept : start (allocationCount()) {}
    std::size_t count() const noexcept { return allocationCount() - start; }

private:
    std::size_t start;
};

struct AllocationCounts
{
    long allocations = 0;
    long deallocations = 0;
    std::size_t largest = 0;
    long total() const { return allocations + deallocations; }
};

struct AllocationWatch
{
    // False in sanitizer builds: their runtime owns malloc, so allocations made inside a
    // loaded module are not seen (operator new still is).
    static bool available();
    static void begin();            // start watching this thread (resets the counts)
    static AllocationCounts end();  // stop watching this thread and return the counts
    static AllocationCounts peek();
    static void pause();            // stop watching without resetting
    static void resume();
};
} // namespace quenvald::test
