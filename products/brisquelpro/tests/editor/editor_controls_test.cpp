// The editor's controls and the parameter tree: every control moves its parameter, every
// parameter change (from the message thread or from a host thread) moves its control, the host
// finds the parameter behind each control, and the control panel's two layouts, band veils and
// broadband-to-band copy.
#include "EditorTestSupport.h"

#include <thread>

using namespace editortest;
using brisquelpro::ControlsComponent;
using brisquelpro::TamskVstAudioProcessorEditor;

namespace
{
void setExpertMode (brisquelpro::TamskVstAudioProcessor& p, bool on)
{
    p.parameters.getParameter ("expert_mode")->setValueNotifyingHost (on ? 1.0f : 0.0f);
}

float rawValue (brisquelpro::TamskVstAudioProcessor& p, const juce::String& id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

std::vector<juce::Slider*> allSliders (TamskVstAudioProcessorEditor& e)
{
    std::vector<juce::Slider*> sliders;
    for (auto* k : e.controlPanel.getAllKnobs())
        sliders.push_back (k);
    sliders.push_back (&e.makeUpPanel.makeUpSlider);
    return sliders;
}
} // namespace

TEST_F (EditorTest, EveryKnobAndSliderMovesItsParameterAndFollowsAutomation)
{
    auto editor = makeEditor();
    const auto sliders = allSliders (*editor);
    ASSERT_EQ (sliders.size(), 17u);

    juce::StringArray ids;
    for (auto* s : sliders)
    {
        const auto id = s->getComponentID();
        ids.add (id);
        auto* parameter = processor->parameters.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        const auto range = processor->parameters.getParameterRange (id);

        // The control moves the parameter ...
        const double target = range.snapToLegalValue ((float) (range.start + 0.3 * (range.end - range.start)));
        s->setValue (target, juce::sendNotificationSync);
        EXPECT_NEAR (rawValue (*processor, id), target, 1e-3) << id;

        // ... automation on the message thread moves the control ...
        const float automated = range.snapToLegalValue ((float) (range.start + 0.8 * (range.end - range.start)));
        parameter->setValueNotifyingHost (range.convertTo0to1 (automated));
        EXPECT_NEAR (s->getValue(), automated, 1e-3) << id;

        // ... and the host finds the parameter behind the control, and behind its value box.
        EXPECT_EQ (editor->getControlParameterIndex (*s), parameter->getParameterIndex()) << id;
        for (auto* child : s->getChildren())
            EXPECT_EQ (editor->getControlParameterIndex (*child), parameter->getParameterIndex()) << id;
    }

    // Sixteen knobs and the make-up slider, each on its own parameter.
    ids.removeDuplicates (false);
    EXPECT_EQ (ids.size(), 17);

    // Automation from a host thread reaches the controls through the message loop.
    std::thread host ([this]
    {
        for (auto* id : { "instat_sensitivity_mid", "high_release", "makeup_gain" })
        {
            auto* p = processor->parameters.getParameter (id);
            p->setValueNotifyingHost (0.25f);
        }
    });
    host.join();

    auto valueOf = [&] (const char* id)
    {
        for (auto* s : sliders)
            if (s->getComponentID() == id)
                return s->getValue();
        return -1.0;
    };

    EXPECT_TRUE (pumpUntil ([&] { return std::abs (valueOf ("instat_sensitivity_mid") - 30.0) < 0.05
                                         && std::abs (valueOf ("high_release") - 37.5) < 0.05
                                         && std::abs (valueOf ("makeup_gain") - 2.5) < 0.05; }, 5000));
}

TEST_F (EditorTest, ToggleButtonsDriveTheirSwitchesAndAreNotHostControls)
{
    auto editor = makeEditor();

    const std::vector<std::pair<juce::Button*, const char*>> toggles = {
        { &editor->bypassButton, "bypass" },
        { &editor->differenceButton, "only_reverb" },
        { &editor->spectralFocusButton, "expert_mode" },
    };

    for (const auto& [button, id] : toggles)
    {
        EXPECT_FALSE (button->getToggleState()) << id;
        button->triggerClick();
        EXPECT_TRUE (pumpUntil ([&] { return rawValue (*processor, id) >= 0.5f; }, 5000)) << id;

        processor->parameters.getParameter (id)->setValueNotifyingHost (0.0f);
        EXPECT_FALSE (button->getToggleState()) << id;

        EXPECT_EQ (editor->getControlParameterIndex (*button), -1) << id;
    }

    EXPECT_EQ (editor->getControlParameterIndex (editor->title), -1);
    EXPECT_EQ (editor->getControlParameterIndex (*editor), -1);
}

TEST_F (EditorTest, ControlPanelBroadbandLayout)
{
    auto editor = makeEditor();
    auto& panel = editor->controlPanel;
    ASSERT_EQ (panel.getBounds(), juce::Rectangle<int> (10, 320, 530, 135));
    EXPECT_FALSE (panel.isExpertShown());

    const std::array<quenvald::ui::QuenvaldKnob*, 4> broadband = { &panel.broadbandSensitivity, &panel.broadbandReduction,
                                                                   &panel.broadbandAttack, &panel.broadbandRelease };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (broadband[(size_t) i]->getBounds(), juce::Rectangle<int> (31 + 122 * i, 47, 100, 65)) << i;
        EXPECT_TRUE (broadband[(size_t) i]->isVisible());
        EXPECT_FALSE (broadband[(size_t) i]->isCompact());
    }

