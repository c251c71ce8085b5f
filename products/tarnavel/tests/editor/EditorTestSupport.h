#pragma once

#include "desktop_click.h"

#include "tarnavel/PluginEditor.h"
#include "tarnavel/PluginProcessor.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

namespace tarnaveltest
{
/** Runs the message loop for the given time. */
void pump (int milliseconds);

/** Runs the message loop until the condition holds or the time is up; returns the condition. */
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs);

using quenvald::test::clickOnDesktop;

/** A click on the centre of a child (or at a point in the child's own coordinates) of an editor
    that is on the desktop. */
void clickChild (juce::Component& editor, juce::Component& child);
void clickChildAt (juce::Component& editor, juce::Component& child, juce::Point<int> inChild);

/** Counts the value changes and the gestures a parameter reports, from any thread. */
struct ChangeCounter : juce::AudioProcessorParameter::Listener
{
    explicit ChangeCounter (juce::AudioProcessorParameter& p);
    ~ChangeCounter() override;
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { (starting ? gestureStarts : gestureEnds)++; }

    juce::AudioProcessorParameter& parameter;
    std::atomic<int> changes { 0 }, gestureStarts { 0 }, gestureEnds { 0 };
};

/** A fresh HOME for each test (the editor keeps its settings file under it) and a processor
    prepared at 48 kHz for stereo. */
class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<tarnavel::TamskVstAudioProcessor> processor;
    juce::File home;

    std::unique_ptr<tarnavel::TamskVstAudioProcessorEditor> makeEditor();
    /** An editor in a window of its own on the (virtual) screen. */
    std::unique_ptr<tarnavel::TamskVstAudioProcessorEditor> makeEditorOnDesktop();

    juce::File settingsFile() const;
    void writeUiScaling (const juce::String& value);

    juce::RangedAudioParameter& parameter (const char* id);
    float rawValue (const char* id);
    /** Sets a parameter's plain value as a host does (notifying, on this thread). */
    void hostSets (const char* id, float plainValue);

    /** Runs one block of 512 samples of quiet noise with the given channel count (the processor
        learns its channel mode from the blocks it runs). */
    void runBlock (int channels);
};
} // namespace tarnaveltest
