/*
 * Turns overlapping frames of audio into spectra and spectra back into audio, at an engine rate
 * chosen from the host rate. Each analysed frame goes into a ring that also keeps the spectra
 * needed for look-ahead; synthesis overlap-adds one hop at a time into the output queue. When the
 * two rates differ, a rate converter bridges them, and its delay has to follow the look-ahead.
 * prepare() sets the rates and clears the audio state, whereas setLookAhead() changes only the
 * delay.
 */
#include "quenvald/SpectralFramePath.h"

#include "quenvald/BandFeatures.h"

#include <algorithm>
#include <cmath>

namespace quenvald
{
namespace engineRates
{
    double keep44k1Family (double hostRate) noexcept
    {
        // Comparing as float lets a rate that differs from 44100 by less than float precision
        // still match; 88200 is then halved to 44100.
        const float r = (float) hostRate;
        return (r == 44100.0f || r == 88200.0f) ? 44100.0 : 48000.0;
    }

    double keep44k1Only (double hostRate) noexcept
    {
        return (float) hostRate == 44100.0f ? 44100.0 : 48000.0;
    }
} // namespace engineRates

namespace
{
    float windowSumScale (const juce::Array<float>& w)
    {
        double sum = 0.0;

        for (int n = 0; n < SpectralFramePath::frameSize; ++n)
            sum += (double) w[n];

        // A window whose values sum to 512 gives 2 / 512 = 0.00390625; synthesis divides by this
        // factor again.
        return (float) (2.0 / sum);
    }

    // NaN fails the first comparison and infinity the second.
    bool isUsableRate (double rate) noexcept { return rate > 0.0 && std::isfinite (rate); }

