/*
 * Measures momentary loudness over a sliding 400 ms window. Samples pass through two K-weighting
 * filters, and their squares are summed per channel into short bins held in a ring. Each time a
 * bin fills up, the newest bins are combined into one weighted LUFS value and the ring moves on.
 * prepare() sizes all buffers and must run again when the sample rate or channel count changes;
 * process() then works on that storage without allocating.
 */
#include "tarnavel/LoudnessMeter.h"

#include <algorithm>
#include <cmath>

namespace tarnavel
{
namespace
{
    // K-weighting at 48 kHz, ITU-R BS.1770: the pre-filter (high shelf) and the RLB high-pass.
    constexpr double preB0 = 1.53512485958697, preB1 = -2.69169618940638, preB2 = 1.19839281085285;
    constexpr double preA1 = -1.69065929318241, preA2 = 0.73248077421585;
    constexpr double rlbB0 = 1.0, rlbB1 = -2.0, rlbB2 = 1.0;
    constexpr double rlbA1 = -1.99004745483398, rlbA2 = 0.99007225036621;
} // namespace

//==============================================================================
SecondOrderIIRFilter::SecondOrderIIRFilter (double b0_, double b1_, double b2_, double a1_, double a2_) noexcept
    : b0At48k (b0_), b1At48k (b1_), b2At48k (b2_), a1At48k (a1_), a2At48k (a2_),
      b0 (b0_), b1 (b1_), b2 (b2_), a1 (a1_), a2 (a2_)
{
    // Undoes the bilinear transform to get rate-independent parameters. The two sums are 4k²/D and
    // 4/D with the same D, so their ratio is k², where k is the tangent of half the corner's
    // angular frequency at 48 kHz.
    const double k = std::sqrt ((a1_ + a2_ + 1.0) / (a2_ - a1_ + 1.0));
    qualityFactor = k / ((2.0 - 2.0 * a2_) / (a2_ - a1_ + 1.0));
    warpAngle = std::atan (k);
    // The response at 0 Hz, with z = 1; the next line is the response at half the sample rate,
    // with z = -1. For the RLB high-pass these come to 0 and about 1.005.
    lowGain = (b0_ + b1_ + b2_) / (a1_ + a2_ + 1.0);
    highGain = (b0_ - b1_ + b2_) / (a2_ - a1_ + 1.0);
    bandGain = (b0_ - b2_) / (1.0 - a2_);
}

void SecondOrderIIRFilter::prepare (double sampleRate, int newNumChannels)
{
    numChannels = std::max (0, newNumChannels);
    z1.assign ((size_t) numChannels, 0.0);
    z2.assign ((size_t) numChannels, 0.0);

    // At 48 kHz the given coefficients are used exactly, without rounding from a recalculation. A
    // rate that is zero, negative or NaN also ends up here.
    if (sampleRate == 48000.0 || ! (sampleRate > 0.0))
    {
        b0 = b0At48k;
        b1 = b1At48k;
        b2 = b2At48k;
        a1 = a1At48k;
        a2 = a2At48k;
        return;
    }

    // Scales the angle so that the corner stays at the same frequency in Hz: at 96 kHz the angle
    // is halved.
    const double k = std::tan (warpAngle * 48000.0 / sampleRate);
    const double q = qualityFactor;
    const double s = 1.0 / (1.0 + k / q + k * k);
    b0 = (highGain + bandGain * k / q + lowGain * k * k) * s;
    b1 = 2.0 * (lowGain * k * k - highGain) * s;
    b2 = (highGain - bandGain * k / q + lowGain * k * k) * s;
    a1 = 2.0 * (k * k - 1.0) * s;
    a2 = (1.0 - k / q + k * k) * s;
}

void SecondOrderIIRFilter::process (float* const* channels, int numChannelsInBuffer, int numSamples) noexcept
{
    if (channels == nullptr)
        return;

    // Channels beyond the prepared count have no filter state and pass through unchanged.
    const int count = std::min (numChannelsInBuffer, numChannels);
    for (int c = 0; c < count; ++c)
    {
        float* x = channels[c];
        if (x == nullptr)
            continue;

        for (int i = 0; i < numSamples; ++i)
            x[i] = (float) processSample (c, (double) x[i]);
    }
}

void SecondOrderIIRFilter::resetState() noexcept
{
    std::fill (z1.begin(), z1.end(), 0.0);
    std::fill (z2.begin(), z2.end(), 0.0);
}

//==============================================================================
int loudnessBinsPerSecond (double sampleRate) noexcept
{
    const long rate = (long) sampleRate;
    if (rate <= 0)
        return 10;
    if (rate % 20 == 0)
        return 20;

    // Looks for a multiple of ten that divides the rate, so that bins hold whole numbers of
    // samples and 0.4 s is a whole number of bins. 22050 gives 30 bins of 735 samples; 11025 has
    // no such divisor and falls back to 10.
    for (long p = 30;; p += 10)
    {
        if (p > rate / 2)
            return 10;
        if (rate % p == 0)
            return (int) p;
    }
}

LoudnessMeter::LoudnessMeter()
    : preFilter (preB0, preB1, preB2, preA1, preA2),
      rlbFilter (rlbB0, rlbB1, rlbB2, rlbA1, rlbA2)
{
    prepare (44100.0, 2, 512);
}

void LoudnessMeter::prepare (double newSampleRate, int newNumChannels, int /*blockSize*/)
{
    // Blocks are measured in place through the filters' state, sample by sample, so no copy
    // of the block is kept and the block size needs no buffer.
    sampleRate = newSampleRate;
    numChannels = std::max (1, newNumChannels);
    preFilter.prepare (sampleRate, numChannels);
    rlbFilter.prepare (sampleRate, numChannels);

    const int p = loudnessBinsPerSecond (sampleRate);
    // The ring covers 3 s. At 48 kHz there are 20 bins a second, so it has 60 bins of 2400
    // samples, and the 400 ms window is 8 bins or 19200 samples.
    ringLength = 3 * p;
    binLength = std::max (1, (int) (sampleRate / p));
    momentaryBins = std::max (1, (int) (0.4 * p));
    momentaryLength = momentaryBins * binLength;

    binRing.assign ((size_t) numChannels, std::vector<double> ((size_t) ringLength, 0.0));
    meanSquare400ms.assign ((size_t) numChannels, 0.0);

    channelWeight.assign ((size_t) numChannels, 1.0);
    if (numChannels == 5)
    {
        channelWeight[3] = 1.41;
        channelWeight[4] = 1.41;
    }
    else if (numChannels == 6)
    {
        channelWeight[3] = 0.0; // LFE
        channelWeight[4] = 1.41;
        channelWeight[5] = 1.41;
    }

    reset();
}

void LoudnessMeter::reset() noexcept
{
    for (auto& ring : binRing)
        std::fill (ring.begin(), ring.end(), 0.0);
    std::fill (meanSquare400ms.begin(), meanSquare400ms.end(), 0.0);
    activeBin = 0;
    samplesInActiveBin = 0;
    liveBins = 0;
    activeBinInvalid = false;
    momentaryLufs = floorLufs;
    preFilter.resetState();
    rlbFilter.resetState();
}

void LoudnessMeter::setChannelWeight (int channel, double weight) noexcept
{
    // prepare() writes the default weights again, so a custom weight has to be set after it;
    // reset() keeps it.
    if (channel >= 0 && channel < (int) channelWeight.size())
        channelWeight[(size_t) channel] = weight;
}

void LoudnessMeter::completeBin() noexcept
{
    double s = 0.0;
    bool silent = true;

    for (int c = 0; c < numChannels; ++c)
    {
        const auto& ring = binRing[(size_t) c];
        double sum = 0.0;
        // Walks back from the newest bin and wraps at the start of the ring: with 60 bins, 8 in
        // the window and bin 2 active, it reads 2, 1, 0, then 59 down to 55.
        for (int b = 0, idx = activeBin; b < momentaryBins; ++b)
        {
            sum += ring[(size_t) idx];
            idx = idx == 0 ? ringLength - 1 : idx - 1;
        }

        if (ring[(size_t) activeBin] > 0.0 && channelWeight[(size_t) c] > 0.0)
            silent = false;

        // Divides by the full window even when few bins are filled, so the reading climbs over the
        // first 400 ms after a reset.
        meanSquare400ms[(size_t) c] = sum / momentaryLength;
        s += channelWeight[(size_t) c] * meanSquare400ms[(size_t) c];
    }

    const double lufs = s > 0.0 ? -0.691 + 10.0 * std::log10 (s) : (double) floorLufs;
    momentaryLufs = std::isfinite (lufs) ? (float) std::max (lufs, (double) floorLufs) : floorLufs;

    // Counts the unbroken run of valid bins with sound, up to the ring's length. One silent or
    // invalid bin starts it again from zero.
    liveBins = silent || activeBinInvalid ? 0 : std::min (liveBins + 1, ringLength);
    activeBinInvalid = false;

    // The next bin holds the oldest data and must be cleared, because process() adds to it.
    activeBin = (activeBin + 1) % ringLength;
    for (auto& ring : binRing)
        ring[(size_t) activeBin] = 0.0;
    samplesInActiveBin = 0;
}

void LoudnessMeter::process (const float* const* channels, int numChannelsInBlock, int numSamples) noexcept
{
    if (channels == nullptr || numSamples <= 0)
        return;

    const int measured = std::min (numChannels, numChannelsInBlock);
    int pos = 0;

    while (pos < numSamples)
    {
        // Stops at the bin's edge: with bins of 2400 and blocks of 512, the fifth block gives 352
        // samples to the first bin and 160 to the next.
        const int count = std::min (numSamples - pos, binLength - samplesInActiveBin);

        for (int c = 0; c < measured; ++c)
        {
            const float* x = channels[c];
            if (x == nullptr)
                continue;

            double sum = 0.0;
            for (int i = pos; i < pos + count; ++i)
            {
                const float pre = (float) preFilter.processSample (c, (double) x[i]);
                const float k = (float) rlbFilter.processSample (c, (double) pre);
                sum += (double) (k * k);
            }

            // A non-finite input poisons only the bins it lands in: the filters restart.
            if (! std::isfinite (sum))
            {
                // Clears the filters of all channels, and drops this stretch of the current
                // channel; what the bin had already gathered stays.
                preFilter.resetState();
                rlbFilter.resetState();
                sum = 0.0;
                activeBinInvalid = true;
            }
            binRing[(size_t) c][(size_t) activeBin] += sum;
        }

        samplesInActiveBin += count;
        pos += count;

        if (samplesInActiveBin >= binLength)
            completeBin();
    }
}
} // namespace tarnavel
