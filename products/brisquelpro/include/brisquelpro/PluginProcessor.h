#pragma once

#include "brisquelpro/Parameters.h"
#include "brisquelpro/ReverbReductionEngine.h"
#include "quenvald/DryDelayLine.h"

#include <qv_plugin/ProductProcessor.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

namespace brisquelpro
{
// BrisquelPro's plug-in processor: 22 parameters, mono or stereo buses (input layout equal to
// output layout), a master engine that runs the networks on the mono signal (the half-sum in
// stereo) and two follower engines that apply its estimate to left and right.
//
// The selected variant, the low-latency mode, the engines' look-ahead and the latency always
// change together with the network they belong to, under the lock of the network install, so a
// state saved at any moment names the network that runs. The host is told of a new latency on
// the message thread only (from any other thread the report is posted there), except inside
// prepareToPlay, where the host reads the latency on its own thread as soon as the call returns.
class TamskVstAudioProcessor : public quenvald::plugin::ProductProcessor,
                               private juce::AsyncUpdater
{
public:
    TamskVstAudioProcessor();
    ~TamskVstAudioProcessor() override;

    const juce::String getName() const override { return "BrisquelPro"; }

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
    // Operations for the editor and the host's other threads (never the audio thread)
    void resetEngines();
    // Sets the engines' look-ahead and the latency from the low-latency mode (under the install
    // lock) and tells the host when the latency changed.
    void updateLatency();

    // Loads algorithm variant 0..4 into the master's holders and, under the same lock, records it
    // as the selected variant, sets low-latency mode for variant 4 (off otherwise) and updates the
    // latency. Returns false when the variant could not be loaded: the previous network stays, and
    // so do the selected variant and the mode. Other values change nothing.
    bool selectAlgorithm (int variant);
    // The room-size arrows: loads variant 0..4 and records it as the selected variant, leaving the
    // latency mode (and so the latency) as it is. False, with nothing changed, on failure.
    bool loadRoomSize (int variant);
    // Installs a network read from a model text into the master's holders and records
    // `variantForState` (0..4) as the selected variant with its latency mode. False on failure.
    bool loadModelFromText (const std::string& text, int variantForState = 0);
    // The variant whose network is installed (-1: none, or one read from a text).
    int getInstalledVariant() const noexcept { return masterEngine.getInstalledVariant(); }
    // The message of the last failed load, empty after a successful one.
    juce::String getLastLoadError() const;
    // Called with the variant right after a network has been installed, before the selection,
    // the mode and the latency are recorded (still under the install lock); tests force races
    // here. Set it while no load runs.
    std::function<void (int variant)> afterNetworkInstalled;

    void setBandSolo (bool low, bool mid, bool high);
    float getInputLevel() const;
    float getOutputLevel() const;
    void setInputSampleCallback (std::function<void (float)> callback);
    void setOutputSampleCallback (std::function<void (float)> callback);
    // Engine-rate samples of the master's input and output for a display: switch publishing on,
    // then read on a timer (lock-free; samples are dropped while nobody reads).
    void setPublishDisplaySamples (bool shouldPublish);
    int readInputSamples (float* dest, int maxSamples);
    int readOutputSamples (float* dest, int maxSamples);

    //==========================================================================================
    std::atomic<bool> soloLowBand { false }, soloMidBand { false }, soloHighBand { false };
    Parameters params;                            // the parameter objects, typed
    juce::AudioProcessorValueTreeState parameters; // the tree that owns them (state, attachments)
    ReverbReductionEngine masterEngine;
    ReverbReductionEngine leftEngine;
    ReverbReductionEngine rightEngine;
    int channelMode = 1;
    std::atomic<float> hostSampleRate { 48000.0f };
    std::atomic<int> selectedAlgorithm { 0 };
    std::atomic<bool> lowLatency { false };
    quenvald::DryDelayLine bypassDelayLeft { 24580 };
    quenvald::DryDelayLine bypassDelayRight { 24580 };

protected:
    juce::AudioProcessorValueTreeState& getParameterTree() override { return parameters; }
    // The selected variant is saved as the root's "selected_algorithm" attribute.
    void writeStateAttributes (juce::XmlElement& root) override;
    void readStateAttributes (const juce::XmlElement& root) override;
    // A state under another root tag leaves the parameters alone, but its selection still applies.
    void readStateAttributesOfOtherRoot (const juce::XmlElement& root) override;

private:
    explicit TamskVstAudioProcessor (Parameters::Layout layout);

    // How a selection treats the latency mode: the settings' choices and a restore set it from
    // the variant (low latency for 4 only), the room-size arrows keep it.
    enum class SelectionKind { choice, roomSize, restore };
    bool applySelection (int variant, SelectionKind kind);
    void applyRestoredAlgorithm (const juce::XmlElement& root);

    // The install lock must be held by the caller of these three.
    bool installVariantLocked (int variant);
    void recordLoadFailure (const juce::String& message);
    void applyLatencyModeLocked();

    // Tells the host of currentLatency: at once on the message thread, posted from other threads.
    void reportLatency();
    void reportLatencyNow();
    void handleAsyncUpdate() override { reportLatencyNow(); }

    void processChunk (juce::AudioBuffer<float>& buffer, int start, int num, bool stereo) noexcept;

    juce::AudioBuffer<float> mixScratch;
    std::atomic<int> currentLatency { 0 }; // the latency of the running mode, for the audio thread and the host
    int maxChunk = 256;
    mutable std::mutex loadStatusMutex;
    juce::String lastLoadError;
    std::mutex loadMutex; // the install lock: networks, selection, mode, look-ahead and latency

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamskVstAudioProcessor)
};
} // namespace brisquelpro
