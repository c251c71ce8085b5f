// What Casmirel's editor and widget tests share: a processor prepared at 48 kHz behind a private
// HOME (the editor stores its size and models there), software rendering, and the small
// helpers both drive the editor with.
#pragma once

#include "casmirel/PluginEditor.h"

#include "message_pump.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace casmirel::test
{
// A mouse event on `c` at `pos` for a press that started at `downPos`.
inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> pos, juce::Point<float> downPos, bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, juce::ModifierKeys(),
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, downPos, now, 1, dragged);
}

inline void setPlain (juce::RangedAudioParameter& p, float v) { p.setValueNotifyingHost (p.convertTo0to1 (v)); }

class EditorFixture : public ::testing::Test
{
protected:
    using Editor = TamskVstAudioProcessorEditor;

    void SetUp() override
    {
        home = juce::File::createTempFile ("casmirel-editor-test");
        ASSERT_TRUE (home.createDirectory());
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        Editor::useOpenGL = false;
        processor = std::make_unique<TamskVstAudioProcessor>();
        processor->setPlayConfigDetails (2, 2, 48000.0, 512);
        processor->prepareToPlay (48000.0, 512);
    }

    void TearDown() override
    {
        quenvald::test::pump (10);
        processor.reset();
        home.deleteRecursively();
        Editor::useOpenGL = true;
    }

    juce::File settingsFile() const { return home.getChildFile (".config/Quenvald/Casmirel.settings"); }

    std::vector<float> curve() const
    {
        std::vector<float> c (309);
        processor->getStaticCurve (c.data());
        return c;
    }

    juce::File home;
    std::unique_ptr<TamskVstAudioProcessor> processor;
};
} // namespace casmirel::test
