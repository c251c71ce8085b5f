// Ulvento's editor on the real processor.
#include "ulvento/PluginEditor.h"

#include <gui_test_runner.h>
#include <message_pump.h>
#include <processor_test_utils.h>
#include <signal_test_utils.h>

#include <gtest/gtest.h>

using namespace ulvento;

namespace
{
// The settings file lives under HOME: each test gets its own.
struct TempHome
{
    TempHome() : dir (juce::File::createTempFile ("home"))
    {
        dir.createDirectory();
        old = juce::SystemStats::getEnvironmentVariable ("HOME", {});
        setenv ("HOME", dir.getFullPathName().toRawUTF8(), 1);
        unsetenv ("XDG_CONFIG_HOME");
    }
    ~TempHome()
    {
        setenv ("HOME", old.toRawUTF8(), 1);
        dir.deleteRecursively();
    }
    juce::File dir;
    juce::String old;
};
} // namespace

TEST (UlventoEditor, SelectorStepsRoundAndFollowsTheParameter)
{
    TempHome home;
    TamskVstAudioProcessor p;
    TamskVstAudioProcessorEditor editor (p);
    auto& selector = editor.getSelector();
    EXPECT_EQ (selector.getLabelText(), "Ghost");
    selector.step (1);
    EXPECT_EQ (p.parameters.getRawParameterValue ("amp_type")->load(), 0.0f);
    EXPECT_EQ (selector.getLabelText(), "Hybrid");
    selector.step (-1);
    EXPECT_EQ (selector.getLabelText(), "Ghost");
    quenvald::test::setParameter (p.parameters, "amp_type", 1.0f);
    quenvald::test::pump (700);
    EXPECT_EQ (selector.getLabelText(), "Vintage");
}

TEST (UlventoEditor, ScaleIsPerEditorAndStored)
{
    TempHome home;
    TamskVstAudioProcessor p;
    const float desktopScale = juce::Desktop::getInstance().getGlobalScaleFactor();
    {
        TamskVstAudioProcessorEditor editor (p);
        EXPECT_EQ (editor.getWidth(), 300);
        EXPECT_EQ (editor.getHeight(), 550);
        editor.setUiScale (1.6f);
        EXPECT_EQ (editor.getWidth(), 300); // laid out in base units, scaled as a whole
        EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), desktopScale);
    }
    const auto file = home.dir.getChildFile (".config/Quenvald/Ulvento.settings");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_TRUE (file.loadFileAsString().contains ("\"2x\""));
    TamskVstAudioProcessorEditor next (p);
    EXPECT_FLOAT_EQ (next.getUiScale(), 1.6f);
}

TEST (UlventoEditor, FeedRunsWhileAnEditorIsOpenAndTheScopeShowsATrace)
{
    TempHome home;
    TamskVstAudioProcessor p;
    quenvald::test::setMainLayout (p, 2);
    quenvald::test::setParameter (p.parameters, "input_gain", 9.0f);
    p.prepareToPlay (48000.0, 512);
    EXPECT_FALSE (p.isVisualizerActive());
    {
        TamskVstAudioProcessorEditor a (p), b (p);
        EXPECT_TRUE (p.isVisualizerActive());
        const auto x = quenvald::test::sine (48000, 220.0, 48000.0, 0.5f);
        quenvald::test::streamThrough (p, { x, x }, { 512 });
        a.getOscilloscope().refresh();
        float largest = 0.0f;
        for (float v : a.getOscilloscope().getTrace())
            largest = std::max (largest, std::fabs (v));
        EXPECT_GT (largest, 0.05f);
    }
    // Two editors: closing both ends the feed; closing one would not.
    EXPECT_FALSE (p.isVisualizerActive());
}

int main (int argc, char** argv) { return quenvald::test::runGuiTests (argc, argv, false); }
