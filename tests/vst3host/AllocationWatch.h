#pragma once

// Counts heap operations made by one thread while it is being watched.
//
// The test executable defines malloc, calloc, realloc, free, the aligned
// allocators and every operator new/delete, and exports them, so a plug-in
// module loaded into the process resolves its own allocations to these
// definitions. Counting is per thread and only between begin() and end(): other
// threads (the message thread, the plug-in's own threads) are not counted.
//
// Sanitizer builds bring their own allocator; there the watch is not compiled
// in and available() is false.

#include <cstddef>

namespace qvtest
{

struct AllocationCounts
{
    long allocations = 0;
    long deallocations = 0;
    std::size_t largest = 0;
    long total() const { return allocations + deallocations; }
};

struct AllocationWatch
{
    static bool available();
    static void begin();            // start counting on this thread (resets the counts)
    static AllocationCounts end();  // stop counting on this thread and return the counts
    static AllocationCounts peek();
    static void pause();            // stop counting without resetting
    static void resume();
};

} // namespace qvtest
