#pragma once

// ITU-R BS.1770 momentary loudness (K-weighted mean square of the last 400 ms, renewed every
// bin of 50 ms at 44.1/48 kHz) and the biquad behind its K-weighting.
//
// Usage (engine, audio thread after prepare):
//
//     tarnavel::LoudnessMeter meter;                 // works at 44.1 kHz stereo until prepared
//     meter.prepare (internalRate, 1, maxBlock);     // allocates; not on the audio thread
//     meter.process (samples, n);                    // any n: nothing allocates
//     float lufs = meter.getMomentaryLoudness();     // -300 when nothing has been measured
//     bool real = meter.hasFullWindow();             // 400 ms of non-silent audio since reset
//     meter.reset();                                 // clears the window, keeps the filters
//
// Channel weights follow the channel count: 5 channels (L R C Ls Rs) weigh the surrounds 1.41,
// 6 channels (L R C LFE Ls Rs) leave the LFE out and weigh the surrounds 1.41; any other count
// weighs every channel 1. setChannelWeight overrides a weight after prepare.

#include <cstddef>
#include <vector>

namespace tarnavel
{
class SecondOrderIIRFilter
{
public:
    // Coefficients at 48 kHz (a0 = 1).
    SecondOrderIIRFilter (double b0, double b1, double b2, double a1, double a2) noexcept;
    virtual ~SecondOrderIIRFilter() = default;

    // Fresh zero state for numChannels channels; coefficients for the rate (the 48 kHz set
    // as given at exactly 48000, otherwise re-derived from the analogue prototype with the
    // same Q, gains and warped corner). Allocates.
    virtual void prepare (double sampleRate, int numChannels);
    virtual void release() {}

    // In place on channels 0 .. min(numChannels, prepared) - 1 (direct form II, double
    // precision; outputs at or below 1e-8 in magnitude, or not a number, become 0; a
    // non-finite sample restarts its channel from rest instead of poisoning the state).
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    // One sample of one prepared channel.
    inline double processSample (int channel, double x) noexcept
    {
        double w = x - a1 * z1[(std::size_t) channel] - a2 * z2[(std::size_t) channel];
        if (w - w != 0.0) // not finite: restart this channel from rest
        {
            w = 0.0;
            z1[(std::size_t) channel] = 0.0;
            z2[(std::size_t) channel] = 0.0;
        }
        double y = b0 * w + b1 * z1[(std::size_t) channel] + b2 * z2[(std::size_t) channel];
        if (! (y > 1.0e-8 || y < -1.0e-8))
            y = 0.0;
        z2[(std::size_t) channel] = z1[(std::size_t) channel];
        z1[(std::size_t) channel] = w;
        return y;
    }

    // Zero state of every prepared channel (a non-finite state is also cleared this way).
    void resetState() noexcept;

    double getB0() const noexcept { return b0; }
    double getB1() const noexcept { return b1; }
    double getB2() const noexcept { return b2; }
    double getA1() const noexcept { return a1; }
    double getA2() const noexcept { return a2; }
    int getNumChannels() const noexcept { return numChannels; }

private:
    double b0At48k, b1At48k, b2At48k, a1At48k, a2At48k;
    double b0, b1, b2, a1, a2;
    double qualityFactor = 0.0, highGain = 0.0, bandGain = 0.0, lowGain = 0.0, warpAngle = 0.0;
    int numChannels = 0;
    std::vector<double> z1, z2;
};

class LoudnessMeter
{
public:
    static constexpr float floorLufs = -300.0f;

    LoudnessMeter();

    // Allocates: call outside the audio thread. Resets the window and the filters' state.
    void prepare (double sampleRate, int numChannels, int blockSize);
    // Empties the window (reading -300, no full window) and zeroes the filters' state.
    void reset() noexcept;

    // Measures a block (read only); any length.
    void process (const float* const* channels, int numChannelsInBlock, int numSamples) noexcept;
    void process (const float* mono, int numSamples) noexcept { process (&mono, 1, numSamples); }

    float getMomentaryLoudness() const noexcept { return momentaryLufs; }
    // True once the 400 ms window holds only completed, non-silent bins measured since reset.
    bool hasFullWindow() const noexcept { return liveBins >= momentaryBins; }

    void setChannelWeight (int channel, double weight) noexcept;

    int getBinLength() const noexcept { return binLength; }
    int getMomentaryBins() const noexcept { return momentaryBins; }
    int getMomentaryLength() const noexcept { return momentaryLength; }
    double getSampleRate() const noexcept { return sampleRate; }
    const SecondOrderIIRFilter& getPreFilter() const noexcept { return preFilter; }
    const SecondOrderIIRFilter& getRlbFilter() const noexcept { return rlbFilter; }

private:
    void completeBin() noexcept;

    SecondOrderIIRFilter preFilter;
    SecondOrderIIRFilter rlbFilter;
    double sampleRate = 44100.0;
    int numChannels = 0;
    int ringLength = 0;
    int binLength = 0;
    int momentaryBins = 0;
    int momentaryLength = 0;
    std::vector<std::vector<double>> binRing;
    int activeBin = 0;
    int samplesInActiveBin = 0;
    int liveBins = 0; // completed non-silent bins in a row since reset (saturating)
    bool activeBinInvalid = false; // the active bin met a non-finite sample (counted as 0)
    std::vector<double> meanSquare400ms;
    std::vector<double> channelWeight;
    float momentaryLufs = floorLufs;
};

// Bins per second for a rate: 20 when the integer rate is a multiple of 20, otherwise the first
// of 30, 40, 50, ... that divides it, or 10 once the candidate exceeds half the rate.
int loudnessBinsPerSecond (double sampleRate) noexcept;
} // namespace tarnavel
