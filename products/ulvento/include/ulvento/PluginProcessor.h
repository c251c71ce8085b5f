#pragma once

#include "ulvento/Parameters.h"
#include "ulvento/SignalPath.h"
#include "ulvento/VisualizerFifo.h"

#include <qv_plugin/ProductProcessor.h>
#include <quenvald/DryDelayLine.h>
#include <quenvald/StreamingRateConverter.h>

#include <atomic>
#include <memory>

namespace ulvento
{
/** The tube preamplifier: drive, one of three tube networks per channel, mix, output gain and
    an eight-times oversampled high-quality mode.

    The networks run at the internal rate (the host rate at 44.1 and 48 kHz, 44.1 kHz for an
    88.2 kHz host, 48 kHz otherwise); other host rates go through band-limited streaming
    converters. The reported latency is fixed for a prepared rate and the same in both modes:
    3 internal samples (the high-quality mode's alignment, to which the standard mode is
    padded), plus the converters' delay at other rates. Parameter changes move smoothly (gains
    over 20 ms, amp type, mode, mono and bypass as 10 ms crossfades). */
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

    /** The display feed (input minus output, normalised by the smoothed input level) is
        written while at least one viewer is registered. */
    void addVisualizerViewer() noexcept;
    void removeVisualizerViewer() noexcept;
    bool isVisualizerActive() const noexcept { return visualizerViewers.load() > 0; }
    VisualizerFifo& getVisualizerFifo() noexcept { return *visualizerFifo; }

    double getInternalSampleRate() const noexcept { return internalSampleRate; }
    bool isResampling() const noexcept { return resampling; }
    const TubeChannel& channel (int index) const noexcept { return channels[(size_t) index]; }

    juce::AudioProcessorValueTreeState parameters;

protected:
    juce::AudioProcessorValueTreeState& getParameterTree() override { return parameters; }

private:
    TubeChannel::Targets readTargets() const noexcept;
    int processedChannelsFor (const juce::AudioBuffer<float>& buffer) const noexcept;
    void resetPaths (const TubeChannel::Targets& targets) noexcept;
    void feedDisplay (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int channelsUsed,
                      int numSamples) noexcept;

    std::atomic<float>* driveValue = nullptr;
    std::atomic<float>* outputGainValue = nullptr;
    std::atomic<float>* mixValue = nullptr;
    std::atomic<float>* ampTypeValue = nullptr;
    std::atomic<float>* bypassValue = nullptr;
    std::atomic<float>* hqValue = nullptr;
    std::atomic<float>* monoValue = nullptr;

    std::array<TubeChannel, 2> channels;
    std::array<quenvald::StreamingRateConverter, 2> converters;
    std::array<quenvald::DryDelayLine, 2> hostDelays; // the input by the latency (host bypass, display)
    std::unique_ptr<VisualizerFifo> visualizerFifo;
    std::atomic<int> visualizerViewers { 0 };
    std::atomic<float> inputLevel { 0.0f };

    double hostSampleRate = 48000.0;
    double internalSampleRate = 48000.0;
    bool resampling = false;
    int latency = 0;
    Ramp monoFade;               // 1: channel 1 is a copy of channel 0
    bool monoTarget = false;
    int monoWarmup = 0;          // samples channel 1 runs before it is faded in
    int64_t silentRun = 0;       // consecutive zero input samples
    bool hostBypassed = false;
    float displayLevel = 0.03f;
    juce::AudioBuffer<float> scratch; // the host input (display), sized in prepareToPlay

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamskVstAudioProcessor)
};
} // namespace ulvento