    EXPECT_EQ (panel.broadbandAttack.getTextValueSuffix(), "ms");
    EXPECT_EQ (panel.broadbandSensitivity.getTextValueSuffix(), "%");

    for (auto& band : panel.bands)
        for (auto* k : { &band.sensitivity, &band.reduction, &band.attack, &band.release })
        {
            EXPECT_FALSE (k->isVisible());
            EXPECT_TRUE (k->isCompact());
        }
    for (auto& veil : panel.veils)
        EXPECT_FALSE (veil.isVisible());
}

TEST_F (EditorTest, ControlPanelExpertLayoutVeilsAndLeavingExpertModeEndsTheSolo)
{
    auto editor = makeEditor();
    auto& panel = editor->controlPanel;

    // A solo set while the panel is broadband shows no veil.
    processor->setBandSolo (true, false, false);
    panel.timerCallback();
    for (auto& veil : panel.veils)
        EXPECT_FALSE (veil.isVisible());

    setExpertMode (*processor, true);
    // The panel follows the parameter on its own timer.
    ASSERT_TRUE (pumpUntil ([&] { return panel.isExpertShown(); }, 5000));

    EXPECT_FALSE (panel.broadbandSensitivity.isVisible());
    for (auto& band : panel.bands)
        EXPECT_TRUE (band.release.isVisible());
    EXPECT_TRUE (panel.bandLabels[1].isVisible());
    EXPECT_EQ (panel.bandLabels[1].getText(), "Mid");

    // Columns of 176 px; low column interior (0, 1, 174, 134): knobs 60 x 45 centred in 88-px
    // half-cells under 12-px caption rows.
    EXPECT_EQ (panel.bands[0].sensitivity.getBounds(), juce::Rectangle<int> (14, 17, 60, 45));
    EXPECT_EQ (panel.bands[0].reduction.getBounds(), juce::Rectangle<int> (101, 17, 60, 45));
    EXPECT_EQ (panel.captionLabels[0][1].getBounds(), juce::Rectangle<int> (0, 4, 88, 12));
    EXPECT_EQ (panel.bands[0].attack.getBounds(), juce::Rectangle<int> (14, 86, 60, 45));
    EXPECT_EQ (panel.bands[1].sensitivity.getBounds(), juce::Rectangle<int> (191, 17, 60, 45));
    EXPECT_EQ (panel.bands[2].release.getBounds(), juce::Rectangle<int> (455, 86, 60, 45));
    EXPECT_EQ (panel.bandLabels[2].getBounds(), juce::Rectangle<int> (354, 1, 174, 134));

    // The low band is soloed: the mid and high columns are veiled.
    EXPECT_EQ (panel.getSoloedBand(), 0);
    EXPECT_FALSE (panel.veils[0].isVisible());
    ASSERT_TRUE (panel.veils[1].isVisible());
    EXPECT_EQ (panel.veils[1].getBounds(), juce::Rectangle<int> (177, 2, 174, 132));
    EXPECT_TRUE (panel.veils[2].isVisible());
    EXPECT_EQ (panel.veils[2].colour.getARGB(), 0x8c000000u);

    // Solo moves to the high band, then ends.
    processor->setBandSolo (false, false, true);
    panel.timerCallback();
    EXPECT_EQ (panel.getSoloedBand(), 2);
    EXPECT_TRUE (panel.veils[0].isVisible() && panel.veils[1].isVisible());
    EXPECT_FALSE (panel.veils[2].isVisible());

    processor->setBandSolo (false, true, false);
    editor->spectralFocusButton.triggerClick(); // expert mode off through the editor's button
    ASSERT_TRUE (pumpUntil ([&] { return ! panel.isExpertShown(); }, 5000));

    EXPECT_FALSE (processor->soloLowBand || processor->soloMidBand || processor->soloHighBand);
    for (auto* engine : { &processor->masterEngine, &processor->leftEngine, &processor->rightEngine })
        EXPECT_FALSE (engine->soloLowBand || engine->soloMidBand || engine->soloHighBand);
    for (auto& veil : panel.veils)
        EXPECT_FALSE (veil.isVisible());
    EXPECT_TRUE (panel.broadbandRelease.isVisible());

    // Back in expert mode nothing is veiled.
    setExpertMode (*processor, true);
    panel.timerCallback();
    for (auto& veil : panel.veils)
        EXPECT_FALSE (veil.isVisible());
}

