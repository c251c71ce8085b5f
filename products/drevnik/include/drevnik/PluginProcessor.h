#pragma once

#include "drevnik/ModelLoader.h"
#include "drevnik/NoiseReductionEngine.h"
#include "drevnik/Parameters.h"
#include "quenvald/DryDelayLine.h"

#include <qv_plugin/ProductProcessor.h>

#include <atomic>
#include <functional>
#include <mutex>

namespace drevnik
{
// Drevnik's plug-in processor: 24 parameters, mono or stereo buses (input layout equal to
// output layout), a master engine that analyses the single channel or the mix 0.5 (L + R) and
// runs the networks, and two followers that apply its reduction to left and right. The host's
// bypass delays the dry signal by the reported latency.
class TamskVstAudioProcessor : public quenvald::plugin::ProductProcessor
{
public:
    TamskVstAudioProcessor();
    ~TamskVstAudioProcessor() override;

    const juce::String getName() const override { return "Drevnik"; }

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
    // Message thread (and the host's other threads; never the audio thread)
    void resetEngines();
    void setBandSolo (bool low, bool mid, bool high);
    float getInputLevel() const;
    float getOutputLevel() const;
    void setInputSampleCallback (std::function<void (float)> callback);
    void setOutputSampleCallback (std::function<void (float)> callback);

    // Loads "BASE_MODEL" or a model of the models folder in the background; the result arrives
    // through the loader's onFinished on the message thread. The running network stays until a
    // new one is ready, and stays for good when the load fails.
    void loadModel (const juce::String& model);
    // The same on the calling thread.
    LoadResult loadModelNow (const juce::String& model);
    // The network the holders run: "BASE_MODEL" or a model name.
    juce::String getCurrentModel() const;
    ModelLoader& getModelLoader() noexcept { return loader; }

    //==========================================================================================
    std::atomic<bool> lowBandSolo { false }, midBandSolo { false }, highBandSolo { false };
    Parameters params;
    juce::AudioProcessorValueTreeState parameters;
    NoiseReductionEngine masterEngine;
    NoiseReductionEngine leftEngine;
    NoiseReductionEngine rightEngine;
    int channelMode = 1;
    quenvald::DryDelayLine leftDryDelay { 3074 };
    quenvald::DryDelayLine rightDryDelay { 3074 };

protected:
    juce::AudioProcessorValueTreeState& getParameterTree() override { return parameters; }
    // "current_model": the name of the network the master's low holder runs.
    void writeStateAttributes (juce::XmlElement& root) override;
    void readStateAttributes (const juce::XmlElement& root) override;

private:
    explicit TamskVstAudioProcessor (Parameters::Layout layout);
    void processChunk (juce::AudioBuffer<float>& buffer, int start, int num, bool stereo, const EngineSettings& s) noexcept;

    juce::AudioBuffer<float> mixScratch;
    std::atomic<int> currentLatency { 0 };
    int maxChunk = 256;
    ModelLoader loader { masterEngine };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamskVstAudioProcessor)
};
} // namespace drevnik
