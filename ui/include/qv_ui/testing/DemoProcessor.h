/*
 * Provides a ProductProcessor that passes no audio through any algorithm but owns a real parameter
 * tree, so panels can attach to it and tests can read back what the panels did. Requests made
 * through AlgorithmSwitcher and setBandSolo end up in public members, partly with call counters
 * that a test can compare before and after an action. setLowLatency only records its flag; the
 * reported latency follows when updateLatency is called after it.
 */
#pragma once

#include "../AlgorithmSwitcher.h"

#include <qv_plugin/ProductProcessor.h>
#include <array>
#include <atomic>

namespace quenvald::ui::support
{
/** A stand-in processor with the parameters and members the kit's panels bind to, for the
    component gallery and the kit's tests (no audio processing). */
class DemoProcessor : public quenvald::plugin::ProductProcessor, public AlgorithmSwitcher
{
public:
    DemoProcessor()
        : ProductProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo())
                                                 .withOutput ("Output", juce::AudioChannelSet::stereo())),
          parameters (*this, nullptr, "DemoProcessor", createLayout())
    {
    }

    // Static because the constructor calls it while it is still initialising parameters. Lookups
    // go by the ids, so changing "expert_mode" here alone would make setExpertMode do nothing.
    // Each range is start, end and step: makeup_gain runs from 0 to 10 in steps of 0.1.
    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "low_mid_freq", 1 }, "Low/Mid",
                                                                 juce::NormalisableRange<float> (150.0f, 1000.0f, 1.0f), 400.0f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "mid_high_freq", 1 }, "Mid/High",
                                                                 juce::NormalisableRange<float> (2000.0f, 7000.0f, 1.0f), 3000.0f));
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "expert_mode", 1 }, "Spectral Focus Mode", false));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "makeup_gain", 1 }, "Make-Up Gain",
                                                                 juce::NormalisableRange<float> (0.0f, 10.0f, 0.1f), 0.0f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "instat_sensitivity", 1 }, "Sensitivity",
                                                                 juce::NormalisableRange<float> (0.0f, 120.0f, 0.1f), 75.0f));
        return layout;
    }

    void setExpertMode (bool on)
    {
        // setValueNotifyingHost takes a normalised value, so the two ends 0 and 1 stand for off
        // and on. Listeners and attachments hear of the change as well.
        if (auto* p = parameters.getParameter ("expert_mode"))
            p->setValueNotifyingHost (on ? 1.0f : 0.0f);
    }

    // Band solo flags (low, mid, high) as a processor with three bands keeps them.
    std::array<bool, 3> getBandSolo() const { return { soloLow.load(), soloMid.load(), soloHigh.load() }; }
    void setBandSolo (bool low, bool mid, bool high)
    {
        soloLow = low;
        soloHigh = high;
        soloMid = mid;
        // Counts every call, even one that leaves the flags as they were, so a repeated request
        // can be told from none.
        ++soloCalls;
    }

    // AlgorithmSwitcher: records what the kit asks for.
    int getSelectedAlgorithm() const override { return selectedAlgorithm.load(); }
    void setSelectedAlgorithm (int v) override { selectedAlgorithm.exchange (v); }
    void loadAlgorithm (int v) override
    {
        // Nothing is loaded. lastLoaded starts at -1, which keeps "no request yet" apart from a
        // request for algorithm 0.
        ++loadCalls;
        lastLoaded = v;
    }
    void setLowLatency (bool on) override { lowLatency.exchange (on); }
    void updateLatency() override
    {
        // The comparison avoids announcing an unchanged latency. With the default flag the first
        // call moves it from 0 to 6144; a second call then does nothing.
        const auto latency = lowLatency.load() ? 2048 : 6144;
        if (latency != getLatencySamples())
            setLatencySamples (latency);
    }

    const juce::String getName() const override { return "DemoProcessor"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }

    juce::AudioProcessorValueTreeState parameters;
    juce::AudioProcessorValueTreeState& getParameterTree() override { return parameters; }

    std::atomic<bool> soloLow { false }, soloMid { false }, soloHigh { false };
    std::atomic<int> selectedAlgorithm { 0 };
    std::atomic<bool> lowLatency { false };
    int loadCalls = 0, lastLoaded = -1, soloCalls = 0;
    float inputLevel = 0.0f, outputLevel = 0.0f;
};

} // namespace quenvald::ui::support
