#pragma once

#include "brisquel/Parameters.h"
#include "brisquel/ReverbReductionEngine.h"
#include "quenvald/DryDelayLine.h"

#include <qv_plugin/ProductProcessor.h>

#include <atomic>
#include <functional>

namespace brisquel
{
// Brisquel's plug-in processor: five parameters, mono or stereo buses (input layout equal to
// output layout), a master engine that runs the room networks on the mono signal (the half-sum
// in stereo) and two follower engines that apply its estimate to left and right. The host's
// bypass delays the dry signal by the reported latency.
class TamskVstAudioProcessor : public quenvald::plugin::ProductProcessor
{
public:
    using ModelFactory = ReverbReductionEngine::ModelFactory;

    // Builds the three embedded room networks.
    TamskVstAudioProcessor();
    // Builds the room holders with `factory` instead (tests, tools); a factory that throws
    // leaves that room without a network.
    explicit TamskVstAudioProcessor (const ModelFactory& factory);
    ~TamskVstAudioProcessor() override;

    const juce::String getName() const override { return "Brisquel"; }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==========================================================================================
    // For the editor and the host's other threads (never the audio thread)
    void resetEngines();

    // The editor's waveform: engine-rate samples of the master's input and output. The
    // functions are called on the audio thread; replacing or clearing one is safe against a
    // call in progress (once the setter returns, the old function is never called again).
    void setInputSampleCallback (std::function<void (float)> callback);
    void setOutputSampleCallback (std::function<void (float)> callback);
    // The same samples through lock-free queues, for a reader on a timer: switch publishing on,
    // then read (samples are dropped while nobody reads).
    void setPublishDisplaySamples (bool shouldPublish);
    int readInputSamples (float* dest, int maxSamples);
    int readOutputSamples (float* dest, int maxSamples);

    // Rooms whose network did not load, with the reason; empty when all three run.
    juce::StringArray getLoadErrors() const { return masterEngine.getLoadErrors(); }

    //==========================================================================================
    Parameters params;                             // the parameter objects, typed
    juce::AudioProcessorValueTreeState parameters; // the tree that owns them; type "Brisquel"
    ReverbReductionEngine masterEngine;
    ReverbReductionEngine leftEngine;
    ReverbReductionEngine rightEngine;
    std::atomic<float> sampleRate { 48000.0f };
    quenvald::DryDelayLine bypassDelayLeft { 24580 };
    quenvald::DryDelayLine bypassDelayRight { 24580 };

protected:
    juce::AudioProcessorValueTreeState& getParameterTree() override { return parameters; }

private:
    TamskVstAudioProcessor (Parameters::Layout layout, const ModelFactory& factory);

    void processChunk (juce::AudioBuffer<float>& buffer, int start, int num, bool stereo, bool bypassed) noexcept;

    juce::AudioBuffer<float> scratch; // the mid signal of a stereo chunk
    std::atomic<int> currentLatency { 6144 };
    int maxChunk = 921;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamskVstAudioProcessor)
};
} // namespace brisquel
