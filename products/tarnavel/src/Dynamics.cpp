#include "tarnavel/Dynamics.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace tarnavel
{
namespace
{
    constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
    // Levels above this (an infinite sample) are treated as this, so the gain stays finite.
    constexpr float maxLevelDb = 400.0f;

    float coefficientFor (double rate, float time) noexcept
    {
        if (! (rate > 0.0) || ! (time > 0.0f))
            return 1.0f;

        return 1.0f - std::exp (-1.0f / ((float) rate * time));
    }

    // 20 log10 |x|; -inf for 0 and for a sample that is not a number, capped for infinities.
    inline float levelDb (float x) noexcept
    {
        const float l = 20.0f * std::log10 (std::abs (x));
        if (std::isnan (l))
            return minusInfinity;
        return std::min (l, maxLevelDb);
    }

    // The linear magnitude at and below which a compressor's static curve gives no gain change
    // (the lower edge of its knee): samples that quiet need no logarithm.
    inline float quietMagnitude (float thresholdDb, float halfKneeDb) noexcept
    {
        return std::pow (10.0f, (thresholdDb - halfKneeDb) * 0.05f);
    }

    // levelDb (x), or -inf for a sample at or below `quiet` (the static curve is flat there, so
    // the two give the same gain).
    inline float levelAboveQuietDb (float x, float quiet) noexcept
    {
        return std::abs (x) <= quiet ? minusInfinity : levelDb (x);
    }

    constexpr float dbToExponent = 0.05f * 2.302585093f; // 10^(d/20) = e^(d * ln 10 / 20)
} // namespace

Compressor::Compressor() noexcept
{
    attackCoeff = coefficientFor (sampleRate, attackTime);
    releaseCoeff = coefficientFor (sampleRate, releaseTime);
}

void Compressor::setTiming (double newSampleRate, float newAttackTime, float newReleaseTime) noexcept
{
    sampleRate = newSampleRate;
    attackTime = newAttackTime;
    releaseTime = newReleaseTime;
    attackCoeff = coefficientFor (sampleRate, attackTime);
    releaseCoeff = coefficientFor (sampleRate, releaseTime);
}

void Compressor::setKneeWidth (float widthDb) noexcept
{
    kneeWidthDb = std::max (0.0f, widthDb);
    halfKneeDb = 0.5f * kneeWidthDb;
}

float Compressor::computeGainDb (float x) const noexcept
{
    const float h = halfKneeDb;
    if (x <= -h)
        return 0.0f;
    if (x <= h && kneeWidthDb > 0.0f)
        return slope * 0.5f * (x + h) * (x + h) / kneeWidthDb;
    return slope * x;
}

float Compressor::automaticMakeUpDb() const noexcept
{
    return -0.5f * computeGainDb (0.0f - thresholdDb);
}

void Compressor::smoothTowards (float targetDb) noexcept
{
    const float d = targetDb - gainDb;
    gainDb += d * (d < 0.0f ? attackCoeff : releaseCoeff);
    if (! std::isfinite (gainDb))
        gainDb = 0.0f;
}

void Compressor::process (float* samples, int numSamples, bool autoMakeUp) noexcept
{
    makeUpDb = autoMakeUp ? automaticMakeUpDb() : 0.0f;

    if (samples == nullptr || numSamples <= 0)
        return;

    const float wet = mix;
    const float dry = 1.0f - mix;
    const float quiet = quietMagnitude (thresholdDb, halfKneeDb);
    // The applied gain's factor is recomputed only when the gain moves (it sits still below
    // the knee once released, and with a constant make-up).
    float lastDb = 0.0f, lastFactor = 1.0f;

    // Two passes per chunk: the smoothed gains first, then the gains applied. The smoother's
    // state runs on from chunk to chunk, so this equals two passes over the whole block.
    for (int start = 0; start < numSamples; start += scratchSize)
    {
        const int count = std::min (scratchSize, numSamples - start);
        float* x = samples + start;

        // The smoother's state in a local: the samples may alias nothing here, but the compiler
        // cannot know that about a member.
        float g = gainDb;
        const float attack = attackCoeff, release = releaseCoeff, threshold = thresholdDb;
        for (int i = 0; i < count; ++i)
        {
            const float d = computeGainDb (levelAboveQuietDb (x[i], quiet) - threshold) - g;
            g += d * (d < 0.0f ? attack : release);
            if (! std::isfinite (g))
                g = 0.0f;
            scratch[i] = g;
        }
        gainDb = g;

        for (int i = 0; i < count; ++i)
        {
            const float appliedDb = scratch[i] + makeUpDb;
            if (appliedDb != lastDb)
            {
                lastDb = appliedDb;
                lastFactor = std::exp (appliedDb * dbToExponent);
            }
            x[i] = x[i] * wet * lastFactor + dry * x[i];
        }
    }
}

void LookAheadLimiter::resetLookAhead() noexcept
{
    std::fill (std::begin (delayRing), std::end (delayRing), 0.0f);
    writePos = 0;
    heldLevelDb = minusInfinity;
}

void LookAheadLimiter::process (float* samples, int numSamples, bool bypass) noexcept
{
    if (samples == nullptr || numSamples <= 0)
        return;

    // Below the knee's lower edge a sample's exact level does not matter: it can neither start
    // a hold (that needs a held level above the threshold) nor, held, ask for a gain change.
    const float quiet = quietMagnitude (thresholdDb, halfKneeDb);

    for (int i = 0; i < numSamples; ++i)
    {
        const float x = samples[i];
        const float level = levelAboveQuietDb (x, quiet);

        if (level > heldLevelDb && heldLevelDb > thresholdDb)
        {
            heldLevelDb = level;
            holdCount = ringSize;
        }
        else
        {
            holdCount = std::max (holdCount - 1, 0);
            if (holdCount == 0)
                heldLevelDb = level;
        }

        delayRing[writePos] = x;
        if (++writePos == ringSize)
            writePos = 0;
        const float delayed = delayRing[writePos];

        smoothTowards (computeGainDb (heldLevelDb - thresholdDb));

        const float appliedDb = (bypass ? 0.0f : gainDb) + makeUpDb;
        samples[i] = appliedDb == 0.0f ? delayed : delayed * std::exp (appliedDb * dbToExponent);
    }
}

void configureCompressor (Compressor& c, double sampleRate) noexcept
{
    c.setKneeWidth (5.0f);
    c.setTiming (sampleRate, 0.001f, 0.03f);
}

void configureLookAheadLimiter (LookAheadLimiter& l, double sampleRate) noexcept
{
    l.thresholdDb = -3.0f;
    l.setKneeWidth (0.0f);
    l.slope = -0.995f;
    l.makeUpDb = 0.0f;
    l.mix = 1.0f;
    l.setTiming (sampleRate, 0.001f, 0.01f);
    l.resetLookAhead();
}

void configureFinalLimiter (Compressor& c, double sampleRate) noexcept
{
    c.thresholdDb = -2.0f;
    c.setKneeWidth (0.0f);
    c.slope = -0.999f;
    c.makeUpDb = 0.0f;
    c.mix = 1.0f;
    c.setTiming (sampleRate, 5.0e-7f, 1.0e-6f);
}

void setUpCompressorLevel (Compressor& c, int level, float amount, float baseThresholdDb, float baseRatio) noexcept
{
    switch (level)
    {
        case 0:
            c.thresholdDb = baseThresholdDb + 4.0f;
            c.slope = 1.0f / (baseRatio + 2.0f) - 1.0f;
            c.mix = amount / 1.2f;
            break;
        case 1:
            c.thresholdDb = baseThresholdDb + 6.0f;
            c.slope = 1.0f / baseRatio - 1.0f;
            c.mix = amount / 1.5f;
            break;
        case 2:
            c.thresholdDb = baseThresholdDb + 8.0f;
            c.slope = 1.0f / (baseRatio - 1.0f) - 1.0f;
            c.mix = amount * 0.5f;
            break;
        default:
            break;
    }
}
} // namespace tarnavel
