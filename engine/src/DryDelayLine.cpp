/*
 * Keeps a ring of samples and a count of those not yet read, so the oldest unread sample sits at
 * writeIndex - unread. Reading lowers unread and leaves writeIndex alone; an empty queue gives
 * zeros.
 */
#include "quenvald/DryDelayLine.h"

#include <algorithm>

namespace quenvald
{
DryDelayLine::DryDelayLine (int capacity) : ring ((size_t) std::max (1, capacity), 0.0f) {}

void DryDelayLine::setCapacity (int capacity)
{
    ring.assign ((size_t) std::max (1, capacity), 0.0f);
    writeIndex = 0;
    unread = 0;
}

float DryDelayLine::read (int delay) noexcept
{
    if (unread <= 0)
        return 0.0f;

    const int size = (int) ring.size();
    // More unread samples than the ring holds means the oldest were overwritten: keep the
    // newest ones.
    unread = std::min (unread, size);
    // An extra delay can reach back only as far as samples already read are still held.
    delay = std::clamp (delay, 0, size - unread);

    // With size 8, writeIndex 2, unread 3 and delay 1 this gives -2, which wraps to slot 6.
    int p = (writeIndex - delay - unread) % size;

    if (p < 0)
        p += size;

    --unread;
    return ring[(size_t) p];
}

void DryDelayLine::takeBlock (float* dest, int n) noexcept
{
    const int size = (int) ring.size();
    unread = std::min (unread, size);
    const int available = std::min (n, unread);
    int p = writeIndex - unread;

    if (p < 0)
        p += size;

    const int first = std::min (available, size - p);
    std::copy_n (ring.data() + p, first, dest);
    std::copy_n (ring.data(), available - first, dest + first);
    std::fill (dest + available, dest + n, 0.0f);
    unread -= available;
}

void DryDelayLine::clear() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    writeIndex = 0;
    unread = 0;
}
} // namespace quenvald