TEST_F (EditorTest, ReleasingABroadbandKnobCopiesItsValueToTheBandsAutomationDoesNot)
{
    auto editor = makeEditor();
    auto& panel = editor->controlPanel;

    struct Case
    {
        quenvald::ui::QuenvaldKnob* knob;
        const char* broadband;
        std::array<const char*, 3> bandIds;
    };

    const std::vector<Case> cases = {
        { &panel.broadbandSensitivity, "instat_sensitivity", { "instat_sensitivity_low", "instat_sensitivity_mid", "instat_sensitivity_high" } },
        { &panel.broadbandReduction, "instat_max_red", { "instat_max_red_low", "instat_max_red_mid", "instat_max_red_high" } },
        { &panel.broadbandAttack, "broadband_attack", { "low_attack", "mid_attack", "high_attack" } },
        { &panel.broadbandRelease, "broadband_release", { "low_release", "mid_release", "high_release" } },
    };

    for (const auto& c : cases)
    {
        auto& knob = *c.knob;
        const auto before = knob.getValue();

        // A real drag: press in the middle, move 60 px (up from low values, down from high
        // ones), release.
        juce::Component& surface = knob;
        const float dy = before > 0.5 * (knob.getMinimum() + knob.getMaximum()) ? 10.0f : -10.0f;
        const juce::Point<float> centre ((float) knob.getWidth() / 2.0f, (float) knob.getHeight() / 2.0f - 8.0f);
        surface.mouseDown (mouseEvent (knob, centre, centre));
        for (int step = 1; step <= 6; ++step)
            surface.mouseDrag (mouseEvent (knob, centre.translated (0.0f, dy * (float) step), centre, true));
        // Nothing is copied while the knob is still held.
        for (auto* id : c.bandIds)
            EXPECT_NE (rawValue (*processor, id), (float) knob.getValue()) << id;
        surface.mouseUp (mouseEvent (knob, centre.translated (0.0f, dy * 6.0f), centre, true));

        const float dragged = rawValue (*processor, c.broadband);
        EXPECT_NE (dragged, (float) before) << c.broadband;
        for (auto* id : c.bandIds)
            EXPECT_NEAR (rawValue (*processor, id), dragged, 1e-3) << id;
    }

    // The documented case: attack released at 40 ms.
    panel.broadbandAttack.setValue (40.0, juce::sendNotificationSync);
    panel.broadbandAttack.onDragEnd();
    for (auto* id : { "low_attack", "mid_attack", "high_attack" })
        EXPECT_NEAR (rawValue (*processor, id), 40.0f, 1e-3) << id;

    // Host automation of a broadband parameter does not copy.
    auto* attack = processor->parameters.getParameter ("broadband_attack");
    attack->setValueNotifyingHost (attack->convertTo0to1 (90.0f));
    pump (50);
    EXPECT_NEAR (rawValue (*processor, "broadband_attack"), 90.0f, 1e-3);
    for (auto* id : { "low_attack", "mid_attack", "high_attack" })
        EXPECT_NEAR (rawValue (*processor, id), 40.0f, 1e-3) << id;
}
