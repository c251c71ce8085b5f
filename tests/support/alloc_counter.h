// Counts heap allocations made by the calling thread, for tests that prove a code path
// allocates nothing. Linking the library replaces the global operator new/delete (and,
// outside sanitizer builds, malloc and friends) with counting versions.
#pragma once

#include <cstddef>

namespace qv::test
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
} // namespace qv::test
