// The panel's controls on the real parameter tree: sliders and switches move their parameters
// and follow the host; the LUFS and level selectors write on a click and show host changes
// within their polling period; leaving expert mode resets the levels only on the user's own
// click; the link switch follows the processor's channel count.
#include "EditorTestSupport.h"

#include <cmath>
#include <thread>

using namespace tarnaveltest;
namespace ids = tarnavel::ids;

//==============================================================================================
TEST_F (EditorTest, SlidersMoveTheirParametersAndFollowTheHost)
{
    auto editor = makeEditor();
    auto& panel = editor->controlComponent;

    struct Case
    {
        juce::Slider& slider;
        const char* id;
        float userValue, hostValue;
        const char* text; // the value box after the host change
    };
    const Case cases[] = {
        { panel.denoiseSlider, ids::denoisingAmount, 62.5f, 80.0f, "80.0%" },
        { panel.eqSlider, ids::eqAmount, 10.0f, 33.3f, "33.3%" },
        { panel.compressorSlider, ids::compressorAmount, 90.0f, 0.0f, "0.0%" },
        { panel.loudnessSlider, ids::loudnessAmount, -12.5f, 7.5f, "7.5dB" },
    };

    for (const auto& c : cases)
    {
        ChangeCounter counter (parameter (c.id));
        c.slider.setValue (c.userValue, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (rawValue (c.id), c.userValue) << c.id;
        EXPECT_GT (counter.changes.load(), 0) << c.id;

        hostSets (c.id, c.hostValue);
        EXPECT_NEAR (c.slider.getValue(), c.hostValue, 1e-4) << c.id;
        EXPECT_EQ (c.slider.getTextFromValue (c.slider.getValue()), c.text) << c.id;
    }

    // Automation arriving on another thread (as a host's audio thread sends it) shows once the
    // message thread runs.
    std::thread automation ([this] { hostSets (ids::eqAmount, 71.2f); });
    automation.join();
    EXPECT_TRUE (pumpUntil ([&] { return std::abs (panel.eqSlider.getValue() - 71.2) < 1e-4; }, 1000));

    // With auto level on the loudness slider is disabled but keeps showing what the processor
    // writes into "loudness_amount".
    hostSets (ids::autolevelToggle, 1.0f);
    EXPECT_FALSE (panel.loudnessSlider.isEnabled());
    hostSets (ids::loudnessAmount, -3.2f);
    EXPECT_NEAR (panel.loudnessSlider.getValue(), -3.2, 1e-4);
}

TEST_F (EditorTest, SwitchesToggleTheirParametersOnAClickAndFollowTheHost)
{
    auto editor = makeEditorOnDesktop();
    auto& panel = editor->controlComponent;
    runBlock (2);
    editor->timerCallback(); // shows the link switch for the stereo processor

    struct Case
    {
        juce::Button& button;
        const char* id;
    };
    const Case cases[] = {
        { panel.denoiseSwitch, ids::denoisingToggle }, { panel.eqSwitch, ids::eqToggle },
        { panel.compressorSwitch, ids::compressorToggle }, { panel.loudnessSwitch, ids::loudnessToggle },
        { panel.autoLevelSwitch, ids::autolevelToggle }, { panel.linkSwitch, ids::linkChannels },
        { panel.expertSwitch, ids::expertToggle }, { editor->bypassButton, ids::bypass },
    };

    for (const auto& c : cases)
    {
        const bool before = rawValue (c.id) >= 0.5f;
        EXPECT_EQ (c.button.getToggleState(), before) << c.id;

        ChangeCounter counter (parameter (c.id));
        clickChild (*editor, c.button);
        EXPECT_EQ (rawValue (c.id) >= 0.5f, ! before) << c.id << ": a click flips the parameter";
        EXPECT_EQ (counter.gestureStarts.load(), 1) << c.id << ": one gesture per click";

        hostSets (c.id, before ? 1.0f : 0.0f);
        EXPECT_EQ (c.button.getToggleState(), before) << c.id << ": the switch follows the host";
    }
}

//==============================================================================================
TEST_F (EditorTest, LufsSwitchWritesOnAClickAndLightsHostChangesWithinItsPeriod)
{
    hostSets (ids::autolevelToggle, 1.0f);
    auto editor = makeEditorOnDesktop();
    auto& lufs = editor->controlComponent.lufsSwitch;

    auto lit = [&lufs]
    {
        int index = -1, count = 0;
        for (int i = 0; i < 4; ++i)
            if (lufs.targetButton (i).getToggleState())
                index = i, ++count;
        return count == 1 ? index : -1;
    };
    EXPECT_EQ (lit(), 2) << "the default target -23 is lit";

    ChangeCounter counter (parameter (ids::lufsTarget));
    clickChild (*editor, lufs.targetButton (3));
    EXPECT_FLOAT_EQ (rawValue (ids::lufsTarget), 3.0f);
    EXPECT_EQ (lit(), 3);
    EXPECT_EQ (counter.gestureStarts.load(), 1);
    runBlock (2);
    EXPECT_FLOAT_EQ (processor->settings.lufsTargetDb, -30.0f) << "the processor runs the fourth target (stereo)";

    // A click on the lit button keeps it lit and the value.
    clickChild (*editor, lufs.targetButton (3));
    EXPECT_FLOAT_EQ (rawValue (ids::lufsTarget), 3.0f);
    EXPECT_EQ (lit(), 3);

    // Host changes show within one polling period, also while the switch is hidden.
    for (const bool automatic : { true, false })
    {
        hostSets (ids::autolevelToggle, automatic ? 1.0f : 0.0f);
        const int target = automatic ? 0 : 1;
        hostSets (ids::lufsTarget, (float) target);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        EXPECT_TRUE (pumpUntil ([&] { return lit() == target; }, 1000)) << "automatic " << automatic;
        EXPECT_LE (juce::Time::getMillisecondCounterHiRes() - start, 200.0 + 150.0) << "automatic " << automatic;
        EXPECT_EQ (lufs.isVisible(), automatic);
    }
}

TEST_F (EditorTest, LevelSelectorsWriteTheirParameterAndFollowTheHost)
{
    hostSets (ids::expertToggle, 1.0f);
    hostSets (ids::autolevelToggle, 1.0f);
    auto editor = makeEditorOnDesktop();
    auto& panel = editor->controlComponent;

    struct Case
    {
        tarnavel::ExpertControlsSwitchComponent& selector;
        const char* id;
        const char* texts[3];
    };
    const Case cases[] = {
        { panel.noiseLevelSwitch, ids::noiseExpert, { "strong", "medium", "subtle" } },
        { panel.eqLevelSwitch, ids::eqExpert, { "bright", "neutral", "mellow" } },
        { panel.compLevelSwitch, ids::compExpert, { "strong", "medium", "soft" } },
        { panel.loudnessLevelSwitch, ids::loudnessExpert, { "fast", "medium", "slow" } },
    };

    for (const auto& c : cases)
    {
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ (c.selector.levelButton (i).getButtonText(), c.texts[i]) << c.id;
            EXPECT_EQ (c.selector.levelButton (i).getToggleState(), i == 1) << c.id << ": the middle level is lit";
        }

        clickChild (*editor, c.selector.levelButton (2));
        EXPECT_FLOAT_EQ (rawValue (c.id), 2.0f) << c.id;
        EXPECT_TRUE (c.selector.levelButton (2).getToggleState()) << c.id;
        EXPECT_FALSE (c.selector.levelButton (1).getToggleState()) << c.id;

        hostSets (c.id, 0.0f);
        EXPECT_TRUE (pumpUntil ([&] { return c.selector.levelButton (0).getToggleState(); }, 200 + 150)) << c.id << ": within the polling period";
        EXPECT_FALSE (c.selector.levelButton (2).getToggleState()) << c.id;
    }
}

