/*
 * Puts counting wrappers in front of the process's C and C++ heap functions and hands requests on
 * to glibc's __libc_ functions. The wrappers call noteAllocation or noteDeallocation, which act
 * only while the calling thread's watching flag is up. begin() clears that thread's counters and
 * raises the flag, end() lowers it and returns a snapshot, and pause() and resume() flip it with
 * the counts kept. Flag and counters are thread-local, so these calls belong on the thread being
 * measured; trapOnAllocation is shared by all threads. In a sanitizer build the wrappers drop out
 * and the counts stay zero.
 */
#include "AllocationWatch.h"

#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define QV_ALLOCATION_WATCH 0
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define QV_ALLOCATION_WATCH 0
 #endif
#endif
#ifndef QV_ALLOCATION_WATCH
 #define QV_ALLOCATION_WATCH 1
#endif

namespace
{
// Initial-exec TLS in the executable: reading it never allocates.
__thread int watching = 0;
__thread long allocations = 0;
__thread long deallocations = 0;
// Biggest single request in bytes, not a running total.
__thread std::size_t largest = 0;
// QV_ALLOCATION_TRAP=1 raises SIGTRAP at each watched allocation and release, for a debugger's backtrace.
bool trapOnAllocation = false;

// Runs before the request is served, so a failed one counts too. It must not allocate: that would
// re-enter malloc and recurse.
inline void noteAllocation (std::size_t n) noexcept
{
    if (watching)
    {
        ++allocations;
        if (trapOnAllocation)
            std::raise (SIGTRAP);
        if (n > largest)
            largest = n;
    }
}

inline void noteDeallocation (void* p) noexcept
{
    // Releasing null frees nothing, so it is not counted.
    if (watching && p != nullptr)
    {
        ++deallocations;
        if (trapOnAllocation)
            std::raise (SIGTRAP);
    }
}
} // namespace

namespace qvtest
{
bool AllocationWatch::available() { return QV_ALLOCATION_WATCH != 0; }

void AllocationWatch::begin()
{
    // Any value turns the trap on, even an empty one.
    trapOnAllocation = std::getenv ("QV_ALLOCATION_TRAP") != nullptr;
    allocations = 0;
    deallocations = 0;
    largest = 0;
    watching = 1;
}

AllocationCounts AllocationWatch::end()
{
    watching = 0;
    return peek();
}

AllocationCounts AllocationWatch::peek()
{
    AllocationCounts c;
    c.allocations = allocations;
    c.deallocations = deallocations;
    c.largest = largest;
    return c;
}

// A flag, not a depth: one resume() undoes any number of pauses.
void AllocationWatch::pause() { watching = 0; }
void AllocationWatch::resume() { watching = 1; }
} // namespace qvtest

#if QV_ALLOCATION_WATCH

extern "C"
{
// Calling plain malloc or free from the wrappers would lead straight back into them.
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);
}

#define QV_EXPORT __attribute__ ((visibility ("default")))

extern "C"
{
QV_EXPORT void* malloc (std::size_t n)
{
    noteAllocation (n);
    return __libc_malloc (n);
}

QV_EXPORT void* calloc (std::size_t count, std::size_t n)
{
    // The product is only for the record; glibc gets both factors and makes its own overflow
    // check.
    noteAllocation (count * n);
    return __libc_calloc (count, n);
}

QV_EXPORT void* realloc (void* p, std::size_t n)
{
    // Counts as one allocation of the full new size and no release, even if the block moves:
    // growing 64 bytes to 100 notes 100.
    noteAllocation (n);
    return __libc_realloc (p, n);
}

QV_EXPORT void free (void* p)
{
    noteDeallocation (p);
    __libc_free (p);
}

QV_EXPORT void* memalign (std::size_t alignment, std::size_t n)
{
    noteAllocation (n);
    return __libc_memalign (alignment, n);
}

QV_EXPORT void* aligned_alloc (std::size_t alignment, std::size_t n)
{
    noteAllocation (n);
    return __libc_memalign (alignment, n);
}

QV_EXPORT int posix_memalign (void** out, std::size_t alignment, std::size_t n)
{
    noteAllocation (n);
    // With 8-byte pointers, 24 passes the first test, but 24 & 23 is 16, so it is refused and *out
    // stays untouched.
    if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = __libc_memalign (alignment, n);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}
}

namespace
{
void* newImpl (std::size_t n)
{
    // Noted once, outside the loop, so retries add nothing. A zero-byte request is recorded as 0
    // although 1 byte is allocated.
    noteAllocation (n);
    if (n == 0)
        n = 1;
    // A new-handler may free memory, install another handler or throw, so it is fetched again
    // after each failure.
    for (;;)
    {
        if (void* p = __libc_malloc (n))
            return p;
        auto handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        handler();
    }
}

void* newAlignedImpl (std::size_t n, std::align_val_t a)
{
    noteAllocation (n);
    if (n == 0)
        n = 1;
    auto alignment = static_cast<std::size_t> (a);
    // An alignment of 4 becomes 8 where pointers take 8 bytes.
    if (alignment < sizeof (void*))
        alignment = sizeof (void*);
    for (;;)
    {
        if (void* p = __libc_memalign (alignment, n))
            return p;
        auto handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        handler();
    }
}

void deleteImpl (void* p) noexcept
{
    noteDeallocation (p);
    __libc_free (p);
}
} // namespace

QV_EXPORT void* operator new (std::size_t n) { return newImpl (n); }
QV_EXPORT void* operator new[] (std::size_t n) { return newImpl (n); }
QV_EXPORT void* operator new (std::size_t n, const std::nothrow_t&) noexcept
{
    // Also catches what a new-handler throws; escaping a noexcept function would terminate the
    // process.
    try { return newImpl (n); } catch (...) { return nullptr; }
}
QV_EXPORT void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept
{
    try { return newImpl (n); } catch (...) { return nullptr; }
}
QV_EXPORT void* operator new (std::size_t n, std::align_val_t a) { return newAlignedImpl (n, a); }
QV_EXPORT void* operator new[] (std::size_t n, std::align_val_t a) { return newAlignedImpl (n, a); }
QV_EXPORT void* operator new (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try { return newAlignedImpl (n, a); } catch (...) { return nullptr; }
}
QV_EXPORT void* operator new[] (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try { return newAlignedImpl (n, a); } catch (...) { return nullptr; }
}

QV_EXPORT void operator delete (void* p) noexcept { deleteImpl (p); }
QV_EXPORT void operator delete[] (void* p) noexcept { deleteImpl (p); }
// Size and alignment arguments are dropped: glibc frees a block from its pointer alone, memalign
// blocks included.
QV_EXPORT void operator delete (void* p, std::size_t) noexcept { deleteImpl (p); }
QV_EXPORT void operator delete[] (void* p, std::size_t) noexcept { deleteImpl (p); }
QV_EXPORT void operator delete (void* p, const std::nothrow_t&) noexcept { deleteImpl (p); }
QV_EXPORT void operator delete[] (void* p, const std::nothrow_t&) noexcept { deleteImpl (p); }
QV_EXPORT void operator delete (void* p, std::align_val_t) noexcept { deleteImpl (p); }
QV_EXPORT void operator delete[] (void* p, std::align_val_t) noexcept { deleteImpl (p); }
QV_EXPORT void operator delete (void* p, std::size_t, std::align_val_t) noexcept { deleteImpl (p); }
QV_EXPORT void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { deleteImpl (p); }
QV_EXPORT void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { deleteImpl (p); }
QV_EXPORT void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { deleteImpl (p); }

#endif
