#pragma once

#include <cstddef>
#include <vector>

namespace quenvald
{
// Float ring that hands samples back a fixed number of samples late (push, then read with the
// delay) or first in, first out (read with delay 0). The delay is limited to what the ring can
// hold, so a read never leaves the ring whatever the caller asks for.
class DryDelayLine
{
public:
    explicit DryDelayLine (int capacity = 1);

    // Changes the capacity (allocates; not for the audio thread) and clears the line.
    void setCapacity (int capacity);
    int getCapacity() const noexcept { return (int) ring.size(); }

    void push (float x) noexcept
    {
        ring[(std::size_t) writeIndex] = x;

        if (++writeIndex == (int) ring.size())
            writeIndex = 0;

        ++unread;
    }

    float read (int delay) noexcept;

    // take() for n samples at once into dest (zeros once nothing is unread).
    void takeBlock (float* dest, int n) noexcept;

    // read (0): the oldest unread sample, or 0 when none is unread.
    float take() noexcept
    {
        if (unread <= 0)
            return 0.0f;

        const int size = (int) ring.size();

        if (unread > size)
            unread = size;

        int p = writeIndex - unread;

        if (p < 0)
            p += size;

        --unread;
        return ring[(std::size_t) p];
    }
    void clear() noexcept;

    int getUnread() const noexcept { return unread; }
    int getWriteIndex() const noexcept { return writeIndex; }

private:
    int writeIndex = 0;
    std::vector<float> ring;
    int unread = 0;
};
} // namespace quenvald
