#pragma once

#include <algorithm>
#include <cmath>

namespace brisquelpro::reduction
{
// The per-bin arithmetic of the reduction estimate and the output stage. Reductions are in
// natural-log units (a reduction e scales a bin by exp (-e)).

inline float finiteOr (float v, float fallback) noexcept { return std::isfinite (v) ? v : fallback; }

constexpr int hopSize = 1024;
// Largest per-bin reduction a network target may ask for (about 52 dB).
constexpr float maxTargetReduction = 6.0f;
// Bins 0..393 come from the networks; the bins above take fallbackTarget().
constexpr int numTargetBins = 394;

// One-pole smoothing coefficient for an attack or release time in milliseconds, at one step per
// hop of an engine running at `engineRate`. 0 (no smoothing) for 0, negative or non-finite times.
inline float timeCoefficient (float ms, double engineRate) noexcept
{
    const double hopsPerSecond = engineRate / (double) hopSize;

    if (! std::isfinite (ms) || ms <= 0.0f)
        return 0.0f;

    const float c = std::exp (-1.0f / (ms * (float) hopsPerSecond / 1000.0f));
    return std::clamp (finiteOr (c, 0.0f), 0.0f, 1.0f);
}

// First bin of the band above a band edge at `hz`, in bins of the rate the engine runs at.
inline int bandEdgeBin (float hz, double engineRate) noexcept
{
    return (int) std::lround ((double) hz / (engineRate * 0.5) * 1024.0);
}

// A network target as the output stage takes it: finite, 0..maxTargetReduction.
inline float sanitiseTarget (float t) noexcept
{
    return std::clamp (finiteOr (t, 0.0f), 0.0f, maxTargetReduction);
}

// The target of the bins above the networks' range: the mean of targets 387, 390 and 393.
inline float fallbackTarget (const float* targets) noexcept
{
    return sanitiseTarget ((sanitiseTarget (targets[387]) + sanitiseTarget (targets[390]) + sanitiseTarget (targets[393])) / 3.0f);
}

// Linear make-up factor for a gain in dB (limited to +-60 dB; 0 dB when not finite).
inline float makeupFactor (float db) noexcept
{
    const float clamped = std::clamp (finiteOr (db, 0.0f), -60.0f, 60.0f);
    return (float) std::exp ((double) clamped * std::log (10.0) / 20.0);
}

// Output gain of a bin with reduction `e`: the removed part 1 - exp (-e) for "Difference";
// otherwise exp (-e) times the make-up factor. While the engine is bypassed the estimate (no
// longer fed by the networks) falls back to 0 at the release rate and is still applied, without
// make-up and without "Difference", so switching the bypass on fades the reduction out. A
// negative or non-finite reduction counts as none, so the reduction never raises a bin.
inline float outputGain (float e, bool enabled, bool difference, float makeup) noexcept
{
    e = std::max (finiteOr (e, 0.0f), 0.0f);
    return ! enabled ? std::exp (-e) : difference ? 1.0f - std::exp (-e) : std::exp (-e) * makeup;
}

// Output gain of a bin of magnitude m with reduction `e`, with the output limit: the cleaned
// magnitude m exp (-e) never exceeds 1, the magnitude of a full-scale sinusoid (in logs,
// min (ln m - e, 0)). Make-up then scales the limited magnitude; "Difference" plays what the
// reduction and the limit removed, max (m - limited, 0); bypassed, the limited magnitude
// plays. Below the limit this is outputGain.
inline float limitedOutputGain (float m, float e, bool enabled, bool difference, float makeup) noexcept
{
    const float gain = outputGain (e, enabled, difference, makeup);

    if (! (m > 1.0f) || ! std::isfinite (m))
        return gain;

    const float cleaned = m * std::exp (-std::max (finiteOr (e, 0.0f), 0.0f));

    if (! (cleaned > 1.0f))
        return gain;

    const float out = ! enabled ? 1.0f : difference ? m - 1.0f : makeup;
    return out / m;
}
} // namespace brisquelpro::reduction
