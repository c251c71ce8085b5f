/*
 * Steers an automatic gain in decibels until the metered loudness meets a target. The caller
 * counts processed samples in countSamples; once enough have gathered, update logs the gain they
 * went out with, estimates the loudness at the present gain and moves the atomic autoGainDb a
 * small step. applyGain separately turns a decibel value into a factor and ramps the audio toward
 * it. The gain history must cover the same stretch of audio as the meter's window, so reset clears
 * both together.
 */
#include "tarnavel/AutoLevel.h"

#include "tarnavel/LoudnessMeter.h"

#include <algorithm>
#include <cmath>

namespace tarnavel
{
AutoLevelSpeed autoLevelSpeed (int level) noexcept
{
    switch (level)
    {
        case 0: return { 0.08f, 150.0f };
        case 1: return { 0.028f, 200.0f };
        case 2: return { 0.008f, 500.0f };
        default: return { 0.03f, 200.0f };
    }
}

AutoLevel::AutoLevel() noexcept = default;

// The gain itself survives: neither autoGainDb nor currentGain is touched, so levelling resumes
// from where it stood. A non-finite target leaves the old estimate in place.
void AutoLevel::reset (float targetLufs, LoudnessMeter& meter, std::atomic<float>& speechPresence) noexcept
{
    if (std::isfinite (targetLufs))
        loudnessEstimate.store (targetLufs);

    driftDb = 0.0f;
    driftCount = 0;
    samplesSinceLevelUpdate = 0;
    historyCount = 0;
    historyPos = 0;
    speechPresence.store (0.0f);
    meter.reset();
}

void AutoLevel::countSamples (int numSamples) noexcept
{
    // Added in 64 bits and capped at 2^30, so the counter cannot overflow if update is not called
    // for a long time.
    if (numSamples > 0)
        samplesSinceLevelUpdate = (int) std::min<long long> ((long long) samplesSinceLevelUpdate + numSamples, 1 << 30);
}

void AutoLevel::recordGain (float gainDb, int samples) noexcept
{
    gainHistory[historyPos] = gainDb;
    samplesHistory[historyPos] = samples;
    historyPos = (historyPos + 1) % historySize;
    historyCount = std::min (historyCount + 1, historySize);
}

float AutoLevel::meanRecentGainDb (int windowSamples, float fallbackDb) const noexcept
{
    double weighted = 0.0;
    long long covered = 0;

    // Walks from the newest entry back and cuts the last one to fit. With a window of 1000 and two
    // entries of 600 samples at -2 dB (newest) and -6 dB, it takes 600 and 400 samples, giving
    // -3.6 dB.
    for (int i = 0, idx = historyPos; i < historyCount && covered < windowSamples; ++i)
    {
        idx = idx == 0 ? historySize - 1 : idx - 1;
        const long long take = std::min<long long> (samplesHistory[idx], windowSamples - covered);
        weighted += (double) gainHistory[idx] * (double) take;
        covered += take;
    }

    if (covered <= 0)
        return fallbackDb;

    // The part of the window older than the history is taken at the oldest known gain's
    // neighbour, the fallback (only right after a reset, when the window is not full anyway).
    if (covered < windowSamples)
        weighted += (double) fallbackDb * (double) (windowSamples - covered);

    return (float) (weighted / (double) windowSamples);
}

bool AutoLevel::update (const LoudnessMeter& meter, float speechPresence, float targetLufs,
                        float loudnessExpertLevel) noexcept
{
    if (samplesSinceLevelUpdate < checkPeriod)
        return false;

    const int elapsed = samplesSinceLevelUpdate;
    samplesSinceLevelUpdate = 0;

    float gainDb = autoGainDb.load();
    if (! std::isfinite (gainDb))
        gainDb = 0.0f;

    // The samples since the last check went out with the gain as it stands now.
    recordGain (gainDb, elapsed);

    // A NaN or out-of-range level fails the comparison and becomes -1, which selects the default
    // speed.
    const int level = (loudnessExpertLevel >= 0.0f && loudnessExpertLevel < 3.0f) ? (int) loudnessExpertLevel : -1;
    const auto speed = autoLevelSpeed (level);

    // Written as a negation so that a NaN presence also holds the gain. The history entry is
    // already recorded by then, so stretches without speech stay accounted for.
    if (! (speechPresence > presenceThreshold))
        return false;

    // Only a full window of real measurement counts.
    const float measured = meter.getMomentaryLoudness();
    if (! meter.hasFullWindow() || ! std::isfinite (measured) || measured <= noMeasurementLufs
        || ! std::isfinite (targetLufs))
        return false;

    // The window mixes stretches levelled with older gains: estimate the output's loudness at
    // the gain that applies from now on.
    const float estimate = measured + (gainDb - meanRecentGainDb (meter.getMomentaryLength(), gainDb));
    // For example, -26 LUFS measured with a mean gain of 2.5 dB and a present gain of 4 dB gives
    // an estimate of -24.5.
    loudnessEstimate.store (estimate);

    const float e = targetLufs - estimate;
    const float c = speed.driftDivisor;
    float d = driftDb;
    int n = driftCount;

    // With the gain at a limit and the error pushing further out, the drift is frozen so it does
    // not wind up.
    const bool pinned = (gainDb >= maxGainDb && e > 0.0f) || (gainDb <= minGainDb && e < 0.0f);

    if (! pinned)
    {
        const float magnitude = std::abs (e);

        if (d >= 0.0f && e >= 0.0f)
        {
            if (magnitude > 3.0f)
            {
                // n grows by the error up to c, so n / c fades the drift in. At level 1 from rest,
                // an error of 5 dB gives n = 5 and d = 0.3 * 5 / 200 = 0.0075.
                n = (int) std::min ((float) n + magnitude, c);
                d = (d + 0.3f) * (float) n / c;
            }
            else
            {
                d *= 0.5f; // close to the target: let the built-up drift go
            }
        }
        else if (d <= 0.0f && e <= 0.0f)
        {
            if (magnitude > 2.0f)
            {
                n = (int) std::min ((float) n + magnitude, c);
                d = (d - 0.3f) * (float) n / c;
            }
            else
            {
                d *= 0.5f;
            }
        }
        else
        {
            // The error has changed sign against the drift, so the build-up is dropped at once
            // rather than carrying the gain past the target.
            n = 0;
            d = 0.0f;
        }

        driftDb = std::clamp (d, -maxDriftDb, maxDriftDb);
        driftCount = n;
    }

    const float step = speed.rate * (std::clamp (e, -maxErrorDb, maxErrorDb) + driftDb);
    const float next = std::clamp (gainDb + step, minGainDb, maxGainDb);
    autoGainDb.store (next);
    return next != gainDb;
}

void AutoLevel::applyGain (float* samples, int numSamples, float gainDb) noexcept
{
    if (samples == nullptr || numSamples <= 0)
        return;

    const float g = std::isfinite (gainDb) ? std::pow (10.0f, gainDb * 0.05f) : currentGain;

    if (g != currentGain)
    {
        // The ramp stops one step short of g, and the next block starts exactly there: going from
        // 1 to 2 over four samples gives 1, 1.25, 1.5, 1.75.
        const float start = currentGain;
        const float step = (g - start) / (float) numSamples;
        for (int k = 0; k < numSamples; ++k)
            samples[k] *= start + (float) k * step;
        currentGain = g;
    }
    else if (g != 1.0f)
    {
        for (int k = 0; k < numSamples; ++k)
            samples[k] *= g;
    }
}
} // namespace tarnavel
