#pragma once

#include "quenvald/DryDelayLine.h"
#include "quenvald/RealFft.h"
#include "quenvald/StreamingRateConverter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quenvald
{
// The rate a spectral engine runs at for a host rate.
using EngineRateRule = double (*) (double hostRate) noexcept;

namespace engineRates
{
    // 44.1 kHz for 44.1 and 88.2 kHz hosts, 48 kHz for every other rate.
    double keep44k1Family (double hostRate) noexcept;
    // 44.1 kHz for 44.1 kHz hosts, 48 kHz for every other rate.
    double keep44k1Only (double hostRate) noexcept;
} // namespace engineRates

// The framing every spectral product shares: a host-rate stream in, the same stream out delayed
// by exactly getLatency() host samples, and in between, at the engine rate, a 2048-sample frame
// analysed every 1024 samples.
//
// Each hop the path scales and Hann-windows the frame, transforms it into the newest slot of a
// ring of complex spectra (the newest one plus maxLookAheadHops older ones), and calls the
// product's hop function. That function reads (and may clean) the newest spectrum, builds an
// output spectrum from any spectrum in the ring - typically the one `lookAhead` hops back - and
// returns it (null for a silent frame). The path transforms it back and overlap-adds it into an
// output queue. Input samples enter the frame scaled by getFrameScale(); synthesis undoes the
// scale, so a hop function that returns the ring's spectrum unchanged gives back the input.
//
// Host rates that differ from the engine rate are converted in a streaming way
// (StreamingRateConverter), with the exact total delay. After prepare() the path neither
// allocates nor locks.
//
// A product's engine holds one path per channel and writes only its own per-hop work:
//
//     quenvald::SpectralFramePath path { { quenvald::engineRates::keep44k1Only, 2, 20480 } };
//     path.prepare (hostRate, 2);                       // prepareToPlay; latency: path.getLatency()
//     path.process (samples, n, [&]() noexcept {        // processBlock
//         const float* newest = path.getNewestSpectrum(); // estimate from the newest frame ...
//         const float* frame = path.getLookAheadSpectrum(); // ... apply it to the delayed one
//         for (int k = 0; k < SpectralFramePath::numBins; ++k)
//             { out[2 * k] = gain[k] * frame[2 * k]; out[2 * k + 1] = gain[k] * frame[2 * k + 1]; }
//         return out.data();
//     });
class SpectralFramePath
{
public:
    static constexpr int fftOrder = 11;
    static constexpr int frameSize = 1 << fftOrder;
    static constexpr int hopSize = frameSize / 2;
    static constexpr int numBins = frameSize / 2 + 1;

    struct Options
    {
        EngineRateRule engineRateFor = engineRates::keep44k1Family;
        int maxLookAheadHops = 4;      // spectra kept besides the newest
        int outputQueueSize = 20480;   // engine samples
    };

    explicit SpectralFramePath (Options options);

    SpectralFramePath (const SpectralFramePath&) = delete;
    SpectralFramePath& operator= (const SpectralFramePath&) = delete;

    //==========================================================================================
    // Rates and delay
    double engineRateFor (double rate) const noexcept { return options.engineRateFor (rate); }
    // True when the host rate is the engine rate (no conversion).
    bool runsAtHostRate (double rate) const noexcept;
    // Engine-rate delay of the frame path for a look-ahead: (lookAhead + 2) hops.
    int frameDelay (int lookAheadHops) const noexcept { return (clampLookAhead (lookAheadHops) + 2) * hopSize; }
    // Exact delay in host samples from input to output. Non-finite or non-positive host rates
    // count as running at the engine rate.
    int computeLatency (double rate, int lookAheadHops) const noexcept;
    static int computeLatency (const Options& options, double rate, int lookAheadHops) noexcept;

    int clampLookAhead (int hops) const noexcept { return std::clamp (hops, 0, options.maxLookAheadHops); }
    int getMaxLookAhead() const noexcept { return options.maxLookAheadHops; }

    //==========================================================================================
    // Stream
    // Back to silence for this host rate (non-finite or non-positive: 48 kHz) and look-ahead:
    // empty frame with its first hop of zeros, empty ring, empty output queue. The hop count
    // keeps running. Allocates (rate tables): not for the audio thread.
    void prepare (double rate, int lookAheadHops);
    // Changes the look-ahead in the middle of the stream (the output jumps in time). Audio thread.
    void setLookAhead (int lookAheadHops) noexcept;

    double getHostRate() const noexcept { return hostRate; }
    double getEngineRate() const noexcept { return engineRate; }
    int getLookAhead() const noexcept { return lookAhead; }
    int getLatency() const noexcept { return computeLatency (options, hostRate, lookAhead); }
    uint64_t getHopCount() const noexcept { return hopCount; }

    // Runs host-rate samples through the path in place (any count, 0 included). At every hop
    // calls `hop()`, which returns the output spectrum (numBins complex values as re, im pairs)
    // or null for silence. `taps` sees the engine-rate stream: taps.input (x, n) before the path
    // takes samples x, taps.output (y, n) after it gave samples y (n is 1 while converting).
    // Audio thread: no allocation, no lock.
    template <typename Hop, typename Taps>
    void process (float* samples, int numSamples, Hop&& hop, Taps&& taps) noexcept
    {
        if (samples == nullptr || numSamples <= 0)
            return;

        if (directPath)
        {
            // In runs up to the next hop: store the run's samples in the frame, hand them to the
            // taps, then take as many from the output queue. A hop only happens on the first
            // sample of a run, before that sample's output is taken, so this is the same as one
            // take after each push.
            for (int start = 0; start < numSamples;)
            {
                if (sampleCount == frameSize)
                    runHop (hop);

                const int run = std::min (numSamples - start, frameSize - sampleCount);
                float* x = samples + start;
                juce::FloatVectorOperations::multiply (frameBuffer.data() + sampleCount, x, frameScale, run);
                sampleCount += run;
                taps.input (x, run);
                outputQueue.takeBlock (x, run);
                taps.output (x, run);
                start += run;
            }
        }
        else
        {
            auto stage = [&] (float x) noexcept
            {
                if (sampleCount == frameSize)
                    runHop (hop);

                frameBuffer[(size_t) sampleCount++] = x * frameScale;
                const float y = outputQueue.take();
                taps.input (&x, 1);
                taps.output (&y, 1);
                return y;
            };

            for (int i = 0; i < numSamples; ++i)
                samples[i] = rateConverter.processSample (samples[i], stage);
        }
    }

    struct NoTaps
    {
        void input (const float*, int) noexcept {}
        void output (const float*, int) noexcept {}
    };

    template <typename Hop>
    void process (float* samples, int numSamples, Hop&& hop) noexcept
    {
        process (samples, numSamples, std::forward<Hop> (hop), NoTaps {});
    }

    //==========================================================================================
    // Inside a hop function
    // The newest analysis spectrum (numBins complex values); the hop function may clean it.
    float* getNewestSpectrum() noexcept { return spectrumAt (0); }
    // Magnitudes of the newest spectrum into `magnitudes` (numBins values), cleaning the
    // spectrum in place: a non-finite bin becomes 0, so a non-finite input poisons only the
    // frames that contain it, and a frame whose every bin is at or below `silentMagnitude`
    // becomes exact zeros. Returns true for such a silent frame.
    bool analyseNewestSpectrum (float* magnitudes, float silentMagnitude) noexcept;
    // The spectrum `hopsBack` hops before the newest (0..getMaxLookAhead()).
    const float* getSpectrum (int hopsBack) const noexcept { return const_cast<SpectralFramePath*> (this)->spectrumAt (hopsBack); }
    // The spectrum the current look-ahead delays the output to.
    const float* getLookAheadSpectrum() const noexcept { return getSpectrum (lookAhead); }

    // The path's transform, free between the path's own uses (for a product's own spectral
    // smoothing inside its hop function).
    RealFft& getTransform() noexcept { return fft; }

    const juce::Array<float>& getHannWindow() const noexcept { return hannWindow; }
    // Scale applied to samples entering the frame: 2 / (sum of the window).
    float getFrameScale() const noexcept { return frameScale; }

private:
    template <typename Hop>
    void runHop (Hop& hop) noexcept
    {
        analyseFrame();
        synthesiseFrame (hop());
        std::memmove (frameBuffer.data(), frameBuffer.data() + hopSize, sizeof (float) * hopSize);
        sampleCount = hopSize;
    }

    void analyseFrame() noexcept;
    void synthesiseFrame (const float* complexBins) noexcept;
    float* spectrumAt (int hopsBack) noexcept;

    const Options options;
    const juce::Array<float>& hannWindow; // one table for every path of the process
    const float frameScale;

    RealFft fft { fftOrder };
    // The windowed frame and the resynthesised one live in the transform's own buffer, so a
    // hop touches no further frame-sized memory of its own.
    std::array<float, frameSize> frameBuffer {};
    std::array<float, hopSize> overlap {};
    int sampleCount = 0;

    std::vector<float> spectrumRing; // (maxLookAheadHops + 1) x 2 * numBins
    int ringIndex = 0;

    DryDelayLine outputQueue;
    StreamingRateConverter rateConverter;

    double hostRate = 48000.0;
    double engineRate = 48000.0;
    bool directPath = true;
    int lookAhead = 0;
    uint64_t hopCount = 0;
};
} // namespace quenvald
