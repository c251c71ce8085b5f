#pragma once

#include "casmirel/AnalyzeThread.h"
#include "casmirel/EqEstimator.h"
#include "casmirel/Parameters.h"
#include "casmirel/SpectralEqEngine.h"
#include "quenvald/DryDelayLine.h"

#include <qv_plugin/ProductProcessor.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace casmirel
{
// Casmirel's plug-in processor: 27 parameters, mono or stereo buses (input layout equal to
// output layout), a master engine that computes the gain curve on the mono signal (the
// half-sum in stereo), two followers that apply it to left and right hop by hop, the analysis
// estimator and the learning run of static mode, and the latency-aligned host bypass.
//
// Latency: (look-ahead + 2) hops at the engine rate - 2048 samples in static mode, 4096 in
// dynamic mode at 44.1 and 48 kHz, the exact converted delay at other rates. A change of
// "static_mode" reaches the engines' look-ahead at the next silent block (or at once through
// applyModeNow()); the reported latency follows on the message thread, and the dry bypass path
// always uses the delay the engines really have.
class TamskVstAudioProcessor : public quenvald::plugin::ProductProcessor,
                               private juce::Timer
{
public:
    TamskVstAudioProcessor();
    ~TamskVstAudioProcessor() override;

    const juce::String getName() const override { return "Casmirel"; }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==========================================================================================
    // Message thread (never the audio thread)
    void resetEngines();
    // Look-ahead and reported latency from "static_mode" at once (the mode switch's "Dynamic").
    void updateLatency();
    void applyModeNow() { updateLatency(); }
    // Mirrors what the audio thread produced into the parameters and the host: the automatic
    // make-up into "makeup_gain", and a latency changed at a silent block. Runs on a timer.
    void publishToHost();

    void setBandSolo (bool low, bool mid, bool high);
    float getInputLevel() const;
    float getOutputLevel() const;

    // The learning run.
    void startLearning() { learning.start(); }
    void cancelLearning() { learning.stop(); }
    AnalyzeThread& getLearning() noexcept { return learning; }

    // The static curve (309 points) as a whole, for the editor and state.
    void getStaticCurve (float* out) const;
    void setStaticCurve (const float* values);

    // The analysis network: the embedded one, or (tests, tools) one built from a text. False
    // on failure, with the previous network kept.
    bool loadAnalysisNetwork (const std::string& text);
    bool loadDynamicNetwork (const std::string& text);

    // Why a network did not load, one line each ("dynamic: ..." and "analysis: ..."; empty
    // when the last load of each succeeded or was never tried). Any thread.
    juce::String getNetworkLoadErrors() const;

    int getCurrentLatency() const noexcept { return currentLatency.load(); }

    //==========================================================================================
    std::atomic<bool> soloLow { false }, soloMid { false }, soloHigh { false };
    Parameters params;
    juce::AudioProcessorValueTreeState parameters;
    SpectralEqEngine masterEngine;
    SpectralEqEngine followerLeft;
    SpectralEqEngine followerRight;
    int channelMode = 1;
    std::atomic<float> hostSampleRate { 48000.0f };
    EqEstimator analysisEstimator { true };
    quenvald::DryDelayLine bypassDelayLeft { 24580 };
    quenvald::DryDelayLine bypassDelayRight { 24580 };

    // Limits of a restored static-curve value (natural-log units).
    static constexpr float minCurveValue = SpectralEqEngine::minCut, maxCurveValue = SpectralEqEngine::maxCut;

protected:
    juce::AudioProcessorValueTreeState& getParameterTree() override { return parameters; }
    void writeStateAttributes (juce::XmlElement& root) override;
    void readStateAttributes (const juce::XmlElement& root) override;

private:
    explicit TamskVstAudioProcessor (Parameters::Layout layout);

    void timerCallback() override { publishToHost(); }
    void applyLookAhead (int hops) noexcept;
    bool applyGains (const juce::XmlElement& root);
    void processChunk (juce::AudioBuffer<float>& buffer, int start, int num, bool stereo, const EngineSettings& settings) noexcept;

    AnalyzeThread learning;
    juce::AudioBuffer<float> mixScratch;
    std::atomic<int> currentLatency { 0 }; // the engines' delay, for the audio thread
    std::atomic<int> currentLookAhead { 2 };
    std::mutex reportMutex; // the preparation thread and the message thread both report the latency
    mutable std::mutex loadErrorMutex;
    juce::String dynamicLoadError, analysisLoadError;
    void recordLoadError (juce::String& slot, const juce::String& message);
    int maxChunk = 256;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamskVstAudioProcessor)
};
} // namespace casmirel
