#pragma once

#include "desktop_click.h"

#include "brisquel/PluginEditor.h"
#include "brisquel/PluginProcessor.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>


namespace brisqueltest
{
/** Runs the message loop for the given time. */
void pump (int milliseconds);

/** Runs the message loop until the condition holds or the time is up; returns the condition. */
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs);

using quenvald::test::clickOnDesktop;

/** Counts the changes a parameter reports, from any thread. */
struct ChangeCounter : juce::AudioProcessorParameter::Listener
{
    explicit ChangeCounter (juce::AudioProcessorParameter& p);
    ~ChangeCounter() override;
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool) override {}

    juce::AudioProcessorParameter& parameter;
    std::atomic<int> changes { 0 };
};

/** A fresh HOME for each test (the editor writes its settings file under it), a prepared
    stereo processor at 48 kHz, and the UI scale back at 1 afterwards. */
class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<brisquel::TamskVstAudioProcessor> processor;
    juce::File home;

    std::unique_ptr<brisquel::TamskVstAudioProcessorEditor> makeEditor();
    juce::File settingsFile() const;
    juce::RangedAudioParameter& parameter (const char* id);
    float rawValue (const char* id);
};

/** Index of a child in its parent's child list (its place in the stacking order). */
int childIndex (const juce::Component& child);
} // namespace brisqueltest
