#pragma once

#include "tarnavel/EmbeddedNetworks.h"
#include "tarnavel/Parameters.h"
#include "tarnavel/SpeechChainEngine.h"
#include "tarnavel/SpeechChainRouter.h"

#include "quenvald/DryDelayLine.h"

#include <qv_plugin/ProductProcessor.h>

#include <atomic>
#include <limits>

namespace tarnavel
{
// Tarnavel's plug-in processor: 17 parameters (tree "Lumbrel"), mono (default) or stereo buses
// with the input layout equal to the output layout, and three speech chain engines: the master
// for a mono block or the mid of linked stereo (its networks, auto level and meter lead), and
// the left and right engines for stereo (followers of the master while linked, independent
// chains while unlinked). The host's bypass delays the dry signal by the reported latency.
//
// While auto level is on, the automatic gain is mirrored into "loudness_amount" from the message
// thread (only when it moved by half a step or more, inside a gesture); the audio thread only
// publishes the value. In real time a 10 Hz timer writes it. In an offline render, which runs
// faster than the clock, the write follows the rendered audio instead: once 100 ms of audio have
// been rendered since the last write, the block waits at its start until the message thread has
// written the gain of that moment (an offline render has no deadline to miss). When auto level is
// switched off the last automatic gain is written too, unless "loudness_amount" was moved
// meanwhile, so the fixed gain continues from it.
class TamskVstAudioProcessor : public quenvald::plugin::ProductProcessor,
                               private juce::Timer,
                               private juce::AsyncUpdater
{
public:
    // Installs the embedded networks when the build carries them (built once, shared by the
    // three engines); without them the engines run without networks.
    TamskVstAudioProcessor();
    ~TamskVstAudioProcessor() override;

    const juce::String getName() const override { return "Tarnavel"; }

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
    // Hands networks to all three engines (null removes one). Not on the audio thread.
    void installNetworks (std::shared_ptr<const SpeechNetwork> denoise, std::shared_ptr<const SpeechNetwork> eq);
    // Installs the networks that built (one that did not keeps the network that ran before, or
    // none) and takes their errors as the load error. Message thread, not the audio thread.
    void installBuiltNetworks (const EmbeddedNetworks& networks);
    // Why a network did not load (empty when both loaded or none is embedded). Message thread.
    juce::String getLoadError() const { return loadError; }

    // Message thread: writes the automatic gain the audio thread last published into
    // "loudness_amount" when auto level is on (or has just been switched off) and the value moved
    // by 0.05 dB or more. Returns true when it wrote. The processor's 10 Hz timer calls it, and
    // in an offline render the audio thread asks for it every 100 ms of rendered audio.
    bool publishAutoGain();

    // Rendered audio after which an offline render waits for the write-back.
    static constexpr double offlineWriteIntervalSeconds = 0.1;

    //==========================================================================================
    Parameters params;                             // the parameter objects, typed
    juce::AudioProcessorValueTreeState parameters; // the tree that owns them; type "Lumbrel"
    SpeechChainEngine rightEngine;
    SpeechChainEngine leftEngine;
    SpeechChainEngine masterEngine;
    std::atomic<int> channelMode { 1 };            // 1 mono, 2 stereo; set by every block
    quenvald::DryDelayLine bypassDelayLeft { 12484 };
    quenvald::DryDelayLine bypassDelayRight { 12484 };
    SpeechChainSettings settings;                  // filled at the start of every block

protected:
    juce::AudioProcessorValueTreeState& getParameterTree() override { return parameters; }

private:
    explicit TamskVstAudioProcessor (Parameters::Layout layout);
    void timerCallback() override;
    void handleAsyncUpdate() override;

    // Audio thread: the auto-level hand-over at the start of a block.
    void followAutoLevelSwitch (bool autoLevelOn) noexcept;
    void writeBackOffline (bool dueNow);

    SpeechChainRouter router;
    std::atomic<int> currentLatency { SpeechChainEngine::chainDelay };
    std::atomic<float> publishedAutoGain { std::numeric_limits<float>::quiet_NaN() };

    // The last automatic gain is still to be written after auto level was switched off.
    std::atomic<bool> finalWritePending { false };
    // What "loudness_amount" held when the write-back last touched it (or auto level started):
    // if it holds something else at the switch-off, the host or the user moved it.
    std::atomic<float> expectedLoudnessAmount { 0.0f };

    // Audio thread only.
    bool wasAutoLevelOn = false;
    int renderedSinceWriteBack = 0;
    int offlineWriteInterval = 4800;

    // The offline hand-over: the message thread signals when it has written.
    juce::WaitableEvent writeBackDone;
    // Set when the message thread did not answer in time; the timer clears it again.
    std::atomic<bool> messageThreadUnresponsive { false };
    juce::String loadError;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamskVstAudioProcessor)
};
} // namespace tarnavel
