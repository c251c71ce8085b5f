// Counting replacements of the global allocation functions (see alloc_counter.h).
#include "alloc_counter.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <new>

// Sanitizer runtimes bring their own malloc; there only operator new/delete are replaced.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define QV_COUNT_MALLOC 0
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define QV_COUNT_MALLOC 0
 #endif
#endif
#if ! defined(QV_COUNT_MALLOC) && defined(__GLIBC__)
 // __GLIBC__ is defined by the C library's own headers, so this test only works after the includes
 // above.
 #define QV_COUNT_MALLOC 1
#endif
#ifndef QV_COUNT_MALLOC
 #define QV_COUNT_MALLOC 0
#endif

// Exported even under -fvisibility=hidden: a module loaded into a host test binds to these.
#define QV_EXPORT __attribute__ ((visibility ("default")))
// Initial-exec TLS in the executable: reading it never allocates.
#define QV_TLS __thread __attribute__ ((tls_model ("initial-exec")))

namespace
{
// A number of calls, not of bytes. Nothing resets it, so callers compare two readings.
QV_TLS std::size_t allocatedEver = 0;
QV_TLS int watching = 0;
QV_TLS long watchedAllocations = 0;
QV_TLS long watchedDeallocations = 0;
// In bytes, as the caller asked for them, before any rounding up.
QV_TLS std::size_t largestWatched = 0;
// QV_ALLOCATION_TRAP=1 raises SIGTRAP at each watched allocation and release, for a debugger's backtrace.
bool trapOnAllocation = false;

// Runs inside malloc itself, so it must not allocate: it works on plain numbers only. Callers
// invoke it before they request the memory, so an attempt that then fails is counted too.
inline void noteAllocation (std::size_t n) noexcept
{
    ++allocatedEver;
    if (watching)
    {
        ++watchedAllocations;
        if (trapOnAllocation)
            std::raise (SIGTRAP);
        if (n > largestWatched)
            largestWatched = n;
    }
}

// Null is left out because freeing it releases nothing; deleting a null pointer must not show up
// as a release.
inline void noteDeallocation (void* p) noexcept
{
    if (watching && p != nullptr)
    {
        ++watchedDeallocations;
        if (trapOnAllocation)
            std::raise (SIGTRAP);
    }
}
} // namespace

namespace quenvald::test
{
std::size_t allocationCount() noexcept { return allocatedEver; }

bool AllocationWatch::available() { return QV_COUNT_MALLOC != 0; }

void AllocationWatch::begin()
{
    trapOnAllocation = std::getenv ("QV_ALLOCATION_TRAP") != nullptr;
    watchedAllocations = 0;
    watchedDeallocations = 0;
    largestWatched = 0;
    // Set last, so nothing done earlier in this function can land in the new counts.
    watching = 1;
}

// The counts stay in place until the next begin(), so peek() still returns them after this.
AllocationCounts AllocationWatch::end()
{
    watching = 0;
    return peek();
}

AllocationCounts AllocationWatch::peek()
{
    AllocationCounts c;
    c.allocations = watchedAllocations;
    c.deallocations = watchedDeallocations;
    c.largest = largestWatched;
    return c;
}

// Between pause() and resume() only allocationCount() keeps rising. With 3 allocations after
// begin(), 2 while paused and 1 after resume(), peek() reports 4 while allocationCount() has grown
// by 6.
void AllocationWatch::pause() { watching = 0; }
void AllocationWatch::resume() { watching = 1; }
} // namespace quenvald::test

//==============================================================================
#if QV_COUNT_MALLOC
extern "C"
{
// glibc's own entry points to its allocator. The replacements below must go through these, since
// calling malloc from malloc would recurse.
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);

QV_EXPORT void* malloc (std::size_t n)
{
    noteAllocation (n);
    return __libc_malloc (n);
}

QV_EXPORT void* calloc (std::size_t count, std::size_t n)
{
    // The product serves the statistics only; both factors go on to __libc_calloc, which does its
    // own overflow check.
    noteAllocation (count * n);
    return __libc_calloc (count, n);
}

QV_EXPORT void* realloc (void* p, std::size_t n)
{
    // Counts as one allocation of the full new size, and the old block is not counted as released:
    // growing 100 bytes to 200 adds one allocation of 200 and no deallocation.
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
    // The alignment must be a multiple of the pointer size and have a single bit set. With 8-byte
    // pointers 24 passes the first test, but 24 & 23 is 16, so it is refused. Errors are returned,
    // and *out is written only on success.
    if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = __libc_memalign (alignment, n);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}
}
#endif

namespace
{
// Operator new counts once here and takes its memory below the counting malloc.
void* rawAllocate (std::size_t n) noexcept
{
#if QV_COUNT_MALLOC
    return __libc_malloc (n);
#else
    // In this configuration malloc is not replaced, so calling it does not count the request
    // twice.
    return std::malloc (n);
#endif
}

void* rawAllocateAligned (std::size_t alignment, std::size_t n) noexcept
{
#if QV_COUNT_MALLOC
    return __libc_memalign (alignment, n);
#else
    void* p = nullptr;
    return posix_memalign (&p, alignment, n) == 0 ? p : nullptr;
#endif
}

void rawFree (void* p) noexcept
{
#if QV_COUNT_MALLOC
    // Takes blocks from both __libc_malloc and __libc_memalign, so one release path serves plain
    // and aligned memory.
    __libc_free (p);
#else
    std::free (p);
#endif
}

void* newImpl (std::size_t n)
{
    noteAllocation (n);
    // malloc may answer a zero size with null, which the loop would take for exhaustion. The size
    // was noted before this change, so the statistics see 0.
    if (n == 0)
        n = 1;
    for (;;)
    {
        if (void* p = rawAllocate (n))
            return p;
        // A handler is expected to free memory, throw or end the process; if it just returns, the
        // request is tried again. Retries are not counted again.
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
    // posix_memalign refuses alignments below the pointer size, so with 8-byte pointers a request
    // for 2 is raised to 8.
    if (alignment < sizeof (void*))
        alignment = sizeof (void*);
    for (;;)
    {
        if (void* p = rawAllocateAligned (alignment, n))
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
    rawFree (p);
}
} // namespace

// The new and delete forms are replaced together, because a block from rawAllocate has to go back
// through rawFree.
QV_EXPORT void* operator new (std::size_t n) { return newImpl (n); }
QV_EXPORT void* operator new[] (std::size_t n) { return newImpl (n); }
QV_EXPORT void* operator new (std::size_t n, const std::nothrow_t&) noexcept
{
    // Turns bad_alloc, and whatever else a new-handler throws, into the null this form promises.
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
// The size and alignment arguments of these forms are ignored, since the allocator finds a block
// from its pointer alone.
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
