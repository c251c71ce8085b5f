#pragma once

#include "casmirel/EqEstimator.h"
#include "casmirel/LearningRecorder.h"
#include "casmirel/Parameters.h"
#include "casmirel/SharedCurve.h"
#include "quenvald/SpectralFrameHistory.h"
#include "quenvald/SpectralFramePath.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace casmirel
{
// Per-channel spectral equaliser on the shared frame path (quenvald::SpectralFramePath): every
// 1024 engine samples it analyses a 2048-sample Hann-windowed frame, applies the per-bin cut
// `gainCurve` (natural-log units, positive = attenuation) and the make-up gain to the frame
// `lookAheadHops` hops back (0 in static mode, 2 in dynamic mode) and resynthesises it by
// overlap-add. The engine runs at 48 kHz (44.1 kHz for 44.1/88.2 kHz hosts) and converts other
// rates in a streaming way; input to output is exactly getLatencySamples() host samples.
//
// The master (mono input, or the stereo half-sum) computes the gain curve each hop: in static
// mode from `staticCurve`, in dynamic mode from its estimator's prediction shaped by Amount,
// Threshold, Max Reduction and Speed (broadband or three bands), then smoothed across frequency.
// Followers take the master's curve of the same hop (followGainsOf) and only apply it.
class SpectralEqEngine
{
public:
    using FramePath = quenvald::SpectralFramePath;
    static constexpr int frameSize = FramePath::frameSize;
    static constexpr int hopSize = FramePath::hopSize;
    static constexpr int numBins = FramePath::numBins;
    static constexpr int numPoints = EqEstimator::numPoints;
    static constexpr int maxLookAheadHops = 2;
    static constexpr int outputQueueSize = 20480;
    static constexpr float silentMagnitude = 5.0e-9f;
    static constexpr float logFallback = 12.21f;
    // Limits of a cut before it becomes a gain (about -40 dB boost .. 106 dB cut).
    static constexpr float minCut = -4.6051702f, maxCut = logFallback;

    static FramePath::Options framePathOptions() noexcept
    {
        return { quenvald::engineRates::keep44k1Family, maxLookAheadHops, outputQueueSize };
    }

    SpectralEqEngine();
    ~SpectralEqEngine();

    SpectralEqEngine (const SpectralEqEngine&) = delete;
    SpectralEqEngine& operator= (const SpectralEqEngine&) = delete;

    // Gives the master its dynamic-mode estimator (no network yet); followers get none.
    void createEstimator (bool follower);

    // Back to silence for the current sampleRate and lookAheadHops. Not on the audio thread
    // while it processes this engine.
    void reset();

    // Processes `samples` in place with these settings. Audio thread; no allocation, no lock.
    void process (float* samples, int numSamples, const EngineSettings& settings) noexcept;

    // Follower: takes the master's curve and make-up when the master has made a hop since the
    // last copy (the processor runs the master first on the same samples, so both hop together).
    void followGainsOf (const SpectralEqEngine& master) noexcept;
    // Sets the curve to apply directly (1025 values).
    void copyGainsFrom (const float* gains) noexcept;

    static double engineRateFor (double hostRate) noexcept { return quenvald::engineRates::keep44k1Family (hostRate); }
    static int computeLatencySamples (double hostRate, int lookAhead) noexcept
    {
        return FramePath::computeLatency (framePathOptions(), hostRate, lookAhead);
    }
    int getLatencySamples() const noexcept { return path.getLatency(); }
    double getEngineRate() const noexcept { return path.getEngineRate(); }
    uint64_t getHopCount() const noexcept { return path.getHopCount(); }

    // Gain-curve helpers (also used by the editor's displays and the tests).
    // Bin of a split frequency at the engine rate: round (f / (R / 2) * 1024).
    static int splitBin (float frequency, double engineRate) noexcept;
    // One-pole coefficient of a Speed setting (1..100) at the engine's hop rate.
    static float speedCoefficient (float speed, double engineRate) noexcept;
    // Mean of the 55 band values over bins 0..164 (bands as the estimator's).
    static float meanBandReduction (const float* curve) noexcept;
    // Cepstral smoothing across frequency of a 1025-bin cut curve, in place.
    void smoothLogSpectrum (float* curve) noexcept;

    //==========================================================================================
    // Shared with the processor, the editor and the learning run
    // The static-mode curve, edited off the audio thread. It holds only cuts the engine applies
    // (minCut .. maxCut), so every curve learned, snapshotted, drawn or restored is saved and
    // restored exactly as it stands.
    SharedCurve<numPoints> staticCurve { minCut, maxCut };
    SharedCurve<numBins> publishedCurve;  // master: the gain curve of the last hop, for readers
    LearningRecorder learningFrames;      // master: frames for the learning run
    quenvald::SpectralFrameHistory inputSpectrumFrames { 2, numBins };  // displays: copyFrame
    quenvald::SpectralFrameHistory outputSpectrumFrames { 2, numBins };
    quenvald::SpectralFrameHistory curveFrames { 10, numBins };
    std::atomic<float> inputSpectrumSum { 0.0f }, outputSpectrumSum { 0.0f };
    std::atomic<float> autoMakeUpDb { 0.0f };  // master: the running automatic make-up
    std::atomic<bool> soloLow { false }, soloMid { false }, soloHigh { false };
    std::atomic<float> sampleRate { 48000.0f };
    std::atomic<int> lookAheadHops { 2 };
    bool isFollower = false;
    std::unique_ptr<EqEstimator> estimator;

    // The curve applied at the last hop (audio thread; tests read it between blocks).
    const float* getGainCurve() const noexcept { return gains.data(); }
    float getAppliedMakeUpDb() const noexcept { return makeupDb; }

private:
    const float* hop() noexcept;
    void computeGainCurve (bool silent) noexcept;
    void shapeDynamic() noexcept;
    void updateFactors() noexcept;
    void applyBandSolo (float* samples, int numSamples) noexcept;

    FramePath path { framePathOptions() };
    EngineSettings settings;

    std::array<float, numBins> magnitudes {}, frameMagnitudes {}, processed {}, display {};
    std::array<float, 2 * numBins> outSpectrum {};
    std::array<float, numPoints> raw {};
    std::array<float, numBins> smoothing {}, gains {}, cutFactors {};
    std::array<float, 2 * frameSize> lifterSpectrum {}, cepstrum {};
    float makeupDb = 0.0f, runningMakeUp = 0.0f;
    bool autoWasOn = false;
    uint64_t copiedHop = 0;

    juce::IIRFilter filterA, filterB, filterC, filterD;
    int soloDesignBand = -1;
    float soloDesignLowMid = 0.0f, soloDesignMidHigh = 0.0f;
    double soloDesignRate = 0.0;
};
} // namespace casmirel
