#pragma once

#include "ulvento/Parameters.h"
#include "ulvento/TubeModel.h"
#include "ulvento/VisualizerFifo.h"

#include <qv_plugin/ProductProcessor.h>
#include <quenvald/DryDelayLine.h>
#include <quenvald/StreamingRateConverter.h>

#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

namespace ulvento
{
/** The stage's output coupling: a first-order 5 Hz high-pass on the network's product,
    y[n] = x[n] - x[n-1] + a y[n-1], the coefficient in single and the state in double precision. */
struct OutputCoupling
{
    static constexpr double frequency = 5.0;
    float a = 0.9993f;
    double x1 = 0.0, y1 = 0.0;
    void design (double rate) noexcept { a = (float) std::exp (-2.0 * juce::MathConstants<double>::pi * frequency / rate); }
    void reset() noexcept { x1 = y1 = 0.0; }
    float process (float x) noexcept
    {
        const double y = (double) x - x1 + (double) a * y1;
        x1 = x;
        y1 = y;
        return (float) y;
    }
};

/** The tube preamplifier: drive, one of three tube networks per channel (its output is a gain
    per sample), mix, drive compensation and output gain.

    Standard mode: each sample becomes x (1 - m) + c(x y) m, x the driven sample, y its network
    gain and c the stage's 5 Hz output coupling; no latency at 44.1 and 48 kHz. High-quality mode: the driven signal and the gains are
    upsampled eight times (Lagrange interpolators), multiplied, low-passed at the cut-off plus
    1 kHz and at the cut-off, brought back (2 samples late, held one more) and coupled; the dry signal
    meets them 3 samples late, the latency of this mode at 44.1 and 48 kHz.

    Other host rates go through band-limited streaming converters to 48 kHz (44.1 kHz from
    88.2 kHz); the latency reported there is the converted path's exact delay. The latency
    follows the mode at the next block with signal. */
class TamskVstAudioProcessor : public quenvald::plugin::ProductProcessor
{
public:
    TamskVstAudioProcessor();
    ~TamskVstAudioProcessor() override;

    const juce::String getName() const override { return "Ulvento"; }

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    void resetNetworks() noexcept;
    float getDriveGain() const noexcept;
    float getOutputGain() const noexcept;
    float getInputLevel() const noexcept { return inputLevel.load(); }

    /** The latency of a mode at a host rate: 0 (standard) or 3 (high quality) at 44.1 and
        48 kHz, the converted path's exact delay at other rates. */
    static int latencyFor (double hostRate, bool highQuality) noexcept;

    /** The rate the networks run at for a host rate: the host rate at 44.1 and 48 kHz, 44.1 kHz
        for 88.2 kHz, 48 kHz otherwise. */
    static double internalRateFor (double hostRate) noexcept;

    bool isResampling() const noexcept { return resampling; }
    float getInternalSampleRate() const noexcept { return internalSampleRate; }
    int getProcessedChannels() const noexcept { return processedChannels; }
    const TubeModel& getTubeModel (int index) const noexcept { return tubeModels[(size_t) index]; }
    /** The high-quality low-passes (cut-off + 1 kHz, cut-off) as designed for the prepared rate. */
    juce::IIRCoefficients getHqFirstLowPass() const noexcept { return hqFirstCoefficients; }
    juce::IIRCoefficients getHqSecondLowPass() const noexcept { return hqSecondCoefficients; }

    juce::AudioProcessorValueTreeState parameters;

    /** The display feed (input minus output at the internal rate, normalised by the smoothed
        input level); written while visualizerActive is true, which the editor sets. */
    std::unique_ptr<VisualizerFifo> visualizerFifo;
    std::atomic<bool> visualizerActive { false };

    /** The work block at the internal rate (and the longest run the dry lines take at once). */
    static constexpr int maxWorkBlock = 2048;
    static constexpr int oversamplingFactor = 8;
    static constexpr int dryDelay = 3;

protected:
    juce::AudioProcessorValueTreeState& getParameterTree() override { return parameters; }
    // The restore takes only the root tag "Kelvaro" exactly as written.
    bool rootTagIsCaseSensitive() const override { return true; }

private:
    struct BlockSettings
    {
        float driveGain = 1.0f, invDrive = 1.0f, mix = 1.0f;
        int ampType = 2;
        bool highQuality = false, bypass = false;
    };

    BlockSettings readSettings() const noexcept;
    /** One channel's work block at the internal rate, in place: drive, network, standard mix or
        the oversampled product with the delayed dry path, drive compensation. inputCopy
        receives the input as the output is timed (before drive; delayed in high quality). */
    void processInternal (int channel, float* x, float* inputCopy, int numSamples, const BlockSettings&) noexcept;
    /** The dry path alone for one internal sample (host bypass at converted rates). */
    float dryInternal (int channel, float x, const BlockSettings&) noexcept;
    void pushDisplay (int numSamples, int numChannelsInBlock, bool bypassed) noexcept;
    void updateDisplayLevel (int numSamples) noexcept;

    bool resampling = false;

    std::atomic<float>* inputGainValue = nullptr;
    std::atomic<float>* outputGainValue = nullptr;
    std::atomic<float>* ampTypeValue = nullptr;
    std::atomic<float>* mixValue = nullptr;
    std::atomic<float>* bypassValue = nullptr;
    std::atomic<float>* hqValue = nullptr;
    std::atomic<float>* monoValue = nullptr;

    // index = channel x 3 + amp type
    std::array<TubeModel, 6> tubeModels;
    std::atomic<float> inputLevel { 0.0f };

    std::array<juce::LagrangeInterpolator, 2> signalUpsamplers, downsamplers, gainUpsamplers;
    std::array<juce::IIRFilter, 2> hqFirstLowPass, hqSecondLowPass;
    juce::IIRCoefficients hqFirstCoefficients, hqSecondCoefficients;
    std::array<float, 2> wetAlignment {}; // the oversampled product one sample later

    std::array<OutputCoupling, 2> standardCoupling, hqCoupling;
    // Host rate to the internal rate and back, at rates other than 44.1 and 48 kHz.
    std::array<quenvald::StreamingRateConverter, 2> converters;

    float hostSampleRate = 48000.0f;
    float internalSampleRate = 48000.0f;
    int processedChannels = 1;
    float displayLevelRate = 0.25f;
    float displayLevel = 0.03f;
    float blockDisplayLevel = 0.0f;

    std::array<quenvald::DryDelayLine, 2> dryDelayLines;  // the high-quality dry path, 3 samples
    std::array<quenvald::DryDelayLine, 2> bypassDelays;   // the host's bypass: the input by the latency

    bool highQualityActive = false; // the mode the reported latency belongs to
    int latency = 0;
    juce::int64 pendingTail = 0;    // host samples the path may still output after its last input

    // Work buffers, sized in the constructor.
    juce::AudioBuffer<float> displayCopy { 2, maxWorkBlock };
    juce::AudioBuffer<float> delayed { 2, maxWorkBlock };
    juce::AudioBuffer<float> upsampled { 2, maxWorkBlock * oversamplingFactor };
    std::array<std::vector<float>, 2> gains, upsampledGains;
    std::array<int, 2> displayFill {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamskVstAudioProcessor)
};
} // namespace ulvento