//==============================================================================================
// Leaving expert mode by a click returns the four levels to 1; the host or a restored state
// turning it off, or opening the editor, changes no level (the engine already runs level 1 while
// expert mode is off).
TEST_F (EditorTest, OnlyTheUsersClickLeavingExpertModeResetsTheLevels)
{
    const char* levels[] = { ids::noiseExpert, ids::eqExpert, ids::compExpert, ids::loudnessExpert };
    auto setLevels = [&] (float v)
    {
        for (auto* id : levels)
            hostSets (id, v);
    };
    auto levelsAre = [&] (float v)
    {
        for (auto* id : levels)
            if (rawValue (id) != v)
                return false;
        return true;
    };

    // Opening the editor with expert mode off and other levels writes nothing, to any parameter.
    setLevels (2.0f);
    {
        std::vector<std::unique_ptr<ChangeCounter>> counters;
        for (auto* p : processor->getParameters())
            counters.push_back (std::make_unique<ChangeCounter> (*p));

        auto editor = makeEditorOnDesktop();
        pump (250);
        EXPECT_TRUE (levelsAre (2.0f));
        for (auto& c : counters)
            EXPECT_EQ (c->changes.load(), 0) << c->parameter.getName (64);
    }

    auto editor = makeEditorOnDesktop();
    auto& panel = editor->controlComponent;

    // Host automation and a restored state turning expert mode off.
    hostSets (ids::expertToggle, 1.0f);
    hostSets (ids::expertToggle, 0.0f);
    EXPECT_TRUE (levelsAre (2.0f)) << "host automation reset the levels";
    EXPECT_FALSE (panel.noiseLevelSwitch.isVisible());

    hostSets (ids::expertToggle, 1.0f);
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    hostSets (ids::expertToggle, 0.0f);
    hostSets (ids::expertToggle, 1.0f);
    {
        // The stored state has expert mode on; restore one with it off.
        auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        ASSERT_NE (xml, nullptr);
        for (auto* child : xml->getChildIterator())
            if (child->getStringAttribute ("id") == ids::expertToggle)
                child->setAttribute ("value", 0.0);
        juce::MemoryBlock offState;
        juce::AudioProcessor::copyXmlToBinary (*xml, offState);
        processor->setStateInformation (offState.getData(), (int) offState.getSize());
    }
    pump (50);
    EXPECT_LT (rawValue (ids::expertToggle), 0.5f);
    EXPECT_TRUE (levelsAre (2.0f)) << "a restored state reset the levels";

    // The user's click: on, then off.
    clickChild (*editor, panel.expertSwitch);
    EXPECT_GE (rawValue (ids::expertToggle), 0.5f);
    EXPECT_TRUE (levelsAre (2.0f)) << "entering expert mode changes no level";
    EXPECT_TRUE (panel.noiseLevelSwitch.isVisible());

    ChangeCounter counter (parameter (ids::compExpert));
    clickChild (*editor, panel.expertSwitch);
    EXPECT_LT (rawValue (ids::expertToggle), 0.5f);
    EXPECT_TRUE (levelsAre (1.0f)) << "leaving expert mode by a click returns every level to 1";
    EXPECT_EQ (counter.gestureStarts.load(), 1) << "each reset is one gesture";
    EXPECT_FALSE (panel.compLevelSwitch.isVisible());

    // Back in expert mode every selector shows its middle level.
    clickChild (*editor, panel.expertSwitch);
    EXPECT_TRUE (panel.compLevelSwitch.levelButton (1).getToggleState());
}

