#pragma once

#include "desktop_click.h"
#include "message_pump.h"

#include "brisquelpro/AlgorithmLoader.h"
#include "brisquelpro/PluginEditor.h"
#include "brisquelpro/PluginProcessor.h"
#include "brisquelpro/ReverbModel.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>


namespace editortest
{
/** Runs the message loop for the given time. */
void pump (int milliseconds);

/** Runs the message loop until the condition holds or the time is up; returns the condition. */
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs);

/** A mouse event on a component, as the framework delivers it. */
juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> pos, juce::Point<float> downPos, bool dragged = false);

using quenvald::test::clickOnDesktop;

/** Text of a network of the reverb architecture: the committed variant when it exists,
    otherwise the random-weight test network. Empty when neither is there. */
const std::string& reverbNetworkText();

/** A variant load for the editor's loader: the embedded variant when the program carries
    it, otherwise the test network installed under that variant number. */
brisquelpro::AlgorithmLoader::LoadFunction makeVariantLoad (brisquelpro::TamskVstAudioProcessor& processor,
                                                            std::atomic<int>* loadCount = nullptr);

/** A fresh settings folder for each test (the editor writes its settings file there), and the
    UI scale back at 1 afterwards. */
class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<brisquelpro::TamskVstAudioProcessor> processor;
    std::atomic<int> loadCount { 0 };
    juce::File configFolder; // HOME of the test: settings go to <HOME>/.config/Quenvald

    std::unique_ptr<brisquelpro::TamskVstAudioProcessorEditor> makeEditor();
    juce::File settingsFile() const;
};

/** Index of a child in its parent's child list (its place in the stacking order). */
int childIndex (const juce::Component& child);
} // namespace editortest
