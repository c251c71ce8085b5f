#pragma once

#include <cstddef>

namespace tarnavel::standalone::test
{
// Counts the mutex locks a thread takes (pthread_mutex_lock, which std::mutex and the
// framework's CriticalSection both use), for tests that prove a path of the audio thread takes
// none. Linking LockCounter.cpp replaces the function in the test executable; try-locks are
// not counted (they never wait).
std::size_t mutexLockCount() noexcept;

class LockScope
{
public:
    LockScope() noexcept : start (mutexLockCount()) {}
    std::size_t count() const noexcept { return mutexLockCount() - start; }

private:
    std::size_t start;
};
} // namespace tarnavel::standalone::test