//==============================================================================================
TEST_F (EditorTest, LinkSwitchShowsOnlyWhileTheProcessorRunsTwoChannels)
{
    runBlock (1);
    auto editor = makeEditor();
    auto& link = editor->controlComponent.linkSwitch;
    EXPECT_FALSE (link.isVisible()) << "mono at opening";

    const auto linkedBefore = rawValue (ids::linkChannels);
    for (const int channels : { 2, 1, 2 })
    {
        runBlock (channels);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        EXPECT_TRUE (pumpUntil ([&] { return link.isVisible() == (channels == 2); }, 1500)) << channels;
        EXPECT_LE (juce::Time::getMillisecondCounterHiRes() - start, 500.0 + 150.0) << channels;
    }
    EXPECT_EQ (rawValue (ids::linkChannels), linkedBefore) << "hiding the switch leaves the parameter alone";

    // An editor opened on a stereo processor shows it at once.
    EXPECT_TRUE (makeEditor()->controlComponent.linkSwitch.isVisible());
}

// What the standalone application needs of the panel: built on a bare parameter tree, all
// controls enabled and disabled together, the loudness slider still following auto level.
TEST_F (EditorTest, PanelAloneCanBeDisabledAndEnabledAsAWhole)
{
    tarnavel::ControlComponent panel (processor->parameters, &processor->masterEngine);
    panel.setSize (630, 269);
    EXPECT_EQ (panel.getEngine(), &processor->masterEngine);

    std::vector<juce::Component*> controls { &panel.denoiseSlider, &panel.eqSlider, &panel.compressorSlider,
                                             &panel.loudnessSlider, &panel.denoiseSwitch, &panel.eqSwitch,
                                             &panel.compressorSwitch, &panel.loudnessSwitch, &panel.autoLevelSwitch,
                                             &panel.expertSwitch, &panel.linkSwitch, &panel.lufsSwitch,
                                             &panel.noiseLevelSwitch, &panel.eqLevelSwitch, &panel.compLevelSwitch,
                                             &panel.loudnessLevelSwitch };

    panel.setControlsEnabled (false);
    for (auto* c : controls)
        EXPECT_FALSE (c->isEnabled()) << c->getName();

    hostSets (ids::autolevelToggle, 1.0f);
    panel.setControlsEnabled (true);
    for (auto* c : controls)
        EXPECT_EQ (c->isEnabled(), c != &panel.loudnessSlider) << c->getName();

    hostSets (ids::autolevelToggle, 0.0f);
    EXPECT_TRUE (panel.loudnessSlider.isEnabled());
}
