/*
 * Reduces a stream of samples to a ring of min/max points that can be read without a lock.
 * pushSample gathers samples in current and, once enough have arrived, stores the pair as one
 * atomic word; getPoint reads it back. Because both floats share that word, a reader never sees
 * the min of one point with the max of another.
 */
#include "qv_ui/LevelHistory.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quenvald::ui
{
static_assert (std::atomic<std::uint64_t>::is_always_lock_free, "level points must be lock-free");
static_assert (std::atomic<int>::is_always_lock_free, "level positions must be lock-free");

LevelHistory::LevelHistory (int spp, bool sign)
    : samplesPerPoint (std::max (1, spp)),
      keepSign (sign)
{
    for (auto& p : points)
        p.store (pack ({}), std::memory_order_relaxed);
}

std::uint64_t LevelHistory::pack (Point p) noexcept
{
    std::uint32_t a, b;
    std::memcpy (&a, &p.min, 4);
    std::memcpy (&b, &p.max, 4);
    return (std::uint64_t) a | ((std::uint64_t) b << 32);
}

LevelHistory::Point LevelHistory::unpack (std::uint64_t v) noexcept
{
    Point p;
    const auto a = (std::uint32_t) (v & 0xffffffffu);
    const auto b = (std::uint32_t) (v >> 32);
    std::memcpy (&p.min, &a, 4);
    std::memcpy (&p.max, &b, 4);
    return p;
}

LevelHistory::Point LevelHistory::getPoint (int index) const noexcept
{
    // The double remainder also maps negative indices into the ring: -1 becomes ringSize - 1.
    return unpack (points[(size_t) (((index % ringSize) + ringSize) % ringSize)].load (std::memory_order_relaxed));
}

void LevelHistory::pushSample (float x) noexcept
{
    const auto a = keepSign ? (float) (1.2 * (double) x) : (float) std::abs (1.2 * (double) x);
    const auto old = samplesUntilNextPoint.fetch_sub (1, std::memory_order_relaxed);

    if (old > 1)
    {
        current.min = std::min (current.min, a);
        current.max = std::max (current.max, a);
        current.max = std::max (current.max, current.min);
        return;
    }

    // The sample that ends a countdown opens the next point instead of joining this one. With
    // samplesPerPoint 4, a point holds its opening sample plus the three folded in above.
    auto position = writePosition.fetch_add (1, std::memory_order_relaxed) + 1;
    if (position == ringSize)
    {
        writePosition.store (0, std::memory_order_relaxed);
        position = 0;
    }

    points[(size_t) (position % ringSize)].store (pack (current), std::memory_order_release);
    samplesUntilNextPoint.store (samplesPerPoint, std::memory_order_relaxed);
    current = { a, a };
}

} // namespace quenvald::ui
