#pragma once

// Automatic level of the loudness stage: moves a gain in dB towards the LUFS target, reading
// the momentary loudness of the engine's own output, only while speech is present; plus the
// gain ramp that the loudness stage applies in both modes.
//
// Usage (engine, audio thread):
//
//     tarnavel::AutoLevel autoLevel;                       // engine member
//     // engine prepare / reset (after the meter has been prepared):
//     autoLevel.reset (settings ? settings->lufsTargetDb : NAN, loudnessMeter, speechPresence);
//     // every block, whatever the switches: the count the chain processes (resampled count
//     // when resampling)
//     autoLevel.countSamples (n);
//     // loudness stage on, not bypassed:
//     if (! isFollower)
//         autoLevel.update (loudnessMeter, speechPresence.load(), settings->lufsTargetDb,
//                           settings->loudnessExpertLevel);
//     autoLevel.applyGain (samples, n, autoLevelOn ? autoLevel.autoGainDb.load()
//                                                  : settings->loudnessGainDb);
//     ...
//     loudnessMeter.process (samples, n);                 // at the end of the chain
//
// The processor reads and writes `autoGainDb` (manual value in manual mode, master's value
// into followers) and seeds `loudnessEstimate` with the target after prepare.
//
// A check (every >= 2048 samples) steps the gain only when speech presence is above 0.95 and
// the meter holds a full 400 ms window of real measurement since its last reset (readings at
// or below -70 LUFS count as none). The drift count saturates at the speed table's divisor,
// the stored drift is clamped to +-10 dB, halves on every check whose error lies within the
// dead zone (3 dB too quiet, 2 dB too loud) so that it cannot wind past the target, and does
// not integrate while the gain sits at a clamp.
// The error is taken against the loudness the output has at the current gain: the meter's
// window still holds audio levelled with the gains of up to 400 ms ago, and the difference
// between the current gain and the mean gain over that window is added to the reading.
// reset() also clears speech presence and the meter's window, so a prepare or a transport
// restart never steps on stale or partial measurements.

#include <atomic>

namespace tarnavel
{
class LoudnessMeter;

struct AutoLevelSpeed
{
    float rate;          // b
    float driftDivisor;  // c
};

// 0: 0.08 / 150; 1: 0.028 / 200; 2: 0.008 / 500; any other level 0.03 / 200.
AutoLevelSpeed autoLevelSpeed (int level) noexcept;

class AutoLevel
{
public:
    static constexpr int checkPeriod = 2048;
    static constexpr float presenceThreshold = 0.95f;
    static constexpr float noMeasurementLufs = -70.0f;
    static constexpr float minGainDb = -20.0f;
    static constexpr float maxGainDb = 40.0f;
    static constexpr float maxDriftDb = 10.0f;
    static constexpr float maxErrorDb = 1.5f;

    AutoLevel() noexcept;

    // Start state for a prepare or reset: estimate = target (when finite), drift and counters
    // 0, gain history emptied, speech presence 0, meter window emptied. autoGainDb and
    // currentGain are kept.
    void reset (float targetLufs, LoudnessMeter& meter, std::atomic<float>& speechPresence) noexcept;

    void countSamples (int numSamples) noexcept;

    // One check; true when it moved autoGainDb. Checks only once >= 2048 samples were counted
    // (and then clears the count).
    bool update (const LoudnessMeter& meter, float speechPresence, float targetLufs,
                 float loudnessExpertLevel) noexcept;

    // Loudness stage gain: ramps linearly over the block from currentGain to 10^(gainDb/20)
    // when it changed (sample k gets currentGain + k * step, the next block starts at the new
    // gain), otherwise multiplies by it; currentGain follows. A non-finite gainDb keeps the
    // current gain.
    void applyGain (float* samples, int numSamples, float gainDb) noexcept;

    std::atomic<float> loudnessEstimate { -16.0f };
    std::atomic<float> autoGainDb { 0.0f };
    float driftDb = 0.0f;
    int driftCount = 0;
    int samplesSinceLevelUpdate = 0;
    float currentGain = 1.0f;

private:
    // Gain in dB held over each stretch of samples between recent checks (the meter's
    // window spans about ten of them).
    static constexpr int historySize = 64;
    float gainHistory[historySize] {};
    int samplesHistory[historySize] {};
    int historyCount = 0;
    int historyPos = 0;
    void recordGain (float gainDb, int samples) noexcept;
    float meanRecentGainDb (int windowSamples, float fallbackDb) const noexcept;
};
} // namespace tarnavel
