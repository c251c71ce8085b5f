// Counting replacements of the global allocation functions (see alloc_counter.h).
#include "alloc_counter.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_COUNT_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QV_COUNT_MALLOC 0
#endif
#endif
#if ! defined(QV_COUNT_MALLOC) && defined(__GLIBC__)
#define QV_COUNT_MALLOC 1
#endif
#ifndef QV_COUNT_MALLOC
#define QV_COUNT_MALLOC 0
#endif

namespace
{
thread_local std::size_t tlsCount = 0;
#if QV_COUNT_MALLOC
thread_local bool insideNew = false; // operator new counts once, not again in malloc
#endif
} // namespace

namespace qv::test
{
std::size_t allocationCount() noexcept { return tlsCount; }
} // namespace qv::test

#if QV_COUNT_MALLOC
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);

void* malloc (std::size_t n)
{
    if (! insideNew) ++tlsCount;
    return __libc_malloc (n);
}
void* calloc (std::size_t a, std::size_t b)
{
    ++tlsCount;
    return __libc_calloc (a, b);
}
void* realloc (void* p, std::size_t n)
{
    ++tlsCount;
    return __libc_realloc (p, n);
}
void* memalign (std::size_t a, std::size_t n)
{
    ++tlsCount;
    return __libc_memalign (a, n);
}
void* aligned_alloc (std::size_t a, std::size_t n)
{
    ++tlsCount;
    return __libc_memalign (a, n);
}
int posix_memalign (void** out, std::size_t a, std::size_t n)
{
    ++tlsCount;
    void* p = __libc_memalign (a, n);
    if (p == nullptr) return 12; // ENOMEM
    *out = p;
    return 0;
}
void free (void* p) { __libc_free (p); }
}
#endif

namespace
{
void* countedNew (std::size_t n)
{
    ++tlsCount;
#if QV_COUNT_MALLOC
    insideNew = true;
    void* p = std::malloc (n == 0 ? 1 : n);
    insideNew = false;
#else
    void* p = std::malloc (n == 0 ? 1 : n);
#endif
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* countedAlignedNew (std::size_t n, std::size_t align)
{
    ++tlsCount;
    void* p = nullptr;
#if QV_COUNT_MALLOC
    insideNew = true;
    p = __libc_memalign (align, n == 0 ? 1 : n);
    insideNew = false;
#else
    if (posix_memalign (&p, align < sizeof (void*) ? sizeof (void*) : align, n == 0 ? 1 : n) != 0) p = nullptr;
#endif
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
} // namespace

void* operator new (std::size_t n) { return countedNew (n); }
void* operator new[] (std::size_t n) { return countedNew (n); }
void* operator new (std::size_t n, const std::nothrow_t&) noexcept
{
    try { return countedNew (n); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept
{
    try { return countedNew (n); } catch (...) { return nullptr; }
}
void* operator new (std::size_t n, std::align_val_t a) { return countedAlignedNew (n, static_cast<std::size_t> (a)); }
void* operator new[] (std::size_t n, std::align_val_t a) { return countedAlignedNew (n, static_cast<std::size_t> (a)); }
void* operator new (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try { return countedAlignedNew (n, static_cast<std::size_t> (a)); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try { return countedAlignedNew (n, static_cast<std::size_t> (a)); } catch (...) { return nullptr; }
}
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
