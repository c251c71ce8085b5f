#pragma once

// Test signals and the measures the engine and processor tests take of them.

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace quenvald::test
{
// Uniform white noise in [-amplitude, amplitude], the same for the same seed.
inline std::vector<float> noise (int n, float amplitude, unsigned seed = 1)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-amplitude, amplitude);
    std::vector<float> v ((size_t) n);
    for (auto& x : v)
        x = d (rng);
    return v;
}

inline std::vector<float> sine (int n, double freq, double rate, float amplitude)
{
    std::vector<float> v ((size_t) n);
    for (int i = 0; i < n; ++i)
        v[(size_t) i] = amplitude * (float) std::sin (2.0 * M_PI * freq * i / rate);
    return v;
}

// Largest |out[i] - in[i - delay]| over [from, to).
inline float maxDelayedError (const std::vector<float>& in, const std::vector<float>& out, int delay, int from, int to)
{
    float err = 0.0f;
    for (int i = std::max (from, 0); i < std::min<int> (to, (int) out.size()); ++i)
    {
        const float ref = i - delay >= 0 ? in[(size_t) (i - delay)] : 0.0f;
        err = std::max (err, std::abs (out[(size_t) i] - ref));
    }
    return err;
}

inline int argMaxAbs (const std::vector<float>& v)
{
    int best = 0;
    for (int i = 1; i < (int) v.size(); ++i)
        if (std::abs (v[(size_t) i]) > std::abs (v[(size_t) best]))
            best = i;
    return best;
}

// Largest |x[i]| from index `from` on.
inline float peakOf (const std::vector<float>& x, size_t from = 0)
{
    float m = 0.0f;
    for (size_t i = from; i < x.size(); ++i)
        m = std::max (m, std::abs (x[i]));
    return m;
}

// x scaled so that its largest |x[i]| is `peak`.
inline std::vector<float> scaledToPeak (std::vector<float> x, float peak)
{
    const float m = peakOf (x);
    for (auto& v : x)
        v *= peak / m;
    return x;
}
} // namespace quenvald::test