    // The window never changes: every path reads the one table.
    const juce::Array<float>& sharedHannWindow()
    {
        static const juce::Array<float> window = makeHannWindowTable();
        return window;
    }
} // namespace

SpectralFramePath::SpectralFramePath (Options o)
    : options (o),
      hannWindow (sharedHannWindow()),
      frameScale (windowSumScale (hannWindow)),
      spectrumRing ((size_t) (o.maxLookAheadHops + 1) * 2 * numBins, 0.0f),
      outputQueue (o.outputQueueSize)
{
    jassert (options.engineRateFor != nullptr && options.maxLookAheadHops >= 0);

    // Ready for 48 kHz until prepared; the rate tables are only built when they are needed.
    hostRate = 48000.0;
    engineRate = engineRateFor (hostRate);
    directPath = runsAtHostRate (hostRate);
    lookAhead = options.maxLookAheadHops;

    // At equal rates the converter is left as it was constructed, which avoids building its tables
    // here.
    if (! directPath)
        rateConverter.configure (hostRate, engineRate, frameDelay (lookAhead));

    sampleCount = hopSize;
}

bool SpectralFramePath::runsAtHostRate (double rate) const noexcept
{
    return (float) engineRateFor (rate) == (float) rate;
}

int SpectralFramePath::computeLatency (const Options& o, double rate, int hops) noexcept
{
    // The look-ahead is clamped before two further hops are added: 3 requested with a maximum of 2
    // gives 4 hops.
    const int stageDelay = (std::clamp (hops, 0, o.maxLookAheadHops) + 2) * hopSize;

    if (! isUsableRate (rate))
        return stageDelay;

    const double engine = o.engineRateFor (rate);

    if ((float) engine == (float) rate)
        return stageDelay;

    return StreamingRateConverter::computeLatency (rate, engine, stageDelay);
}

int SpectralFramePath::computeLatency (double rate, int hops) const noexcept
{
    return computeLatency (options, rate, hops);
}

void SpectralFramePath::prepare (double rate, int hops)
{
    if (! isUsableRate (rate))
        rate = 48000.0;

    hostRate = rate;
    engineRate = engineRateFor (rate);
    directPath = runsAtHostRate (rate);
    // Must be set before the converter is configured, because frameDelay() takes it.
    lookAhead = clampLookAhead (hops);
    rateConverter.configure (rate, engineRate, frameDelay (lookAhead));

    frameBuffer.fill (0.0f);
    overlap.fill (0.0f);
    std::fill (spectrumRing.begin(), spectrumRing.end(), 0.0f);
    ringIndex = 0;
    outputQueue.clear();

    // The frame starts with one hop of silence, so the first hop comes after hopSize samples
    // and the path's delay is exactly frameDelay().
    sampleCount = hopSize;
}

void SpectralFramePath::setLookAhead (int hops) noexcept
{
    const int h = clampLookAhead (hops);

    if (h != lookAhead)
    {
        lookAhead = h;
        // Moves the converter's read position without clearing its stored samples.
        rateConverter.setEngineDelay (frameDelay (h));
    }
}

float* SpectralFramePath::spectrumAt (int hopsBack) noexcept
{
    const int slots = options.maxLookAheadHops + 1;
    // Adding slots keeps the remainder from going negative: with 3 slots, ringIndex 0 and one hop
    // back, the slot is 2. hopsBack must not exceed maxLookAheadHops.
    const int slot = (ringIndex - hopsBack + slots) % slots;
    return spectrumRing.data() + (size_t) slot * 2 * numBins;
}

void SpectralFramePath::analyseFrame() noexcept
{
    ++hopCount;
    juce::FloatVectorOperations::multiply (fft.getInput(), frameBuffer.data(), hannWindow.getRawDataPointer(), frameSize);
    // Advances before the transform, so the new spectrum replaces the oldest and spectrumAt (0)
    // refers to it.
    ringIndex = (ringIndex + 1) % (options.maxLookAheadHops + 1);
    fft.forwardFromInput (spectrumAt (0));
}

// Queues exactly hopSize samples whether or not there is a spectrum, which keeps the output timing
// steady. Null means silence, but the tail of the previous frame is still played out.
void SpectralFramePath::synthesiseFrame (const float* complexBins) noexcept
{
    const float inverseScale = 1.0f / frameScale;

    if (complexBins == nullptr)
    {
        // A silent frame resynthesises as zeros.
        for (int j = 0; j < hopSize; ++j)
        {
            const float v = (overlap[(size_t) j] + 0.0f) * inverseScale;
            outputQueue.push (std::isfinite (v) ? v : 0.0f);
        }

        overlap.fill (0.0f);
        return;
    }

    const float* y = fft.inverseUnscaled (complexBins);
    // The inverse transform is unscaled, so the division by the frame length happens here.
    const float scale = 1.0f / (float) frameSize;

    for (int j = 0; j < hopSize; ++j)
    {
        const float yj = y[j] * scale;
        const float v = (overlap[(size_t) j] + yj) * inverseScale;
        outputQueue.push (std::isfinite (v) ? v : 0.0f);
    }

    // The second hop waits for the next frame. Since it replaces the whole overlap, a non-finite
    // value in one frame affects at most two hops.
    for (int j = 0; j < hopSize; ++j)
        overlap[(size_t) j] = y[hopSize + j] * scale;
}

// Cleans the newest spectrum in place and writes numBins magnitudes. One bin above silentMagnitude
// is enough to keep the frame; otherwise spectrum and magnitudes are both zeroed and the result is
// true.
bool SpectralFramePath::analyseNewestSpectrum (float* magnitudes, float silentMagnitude) noexcept
{
    float* spectrum = getNewestSpectrum();
    bool allSilent = true;

    for (int k = 0; k < numBins; ++k)
    {
        float re = spectrum[2 * k], im = spectrum[2 * k + 1];
        float m = std::sqrt (re * re + im * im);

        // Also catches finite bins whose squares overflow, so no infinity or NaN stays in the
        // ring.
        if (! std::isfinite (m))
            re = im = m = 0.0f;

        allSilent = allSilent && m <= silentMagnitude;
        spectrum[2 * k] = re;
        spectrum[2 * k + 1] = im;
        magnitudes[k] = m;
    }

    if (allSilent)
    {
        std::fill (spectrum, spectrum + 2 * numBins, 0.0f);
        std::fill (magnitudes, magnitudes + numBins, 0.0f);
    }

    return allSilent;
}
} // namespace quenvald
