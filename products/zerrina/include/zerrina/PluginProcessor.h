#pragma once

#include "zerrina/GRUModel.h"
#include "zerrina/Parameters.h"

#include <qv_plugin/ProductProcessor.h>
#include <quenvald/DryDelayLine.h>
#include <quenvald/StreamingRateConverter.h>

#include <array>
#include <atomic>

namespace zerrina
{
// Zerrina's processor: drive into the FET network per channel, drive divided back out, output
// gain; a faint filtered noise; silence and bypass handling. At 44.1 and 48 kHz the network
// runs at the host rate with no latency; at any other rate each channel is converted to 48 kHz
// (44.1 kHz from 88.2 kHz) and back by a streaming band-limited converter, and the latency
// reported is that path's exact delay.
class TamskVstAudioProcessor : public quenvald::plugin::ProductProcessor
{
public:
    TamskVstAudioProcessor();
    ~TamskVstAudioProcessor() override;

    const juce::String getName() const override { return "Zerrina"; }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // One block step of the smoothing; the linear factors.
    float getDriveGain() noexcept;
    float getOutputGain() noexcept;
    // Adds the shaped noise to channels 0 and 1 (a hundredth of the level with suppression on).
    void addNoise (juce::AudioBuffer<float>& buffer, bool noiseSuppression) noexcept;
    void resetModels() noexcept;

    static float driveGainFor (float setting) noexcept;
    static float outputGainFor (float decibels) noexcept;

    float getSmoothedDrive() const noexcept { return smoothedDrive; }
    float getInternalSampleRate() const noexcept { return internalSampleRate; }
    bool isConverting() const noexcept { return converting; }
    bool isSilent() const noexcept { return silentFlag; }
    float getSmoothedOutputGain() const noexcept { return smoothedOutputGain; }

    juce::AudioProcessorValueTreeState parameters; // type "Kelvaro"
    std::array<GRUModel, 2> models;

protected:
    juce::AudioProcessorValueTreeState& getParameterTree() override { return parameters; }
    // The restore takes only the root tag "Kelvaro" exactly as written.
    bool rootTagIsCaseSensitive() const override { return true; }
    // A restored state takes effect at once: the next block starts the smoothing at it.
    void readStateAttributes (const juce::XmlElement&) override;

private:
    std::atomic<float>* driveValue = nullptr;
    std::atomic<float>* outputGainValue = nullptr;
    std::atomic<float>* bypassValue = nullptr;
    std::atomic<float>* noiseSuppressionValue = nullptr;
    float smoothedDrive = 0.0f;
    float smoothedOutputGain = 0.0f;
    // Set by a state restore (message thread); the audio thread then moves both smoothed
    // settings onto their targets before the next block.
    std::atomic<bool> smoothingJumpPending { false };

    std::array<quenvald::StreamingRateConverter, 2> converters;
    std::array<juce::IIRFilter, 2> noiseFilters;
    std::array<quenvald::DryDelayLine, 2> bypassDelays;
    juce::Random random; // this processor's own noise generator (audio thread only)

    float hostSampleRate = 48000.0f;
    float internalSampleRate = 48000.0f;
    bool converting = false;
    int latency = 0;
    int numProcessedChannels = 1;
    bool silentFlag = false;
    juce::int64 zeroRun = 0; // consecutive all-zero input samples up to the end of the last block

    void jumpSmoothingToTargets() noexcept;
    // Counts the block into the run of zeros; true when every sample is exactly 0.
    bool countZeros (const juce::AudioBuffer<float>& buffer) noexcept;
    // The dry input goes into the host-bypass delay lines in every block, processed or
    // bypassed, so either path can take over at any block with the recent input in place.
    void feedBypassDelays (juce::AudioBuffer<float>& buffer, bool output) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamskVstAudioProcessor)
};
} // namespace zerrina
