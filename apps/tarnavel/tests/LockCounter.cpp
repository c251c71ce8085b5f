// The counting pthread_mutex_lock of LockCounter.h: it counts, then calls the C library's own
// (glibc keeps it under a second, versioned name as well).
#include "LockCounter.h"

#include <pthread.h>

extern "C" int qv_libc_pthread_mutex_lock (pthread_mutex_t*);
__asm__ (".symver qv_libc_pthread_mutex_lock, __pthread_mutex_lock@GLIBC_2.2.5");

namespace
{
// Initial-exec TLS in the executable: reading it takes no lock and allocates nothing.
__thread __attribute__ ((tls_model ("initial-exec"))) std::size_t locksTaken = 0;
} // namespace

extern "C" __attribute__ ((visibility ("default"))) int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    ++locksTaken;
    return qv_libc_pthread_mutex_lock (mutex);
}

namespace tarnavel::standalone::test
{
std::size_t mutexLockCount() noexcept { return locksTaken; }
} // namespace tarnavel::standalone::test
