#pragma once

// Time-domain dynamics of the speech chain: the compressor ahead of the spectral stage, and the
// look-ahead limiter and brick-wall stage at the end of the chain.
//
// Usage (engine, one channel, all on the audio thread after prepare):
//
//     tarnavel::Compressor compressor, finalLimiter;
//     tarnavel::LookAheadLimiter lookAheadLimiter;
//     // prepare (internal rate 44100 or 48000):
//     tarnavel::configureCompressor (compressor, rate);
//     tarnavel::configureLookAheadLimiter (lookAheadLimiter, rate);
//     tarnavel::configureFinalLimiter (finalLimiter, rate);
//     // each block:
//     tarnavel::setUpCompressorLevel (compressor, level, amount, baseThresholdDb, baseRatio);
//     compressor.process (samples, n, true);              // when on and not bypassed
//     ...
//     lookAheadLimiter.process (samples, n, bypassOn);    // always: it delays by 48 samples
//     finalLimiter.process (samples, n, false);           // when not bypassed
//     // engine reset: lookAheadLimiter.resetLookAhead();
//
// Nothing here allocates; any block length is accepted (the compressor works through a fixed
// scratch area in chunks). Time constants are computed for the rate given to the configure
// functions; the limiter's look-ahead stays 48 samples at every rate.

#include <limits>

namespace tarnavel
{
class Compressor
{
public:
    Compressor() noexcept;

    // Sets the rate and time constants and recomputes both smoothing coefficients
    // (1 - e^(-1 / (rate * time)), single precision).
    void setTiming (double newSampleRate, float newAttackTime, float newReleaseTime) noexcept;
    // Knee width W in dB (the half knee follows as W / 2).
    void setKneeWidth (float widthDb) noexcept;

    // In place. With autoMakeUp the make-up is first set to half the static reduction of a
    // 0 dBFS sample; without it the make-up is 0.
    void process (float* samples, int numSamples, bool autoMakeUp) noexcept;

    // Static curve: the gain in dB for a level `overshootDb` above (or below) the threshold.
    float computeGainDb (float overshootDb) const noexcept;
    // -0.5 * computeGainDb (0 - thresholdDb).
    float automaticMakeUpDb() const noexcept;

    // Smoothed gain back to 0 dB.
    void resetGain() noexcept { gainDb = 0.0f; }

    double sampleRate = 48000.0;
    float kneeWidthDb = 5.0f;
    float halfKneeDb = 2.5f;
    float thresholdDb = -10.0f;
    float attackTime = 0.001f;
    float releaseTime = 0.03f;
    float slope = 0.0f; // 1/ratio - 1; 0 = no gain change
    float makeUpDb = 0.0f;
    float gainDb = 0.0f; // smoothed gain carried across samples and blocks
    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;
    float mix = 1.0f; // share of the processed signal

protected:
    // One step of the dB-domain smoother towards `targetDb`; keeps gainDb finite.
    void smoothTowards (float targetDb) noexcept;

private:
    static constexpr int scratchSize = 256;
    float scratch[scratchSize] {};
};

class LookAheadLimiter : public Compressor
{
public:
    static constexpr int ringSize = 49; // 48 samples of look-ahead

    LookAheadLimiter() noexcept = default;

    // In place, delayed by 48 samples. With bypass the gain applied is 0 dB but the delay, the
    // hold and the smoothing run as usual.
    void process (float* samples, int numSamples, bool bypass) noexcept;

    // The engine's reset: ring zeroed, write position 0, no held level (hold count and the
    // smoothed gain carry over).
    void resetLookAhead() noexcept;

    int holdCount = 0;
    float heldLevelDb = -std::numeric_limits<float>::infinity();
    int writePos = 0;
    float delayRing[ringSize] {};
};

// The three stages' fixed set-ups at the chain's rate.
// Compressor: knee 5 dB, attack 1 ms, release 30 ms (threshold, slope and mix per block).
void configureCompressor (Compressor& c, double sampleRate) noexcept;
// Look-ahead limiter: -3 dBFS, no knee, slope -0.995 (200:1), attack 1 ms, release 10 ms.
void configureLookAheadLimiter (LookAheadLimiter& l, double sampleRate) noexcept;
// Brick-wall stage: -2 dBFS, no knee, slope -0.999 (1000:1), attack 0.5 us, release 1 us
// (both coefficients 1: the gain follows the static curve sample by sample).
void configureFinalLimiter (Compressor& c, double sampleRate) noexcept;

// Per-block set-up of the compressor from the level (0, 1, 2; anything else leaves the
// compressor as it is) and the amount a in 0..1:
//   0: threshold B + 4, ratio R + 2, mix a / 1.2
//   1: threshold B + 6, ratio R,     mix a / 1.5
//   2: threshold B + 8, ratio R - 1, mix a / 2
void setUpCompressorLevel (Compressor& c, int level, float amount,
                           float baseThresholdDb = -28.0f, float baseRatio = 3.0f) noexcept;
} // namespace tarnavel
