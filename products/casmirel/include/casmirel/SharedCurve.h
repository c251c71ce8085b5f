#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <atomic>
#include <mutex>

namespace casmirel
{
// A curve that one thread applies while others edit it, without a lock on the reading side:
// each value is an atomic float, so a reader sees every value whole and, at worst, a curve
// that mixes two consecutive edits. Writers (the message thread and the learning thread, never
// the audio thread) take writerMutex() around a change that must not interleave with another
// writer's (a brush stroke, an undo, a learning step).
//
// A curve made with limits holds only values within them: every write clamps into [lo, hi] and
// stores 0 for a value that is not finite, so whatever a writer stores is a value the curve's
// readers (the engine, the saved state) accept as it stands.
template <int N>
class SharedCurve
{
public:
    static constexpr int size = N;

    explicit SharedCurve (float lowest = -std::numeric_limits<float>::infinity(),
                          float highest = std::numeric_limits<float>::infinity()) noexcept
        : lo (lowest), hi (highest)
    {
        for (auto& v : values)
            v.store (0.0f, std::memory_order_relaxed);
    }

    SharedCurve (const SharedCurve&) = delete;
    SharedCurve& operator= (const SharedCurve&) = delete;

    float get (int i) const noexcept { return values[(size_t) i].load (std::memory_order_relaxed); }
    void set (int i, float v) noexcept { values[(size_t) i].store (limit (v), std::memory_order_relaxed); }
    float operator[] (int i) const noexcept { return get (i); }

    void read (float* out) const noexcept
    {
        for (int i = 0; i < N; ++i)
            out[i] = get (i);
    }

    void write (const float* in) noexcept
    {
        for (int i = 0; i < N; ++i)
            set (i, in[i]);
    }

    void fill (float v) noexcept
    {
        for (int i = 0; i < N; ++i)
            set (i, v);
    }

    std::mutex& writerMutex() const noexcept { return writers; }

    float lowest() const noexcept { return lo; }
    float highest() const noexcept { return hi; }
    // The value a write of v stores.
    float limit (float v) const noexcept { return std::isfinite (v) ? std::clamp (v, lo, hi) : 0.0f; }

private:
    const float lo, hi;
    std::array<std::atomic<float>, (size_t) N> values;
    mutable std::mutex writers;
};
} // namespace casmirel
