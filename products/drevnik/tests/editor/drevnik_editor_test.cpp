// Drevnik's editor on the real processor, under an X display: the layout of the editor and of
// the knob panel in its four states, controls and parameters in both directions, band solo from
// the gain display, the settings window with its model list and load messages, the About window
// and its veil, and the editor's own UI scale.
#include "drevnik/ModelFile.h"
#include "drevnik/PluginEditor.h"
#include "drevnik/PluginProcessor.h"

#include "editor_layout_table.h"
#include "message_pump.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace
{
using drevnik::TamskVstAudioProcessorEditor;
using quenvald::test::pump;
using quenvald::test::pumpUntil;

// A click as the framework delivers it: the button's click message, then its handler.
void click (juce::Button& b)
{
    b.triggerClick();
    pump (30);
}

juce::MouseEvent mouseEventAt (juce::Component& c, juce::Point<float> pos)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, juce::ModifierKeys(),
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, pos, now, 1,
                             false);
}

class DrevnikEditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        home = juce::File::createTempFile ("drevnik-editor-test");
        ASSERT_TRUE (home.createDirectory());
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        processor = std::make_unique<drevnik::TamskVstAudioProcessor>();
        processor->setPlayConfigDetails (2, 2, 48000.0, 512);
        processor->prepareToPlay (48000.0, 512);
    }

    void TearDown() override
    {
        pump (10);
        processor.reset();
        home.deleteRecursively();
    }

    void setParameter (const char* id, float plainValue)
    {
        auto* p = processor->parameters.getParameter (id);
        ASSERT_NE (p, nullptr) << id;
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    }

    float parameterValue (const char* id)
    {
        auto* p = processor->parameters.getParameter (id);
        return p->convertFrom0to1 (p->getValue());
    }

    juce::File settingsFile() const { return home.getChildFile (".config/Quenvald/Drevnik.settings"); }

    juce::File home;
    std::unique_ptr<drevnik::TamskVstAudioProcessor> processor;
};

using Row = quenvald::test::ExpectedBounds<TamskVstAudioProcessorEditor>;

TEST_F (DrevnikEditorTest, EditorLayoutAndAPanelLayoutInEachModeState)
{
    auto editor = std::make_unique<TamskVstAudioProcessorEditor> (*processor);

    quenvald::test::expectBoundsTable<TamskVstAudioProcessorEditor> (*editor, { 0, 0, 550, 460 }, {
        { "title", [] (auto& e) -> juce::Component& { return e.title; }, { 56, 39, 180, 30 } },
        { "gainFrame", [] (auto& e) -> juce::Component& { return e.gainFrame; }, { 10, 70, 460, 150 } },
        { "signalView", [] (auto& e) -> juce::Component& { return e.signalView; }, { 10, 225, 460, 100 } },
        { "bypassLabel", [] (auto& e) -> juce::Component& { return e.bypassLabel; }, { 491, 23, 56, 13 } },
        { "differenceLabel", [] (auto& e) -> juce::Component& { return e.differenceLabel; }, { 443, 23, 58, 13 } },
        { "settingsLabel", [] (auto& e) -> juce::Component& { return e.settingsLabel; }, { 395, 23, 56, 13 } },
        { "spectralFocusLabel", [] (auto& e) -> juce::Component& { return e.spectralFocusLabel; }, { 326, 23, 80, 13 } },
        { "bypassButton", [] (auto& e) -> juce::Component& { return e.bypassButton; }, { 508, 41, 22, 22 } },
        { "differenceButton", [] (auto& e) -> juce::Component& { return e.differenceButton; }, { 460, 38, 25, 25 } },
        { "settingsButton", [] (auto& e) -> juce::Component& { return e.settingsButton; }, { 408, 38, 28, 28 } },
        { "spectralFocusButton", [] (auto& e) -> juce::Component& { return e.spectralFocusButton; }, { 356, 39, 24, 23 } },
        { "makeUpGain", [] (auto& e) -> juce::Component& { return e.makeUpGain; }, { 475, 70, 65, 255 } },
        { "controls", [] (auto& e) -> juce::Component& { return e.controls; }, { 10, 330, 530, 125 } },
        { "overlay", [] (auto& e) -> juce::Component& { return e.overlay; }, { 0, 0, 550, 460 } },
        { "scaleButton", [] (auto& e) -> juce::Component& { return e.scaleButton; }, { 2, 0, 105, 13 } },
    });

    EXPECT_EQ (editor->signalView.waveform.latencyPoints, 4);

    // The waveform keeps the sign: a negative and a positive sample within one point's span.
    auto& trace = editor->signalView.waveform.getHistory (0);
    for (int i = 0; i <= 2 * 700; ++i)
        editor->pushInputSampleToWaveform (i == 900 ? -0.5f : (i == 1000 ? 0.25f : 0.0f));
    const auto point = trace.getPoint (trace.getWritePosition());
    EXPECT_NEAR (point.min, -0.6f, 1e-6f);
    EXPECT_NEAR (point.max, 0.3f, 1e-6f);
    EXPECT_EQ (editor->gainVisualizer.shownBinCount, 394);
    EXPECT_TRUE (editor->gainVisualizer.inverted);
    EXPECT_FALSE (editor->overlay.isVisible());

    using Layout = drevnik::ControlsComponent::Layout;
    auto& c = editor->controls;

    struct KnobRow
    {
        juce::Component* knob;
        juce::Rectangle<int> bounds;
    };

    struct State
    {
        const char* name;
        bool spectral, expert;
        Layout layout;
        std::vector<KnobRow> shown;
        std::vector<juce::Component*> hidden;
    };

    const std::vector<State> states {
        { "broadband", false, false, Layout::broadband,
          { { &c.instatMaxRed, { 142, 40, 100, 65 } }, { &c.instatSensitivity, { 287, 40, 100, 65 } } },
          { &c.statMaxRed, &c.statSensitivity, &c.instatMaxRedLow, &c.statMaxRedHigh, &c.stabilizationTitle,
            &c.noiseReductionTitle, &c.lowLabel, &c.steadyReductionLabel } },
        { "broadband, expert", false, true, Layout::broadbandExpert,
          { { &c.statMaxRed, { 26, 46, 100, 65 } }, { &c.statSensitivity, { 138, 46, 100, 65 } },
            { &c.instatMaxRed, { 291, 46, 100, 65 } }, { &c.instatSensitivity, { 403, 46, 100, 65 } },
            { &c.stabilizationTitle, { 0, 0, 265, 26 } }, { &c.noiseReductionTitle, { 265, 0, 265, 26 } } },
          { &c.instatMaxRedLow, &c.statSensitivityMid, &c.lowLabel, &c.impulseReductionLabel } },
        { "bands", true, false, Layout::bands,
          { { &c.lowLabel, { 0, 5, 176, 25 } }, { &c.midLabel, { 176, 5, 176, 25 } }, { &c.highLabel, { 352, 5, 176, 25 } },
            { &c.instatMaxRedLow, { 7, 52, 74, 50 } }, { &c.instatMaxRedMid, { 183, 52, 74, 50 } },
            { &c.instatMaxRedHigh, { 359, 52, 74, 50 } }, { &c.instatSensitivityLow, { 95, 52, 74, 50 } },
            { &c.instatSensitivityMid, { 271, 52, 74, 50 } }, { &c.instatSensitivityHigh, { 447, 52, 74, 50 } } },
          { &c.instatMaxRed, &c.instatSensitivity, &c.statMaxRedLow, &c.stabilizationTitle, &c.steadyReductionLabel } },
        { "bands, expert", true, true, Layout::bandsExpert,
          { { &c.steadyReductionLabel, { 2, 30, 68, 23 } }, { &c.steadySensitivityLabel, { 2, 77, 68, 33 } },
            { &c.impulseReductionLabel, { 267, 30, 68, 23 } }, { &c.impulseSensitivityLabel, { 267, 77, 68, 33 } },
            { &c.statMaxRedLow, { 77, 26, 49, 40 } }, { &c.statMaxRedMid, { 140, 26, 49, 40 } },
            { &c.statMaxRedHigh, { 203, 26, 49, 40 } }, { &c.statSensitivityLow, { 77, 78, 49, 40 } },
            { &c.instatMaxRedLow, { 342, 26, 49, 40 } }, { &c.instatMaxRedMid, { 405, 26, 49, 40 } },
            { &c.instatMaxRedHigh, { 468, 26, 49, 40 } }, { &c.instatSensitivityHigh, { 468, 78, 49, 40 } } },
          { &c.instatMaxRed, &c.statMaxRed, &c.lowLabel, &c.highLabel } },
    };

    for (const auto& s : states)
    {
        SCOPED_TRACE (s.name);
        setParameter ("spectral_mode", s.spectral ? 1.0f : 0.0f);
        setParameter ("expert_mode", s.expert ? 1.0f : 0.0f);
        ASSERT_TRUE (pumpUntil ([&] { return c.getAppliedLayout() == s.layout; }, 2000));

        for (const auto& row : s.shown)
        {
            EXPECT_TRUE (row.knob->isVisible()) << row.knob->getComponentID() << " " << row.bounds.toString();
            EXPECT_EQ (row.knob->getBounds(), row.bounds) << row.knob->getComponentID();
        }

        for (auto* hidden : s.hidden)
            EXPECT_FALSE (hidden->isVisible()) << hidden->getComponentID();
    }

    // Band knobs are compact and without captions in the expert band layout; back in the plain
    // band layout they have their captions again.
    EXPECT_TRUE (c.instatMaxRedLow.isCompact());
    setParameter ("expert_mode", 0.0f);
    ASSERT_TRUE (pumpUntil ([&] { return c.getAppliedLayout() == Layout::bands; }, 2000));
    EXPECT_FALSE (c.instatMaxRedLow.isCompact());
    EXPECT_EQ (c.instatMaxRedLow.getCaption().getText(), "Max Reduction");
    EXPECT_EQ (c.instatSensitivityMid.getCaption().getText(), "Sensitivity");

    // A mode flipped and flipped back between two polls leaves the panel as it is.
    setParameter ("spectral_mode", 0.0f);
    setParameter ("spectral_mode", 1.0f);
    pump (250);
    EXPECT_EQ (c.getAppliedLayout(), Layout::bands);
}

TEST_F (DrevnikEditorTest, ControlsMoveTheirParametersAndFollowAutomation)
{
    auto editor = std::make_unique<TamskVstAudioProcessorEditor> (*processor);
    auto& c = editor->controls;

    // Deep end of the gain display: max(1, largest max reduction in nepers) - 12.
    EXPECT_NEAR (editor->gainVisualizer.topValue, 12.0 * std::log (10.0) / 20.0 - 12.0, 1e-4);

    // A user's turn of a knob moves its parameter ...
    c.instatSensitivityMid.setValue (73.0, juce::sendNotificationSync);
    EXPECT_NEAR (parameterValue ("instat_sensitivity_mid"), 73.0f, 0.01f);

    // ... and automation moves the knob, without any copying into the bands.
    setParameter ("stat_max_red", 10.0f);
    setParameter ("instat_max_red", 80.0f);
    ASSERT_TRUE (pumpUntil ([&] { return std::abs (c.instatMaxRed.getValue() - 80.0) < 0.01; }, 2000));
    EXPECT_NEAR (c.statMaxRed.getValue(), 10.0, 0.01);
    EXPECT_NEAR (parameterValue ("instat_max_red_low"), 12.0f, 0.01f);
    EXPECT_NEAR (parameterValue ("stat_max_red_high"), 0.0f, 0.01f);
    EXPECT_NEAR (editor->gainVisualizer.topValue, 80.0 * std::log (10.0) / 20.0 - 12.0, 1e-3);

    // The end of a user's gesture on a broadband knob copies it into the three bands.
    c.statSensitivity.setValue (30.0, juce::sendNotificationSync);
    ASSERT_TRUE ((bool) c.statSensitivity.onDragEnd);
    c.statSensitivity.onDragEnd();
    for (auto* id : { "stat_sensitivity_low", "stat_sensitivity_mid", "stat_sensitivity_high" })
        EXPECT_NEAR (parameterValue (id), 30.0f, 0.01f) << id;
    EXPECT_NEAR (parameterValue ("instat_sensitivity_low"), 50.0f, 0.01f);

    c.instatMaxRed.onDragEnd();
    for (auto* id : { "instat_max_red_low", "instat_max_red_mid", "instat_max_red_high" })
        EXPECT_NEAR (parameterValue (id), 80.0f, 0.01f) << id;

    // All maximum reductions at 0 dB: the floor of one neper applies.
    for (auto* id : { "stat_max_red", "instat_max_red" })
        setParameter (id, 0.0f);
    ASSERT_TRUE (pumpUntil ([&] { return c.instatMaxRed.getValue() < 0.01; }, 2000));
    EXPECT_NEAR (editor->gainVisualizer.topValue, -11.0f, 1e-5f);

    // Header toggles and the make-up slider are bound both ways as well.
    click (editor->bypassButton);
    EXPECT_TRUE (processor->params.bypass.get());
    setParameter ("only_noise", 1.0f);
    ASSERT_TRUE (pumpUntil ([&] { return editor->differenceButton.getToggleState(); }, 2000));

    // Host lookup of parameters by control.
    struct IdCase { const char* id; int index; };
    for (const auto& k : { IdCase { "makeup_gain", 6 }, IdCase { "instat_max_red_high", 21 }, IdCase { "bypass", -1 },
                           IdCase { "", -1 }, IdCase { "Makeup_Gain", -1 } })
    {
        juce::Component probe;
        probe.setComponentID (k.id);
        EXPECT_EQ (editor->getControlParameterIndex (probe), k.index) << k.id;
    }
    EXPECT_EQ (editor->getControlParameterIndex (c.statSensitivityLow),
               processor->parameters.getParameter ("stat_sensitivity_low")->getParameterIndex());
}

// Counts the parameter changes the host would be told of.
struct ChangeCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed.add (index); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    juce::Array<int> changed;
};

TEST_F (DrevnikEditorTest, OpeningTheEditorAndAutomationWriteNoParameter)
{
    // A restored state far from the defaults, with both modes on.
    for (auto* p : processor->getParameters())
        if (p->getParameterIndex() % 3 != 0)
            p->setValueNotifyingHost (0.7f);
    setParameter ("spectral_mode", 1.0f);
    setParameter ("expert_mode", 1.0f);

    juce::Array<float> before;
    for (auto* p : processor->getParameters())
        before.add (p->getValue());

    ChangeCounter counter;
    processor->addListener (&counter);
    auto editor = std::make_unique<TamskVstAudioProcessorEditor> (*processor);
    pump (300);

    // Automation of broadband values and the modes moves the editor, never another parameter.
    setParameter ("instat_max_red", 33.0f);
    setParameter ("stat_sensitivity", 20.0f);
    setParameter ("expert_mode", 0.0f);
    pump (300);
    processor->removeListener (&counter);

    const juce::Array<int> automated { processor->parameters.getParameter ("instat_max_red")->getParameterIndex(),
                                       processor->parameters.getParameter ("stat_sensitivity")->getParameterIndex(),
                                       processor->parameters.getParameter ("expert_mode")->getParameterIndex() };
    for (auto index : counter.changed)
        EXPECT_TRUE (automated.contains (index)) << "the editor wrote parameter " << index;

    for (auto* p : processor->getParameters())
    {
        if (! automated.contains (p->getParameterIndex()))
        {
            EXPECT_EQ (p->getValue(), before[p->getParameterIndex()]) << p->getName (64);
        }
    }
}

TEST_F (DrevnikEditorTest, BandSoloFromTheGainDisplayEndsWithTheEditor)
{
    auto editor = std::make_unique<TamskVstAudioProcessorEditor> (*processor);
    auto& g = editor->gainVisualizer;
    editor->setVisible (true);

    // Without "Spectral Focus" a click solos nothing.
    g.timerCallback();
    const int lowX = 5, highX = g.getWidth() - 5;
    g.mouseDown (mouseEventAt (g, { (float) lowX, 50.0f }));
    EXPECT_FALSE (processor->lowBandSolo.load());

    setParameter ("spectral_mode", 1.0f);
    g.timerCallback();
    ASSERT_GE (g.lowCrossoverHz, 0);

    struct Click { int x; bool low, mid, high; };
    const int midX = (int) ((g.frequencyToProportion ((float) g.lowCrossoverHz)
                             + g.frequencyToProportion ((float) g.highCrossoverHz)) * 0.5f * (float) g.getWidth());

    for (const auto& step : { Click { lowX, true, false, false }, Click { midX, false, true, false },
                              Click { highX, false, false, true }, Click { highX, false, false, false } })
    {
        g.mouseDown (mouseEventAt (g, { (float) step.x, 50.0f }));
        EXPECT_EQ (processor->lowBandSolo.load(), step.low) << step.x;
        EXPECT_EQ (processor->midBandSolo.load(), step.mid) << step.x;
        EXPECT_EQ (processor->highBandSolo.load(), step.high) << step.x;
        EXPECT_EQ (processor->masterEngine.midBandSolo.load(), step.mid);
    }

    g.mouseDown (mouseEventAt (g, { (float) midX, 50.0f }));
    EXPECT_TRUE (processor->midBandSolo.load());
    editor.reset();
    EXPECT_FALSE (processor->midBandSolo.load());
    EXPECT_FALSE (processor->leftEngine.midBandSolo.load());
}

TEST_F (DrevnikEditorTest, SettingsWindowListsModelsAndSaysWhatRuns)
{
    const auto models = drevnik::modelfiles::modelsFolder();
    ASSERT_TRUE (models.createDirectory());
    // A model file whose key is not installed (this HOME has none and the test build has none).
    juce::MemoryBlock junk (64, true);
    ASSERT_TRUE (models.getChildFile ("Street Noise.qvnd2").replaceWithData (junk.getData(), junk.getSize()));
    // What the loader would not read is not offered: a file in a sub-folder, a name the
    // model-name rule refuses.
    ASSERT_TRUE (models.getChildFile ("old").createDirectory());
    ASSERT_TRUE (models.getChildFile ("old/Archived.qvnd2").replaceWithData (junk.getData(), junk.getSize()));
    ASSERT_TRUE (models.getChildFile ("Noise, old.qvnd2").replaceWithData (junk.getData(), junk.getSize()));

    auto editor = std::make_unique<TamskVstAudioProcessorEditor> (*processor);
    click (editor->settingsButton);
    auto* window = editor->getSettingsWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getBounds(), juce::Rectangle<int> (125, 130, 300, 200));

    auto* s = editor->getSettingsContent();
    ASSERT_NE (s, nullptr);
    EXPECT_EQ (s->getBounds(), juce::Rectangle<int> (0, 0, 300, 200));
    const std::pair<juce::Component*, juce::Rectangle<int>> layout[] = {
        { &s->titleLabel, { 60, 6, 180, 26 } },       { &s->closeButton, { 284, 5, 12, 12 } },
        { &s->modelSelector, { 50, 32, 210, 50 } },   { &s->hintLabel, { 0, 82, 300, 15 } },
        { &s->expertLabel, { 40, 104, 220, 22 } },    { &s->expertOffToggle, { 117, 126, 51, 20 } },
        { &s->expertOnToggle, { 168, 126, 52, 20 } }, { &s->uiSizeLabel, { 40, 150, 220, 22 } },
        { &s->scale1xToggle, { 117, 172, 51, 20 } },  { &s->scale2xToggle, { 168, 172, 52, 20 } },
    };
    for (const auto& [c, bounds] : layout)
        EXPECT_EQ (c->getBounds(), bounds) << c->getName();

    // The selector: "Current algorithm: " and the box on the top row, "Algorithm Manager" below.
    auto& selector = s->modelSelector;
    EXPECT_EQ (selector.getCaption().getText(), "Current algorithm: ");
    EXPECT_FLOAT_EQ (selector.getCaption().getFont().getHeight(), 14.0f);
    EXPECT_EQ (selector.getCaption().getBounds(), juce::Rectangle<int> (0, 0, 120, 20));
    EXPECT_EQ (selector.getComboBox().getBounds(), juce::Rectangle<int> (120, 0, 90, 18));
    EXPECT_EQ (selector.getManagerButton().getButtonText(), "Algorithm Manager");
    EXPECT_EQ (selector.getManagerButton().getBounds(), juce::Rectangle<int> (25, 25, 160, 20));
    EXPECT_FALSE (selector.getGearButton().isVisible());

    auto& combo = selector.getComboBox();
    ASSERT_EQ (combo.getNumItems(), 2);
    EXPECT_EQ (combo.getItemText (0), "default");
    EXPECT_EQ (combo.getItemText (1), "Street Noise");
    EXPECT_EQ (combo.getSelectedId(), combo.getItemId (0));

    // Picking the file loads it on the loader thread; without a key it is not loaded, the
    // built-in network runs, the box shows "default" and the caption says why.
    combo.setSelectedId (combo.getItemId (1), juce::sendNotificationSync);
    auto& caption = selector.getCaption();
    ASSERT_TRUE (pumpUntil ([&] { return ! processor->getModelLoader().isBusy() && caption.getText() == "No key! Using: "; }, 10000))
        << caption.getText();
    EXPECT_TRUE (caption.getTooltip().contains ("no model key is installed")) << caption.getTooltip();
    EXPECT_EQ (s->tooltips.getParentComponent(), s); // the tip shows inside the settings window
    EXPECT_TRUE (caption.getTooltip().contains ("Running: the built-in network")) << caption.getTooltip();
    EXPECT_EQ (processor->getCurrentModel(), drevnik::builtInModelName);
    EXPECT_EQ (combo.getSelectedId(), combo.getItemId (0));

    // Expert mode from the settings window; "On" again changes nothing.
    click (s->expertOnToggle);
    EXPECT_TRUE (processor->params.expertMode.get());
    click (s->expertOnToggle);
    EXPECT_TRUE (processor->params.expertMode.get());
    EXPECT_TRUE (s->expertOnToggle.getToggleState());
    click (s->expertOffToggle);
    EXPECT_FALSE (processor->params.expertMode.get());

    // The close button deletes the window after its click; the button opens a fresh one, which
    // still says why the chosen model does not run.
    click (s->closeButton);
    ASSERT_TRUE (pumpUntil ([&] { return editor->getSettingsWindow() == nullptr; }, 2000));
    editor->showSettingsWindow();
    ASSERT_NE (editor->getSettingsWindow(), nullptr);
    EXPECT_EQ (editor->getSettingsContent()->modelSelector.getCaption().getText(), "No key! Using: ");
    editor->showSettingsWindow();
    EXPECT_EQ (editor->getSettingsWindow(), nullptr);

    // A model that runs but has no entry (its file went away) leaves the box without selection;
    // a missing file is told apart from a refused one.
    models.getChildFile ("Street Noise.qvnd2").deleteFile();
    const auto missing = processor->loadModelNow ("Street Noise");
    EXPECT_EQ (missing.failure, drevnik::LoadFailure::missing);
    editor->showSettingsWindow();
    EXPECT_EQ (editor->getSettingsContent()->modelSelector.getCaption().getText(), "Missing! Using: ");
    EXPECT_EQ (editor->getSettingsContent()->modelSelector.getComboBox().getSelectedId(), 1);
    editor->getSettingsContent()->modelSelector.selectModelByName ("Street Noise");
    EXPECT_EQ (editor->getSettingsContent()->modelSelector.getComboBox().getSelectedId(), 0);

    // A window left open goes with the editor.
    juce::Component::SafePointer<juce::Component> open (editor->getSettingsWindow());
    editor.reset();
    EXPECT_EQ (open.getComponent(), nullptr);
}

TEST_F (DrevnikEditorTest, ModelsWindowFillsTheSettingsContentAndTakesItsClicks)
{
    // The model server setting points at a port where nothing listens: the list holds the local
    // files only.
    {
        const auto settings = drevnik::modelfiles::modelManagerSettings();
        juce::PropertiesFile::Options options;
        options.millisecondsBeforeSaving = -1;
        juce::PropertiesFile file (settings.getSettingsFileLocation(), options);
        file.setValue ("model_server", "http://127.0.0.1:9");
        ASSERT_TRUE (file.save());
    }
    const auto models = drevnik::modelfiles::modelsFolder();
    ASSERT_TRUE (models.createDirectory());
    juce::MemoryBlock junk (64, true);
    ASSERT_TRUE (models.getChildFile ("Studio.qvnd2").replaceWithData (junk.getData(), junk.getSize()));

    auto editor = std::make_unique<TamskVstAudioProcessorEditor> (*processor);
    editor->setVisible (true);
    click (editor->settingsButton);
    auto* s = editor->getSettingsContent();
    ASSERT_NE (s, nullptr);
    auto& selector = s->modelSelector;

    click (selector.getManagerButton());
    auto* window = selector.getModelsWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getParentComponent(), s);
    EXPECT_EQ (window->getBounds(), juce::Rectangle<int> (0, 0, 300, 200));
    auto& manager = window->getManager();
    EXPECT_EQ (manager.getBounds(), juce::Rectangle<int> (0, 0, 300, 200));
    ASSERT_TRUE (pumpUntil ([&] { return ! manager.isFetchingRemoteList(); }, 10000));

    auto& list = manager.getList();
    EXPECT_EQ (list.getBounds(), juce::Rectangle<int> (8, 28, 284, 150));
    auto& header = list.getHeader();
    EXPECT_EQ (header.getColumnName (1), "Name");
    EXPECT_EQ (header.getColumnWidth (1), 170);
    EXPECT_EQ (header.getColumnName (2), "Status");
    EXPECT_EQ (header.getColumnWidth (2), 105);
    EXPECT_EQ (manager.getFolderButton().getBounds(), juce::Rectangle<int> (7, 10, 40, 13));
    EXPECT_EQ (manager.getRefreshButton().getBounds(), juce::Rectangle<int> (51, 10, 30, 13));

    auto& cross = manager.getCloseButton();
    EXPECT_EQ (cross.getName(), "CloseModelsWindow");
    EXPECT_NE (dynamic_cast<quenvald::ui::CloseButton*> (&cross), nullptr);
    EXPECT_EQ (cross.getBounds(), juce::Rectangle<int> (278, 8, 14, 14));

    // Everything of the window lies inside the settings window, inside the editor, and a press
    // on the cross and on the "Status" cell of the first row lands on them, not on what is below.
    const auto settingsArea = editor->getSettingsWindow()->getBounds();
    EXPECT_TRUE (editor->getContent().getLocalBounds().contains (settingsArea));
    ASSERT_GE (list.getNumRows(), 1);
    const auto statusCell = list.getCellPosition (2, 0, true);
    EXPECT_TRUE (list.getLocalBounds().contains (statusCell)) << statusCell.toString();
    auto hit = [&] (juce::Component& c, juce::Point<int> local) {
        return editor->getComponentAt (editor->getLocalPoint (&c, local));
    };
    const auto crossHit = hit (cross, cross.getLocalBounds().getCentre());
    EXPECT_EQ (crossHit, &cross);
    const auto cellHit = hit (list, statusCell.getCentre());
    EXPECT_TRUE (cellHit == &list || list.isParentOf (cellHit)) << (cellHit != nullptr ? cellHit->getName() : "none");

    // The title "Algorithm Manager" is centred on W / 2 + 18 = 168: the middle of its lit
    // columns, between the buttons and the cross, lies there.
    {
        const auto image = manager.createComponentSnapshot (manager.getLocalBounds(), true, 1.0f);
        int first = -1, last = -1;
        for (int x = 90; x < 270; ++x)
            for (int y = 6; y < 22; ++y)
                if (image.getPixelAt (x, y).getBrightness() > 0.5f)
                {
                    first = first < 0 ? x : first;
                    last = x;
                }
        ASSERT_GE (first, 0);
        EXPECT_NEAR ((first + last) / 2.0, 168.0, 3.0) << first << ".." << last;
    }

    // Escape closes it as the cross does, and the selector lists again.
    ASSERT_TRUE (models.getChildFile ("Later.qvnd2").replaceWithData (junk.getData(), junk.getSize()));
    EXPECT_TRUE (static_cast<juce::Component*> (window)->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    ASSERT_TRUE (pumpUntil ([&] { return selector.getModelsWindow() == nullptr; }, 2000));
    EXPECT_EQ (selector.getComboBox().getNumItems(), 3);

    // "Algorithm Manager" opens a new one; the cross closes it.
    click (selector.getManagerButton());
    ASSERT_NE (selector.getModelsWindow(), nullptr);
    click (selector.getModelsWindow()->getManager().getCloseButton());
    ASSERT_TRUE (pumpUntil ([&] { return selector.getModelsWindow() == nullptr; }, 2000));
}

TEST_F (DrevnikEditorTest, AboutWindowOpensAndClosesWithTheVeil)
{
    auto editor = std::make_unique<TamskVstAudioProcessorEditor> (*processor);
    editor->setVisible (true);

    for (auto miss : { juce::Point<float> (160.0f, 10.0f), juce::Point<float> (5.0f, 100.0f) })
    {
        editor->mouseDown (mouseEventAt (*editor, miss));
        EXPECT_EQ (editor->getAboutWindow(), nullptr);
    }

    editor->mouseDown (mouseEventAt (*editor, { 159.0f, 69.0f }));
    ASSERT_NE (editor->getAboutWindow(), nullptr);
    EXPECT_EQ (editor->getAboutWindow()->getBounds(), juce::Rectangle<int> (175, 150, 200, 160));
    EXPECT_TRUE (editor->overlay.isVisible());

    // A press on the veil closes the window and the veil.
    editor->overlay.mouseDown (mouseEventAt (editor->overlay, { 20.0f, 300.0f }));
    EXPECT_EQ (editor->getAboutWindow(), nullptr);
    EXPECT_FALSE (editor->overlay.isVisible());

    // The window's own close (Escape, its close action) never leaves the veil behind.
    editor->showAboutWindow();
    ASSERT_NE (editor->getAboutWindow(), nullptr);
    editor->getAboutWindow()->closeButtonPressed();
    pump (20);
    EXPECT_EQ (editor->getAboutWindow(), nullptr);
    EXPECT_FALSE (editor->overlay.isVisible());

    // A second use of the action closes it, and so does focus coming back to the editor.
    editor->showAboutWindow();
    editor->showAboutWindow();
    EXPECT_EQ (editor->getAboutWindow(), nullptr);
    EXPECT_FALSE (editor->overlay.isVisible());
    editor->showAboutWindow();
    editor->focusGained (juce::Component::focusChangedDirectly);
    EXPECT_EQ (editor->getAboutWindow(), nullptr);
    EXPECT_FALSE (editor->overlay.isVisible());

    // Left open, it goes with the editor.
    editor->showAboutWindow();
    juce::Component::SafePointer<juce::Component> open (editor->getAboutWindow());
    editor.reset();
    EXPECT_EQ (open.getComponent(), nullptr);
}

TEST_F (DrevnikEditorTest, UiScaleIsTheEditorsOwnAndStored)
{
    {
        auto editor = std::make_unique<TamskVstAudioProcessorEditor> (*processor);
        EXPECT_FALSE (editor->scaleButton.getToggleState());
        EXPECT_FALSE (settingsFile().existsAsFile()); // nothing stored until the user changes something

        click (editor->scaleButton);
        EXPECT_EQ (editor->getUiScale(), 2.0f);
        EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1100, 920));
        EXPECT_EQ (editor->controls.getBounds(), juce::Rectangle<int> (10, 330, 530, 125)); // logical layout
        EXPECT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 1.0f);
        // The editor's theme is the framework's default while the editor is open.
        EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &editor->getLookAndFeel());
    }

    EXPECT_TRUE (settingsFile().loadFileAsString().contains ("2x"));

    // The next editor opens at the stored scale; the settings window marks "2x".
    auto editor = std::make_unique<TamskVstAudioProcessorEditor> (*processor);
    EXPECT_EQ (editor->getUiScale(), 2.0f);
    EXPECT_TRUE (editor->scaleButton.getToggleState());
    editor->showSettingsWindow();
    auto* s = editor->getSettingsContent();
    ASSERT_NE (s, nullptr);
    EXPECT_TRUE (s->scale2xToggle.getToggleState());
    EXPECT_FALSE (s->scale1xToggle.getToggleState());
    click (s->scale2xToggle); // already on: nothing changes
    EXPECT_EQ (editor->getUiScale(), 2.0f);
    click (s->scale1xToggle);
    EXPECT_EQ (editor->getUiScale(), 1.0f);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 550, 460));
    EXPECT_FALSE (s->scale2xToggle.getToggleState());
}
} // namespace

TEST_F (DrevnikEditorTest, DrevniksOwnDrawingOfTheSharedViews)
{
    auto editor = std::make_unique<TamskVstAudioProcessorEditor> (*processor);
    editor->setVisible (true);

    // Gain display: bins from 4, 10-pixel inset; in spectral mode the handle lines are 0xffa0a0a0
    // (a one-pixel line on a whole x covers two columns by half), without a black frame.
    auto& gain = editor->gainVisualizer;
    EXPECT_EQ (gain.firstBin, 4);
    EXPECT_EQ (gain.horizontalMargin, 10);
    EXPECT_EQ (gain.style.gridLineAlpha, 0x66);
    EXPECT_FLOAT_EQ (gain.style.lowTipMinimumHz, 200.0f);
    setParameter ("spectral_mode", 1.0f);
    pump (200);
    gain.timerCallback();
    {
        const auto image = gain.createComponentSnapshot (gain.getLocalBounds(), true, 1.0f);
        const int x = (int) gain.lowCrossoverX;
        ASSERT_GT (x, 12);
        const auto sum = (int) image.getPixelAt (x - 1, 2).getRed() + (int) image.getPixelAt (x, 2).getRed();
        EXPECT_NEAR (sum, 0xa0, 6) << x;
        // No frame around the handle square: the pixel just outside it is the line's or black.
        EXPECT_LT (image.getPixelAt (x + 5, gain.getHeight() / 2).getRed(), 0x30);
        // No glow and no peak hold: with nothing reduced the curve is a 2-pixel line at y = 18;
        // three pixels above it is black, not cyan.
        const auto above = image.getPixelAt (gain.getWidth() / 2 + 7, 14);
        EXPECT_LT (above.getBlue(), 0x20) << above.toDisplayString (true);
        const auto onCurve = image.getPixelAt (gain.getWidth() / 2 + 7, 18);
        EXPECT_GT (onCurve.getBlue(), 0xc0) << onCurve.toDisplayString (true);
    }

    // Spectrogram: between two palette steps the colour is the weighted mean of both entries.
    auto& spectrogram = editor->signalView.spectrogram;
    EXPECT_TRUE (spectrogram.interpolatePalette);
    const quenvald::ui::ColourMaps maps;
    const auto& magma = maps.magma;
    const float step = 8.0f / 256.0f;
    const auto half = spectrogram.colourFor (-12.0f + 10.5f * step);
    const auto e10 = magma.entries[10], e11 = magma.entries[11];
    EXPECT_NEAR (half.getFloatRed(), 0.5f * (e10.r + e11.r), 1.0f / 255.0f);
    EXPECT_NEAR (half.getFloatGreen(), 0.5f * (e10.g + e11.g), 1.0f / 255.0f);
    EXPECT_NEAR (half.getFloatBlue(), 0.5f * (e10.b + e11.b), 1.0f / 255.0f);
    EXPECT_EQ (spectrogram.colourFor (-12.0f), magma.toColour (0));
    EXPECT_EQ (spectrogram.colourFor (-30.0f), magma.toColour (0));
    EXPECT_EQ (spectrogram.colourFor (-4.0f), magma.toColour (255));

    // Waveform: the wheel zooms, its inertial glide does not; shown, its timer runs at 40 ms.
    auto& waveform = editor->signalView.waveform;
    editor->signalView.showWaveform();
    EXPECT_EQ (waveform.getTimerInterval(), 40);
    EXPECT_FALSE (spectrogram.isTimerRunning());
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.25f;
    wheel.isInertial = true;
    const float zoom = waveform.zoom;
    waveform.mouseWheelMove (mouseEventAt (waveform, { 5.0f, 5.0f }), wheel);
    EXPECT_EQ (waveform.zoom, zoom);
    wheel.isInertial = false;
    waveform.mouseWheelMove (mouseEventAt (waveform, { 5.0f, 5.0f }), wheel);
    EXPECT_FLOAT_EQ (waveform.zoom, juce::jlimit (0.5f, 5.0f, zoom - 1.2f * 0.25f));
    editor->signalView.showSpectrogram();
    EXPECT_EQ (spectrogram.getTimerInterval(), 45);

    // Look-and-feel: toggle text at 0.75 of the height capped at 12 with a tick of 1.1 times
    // that; combo box text 14 pixels tall in the bottom 14 pixels of the box, in cyan.
    drevnik::DrevnikLookAndFeel look (drevnik::makeKitConfig());
    EXPECT_FLOAT_EQ (look.getToggleFontHeight (20.0f), 12.0f);
    EXPECT_NEAR (look.getToggleTickSize (20.0f), 13.2f, 1e-4f);
    EXPECT_FLOAT_EQ (look.getToggleFontHeight (10.0f), 7.5f);
    EXPECT_NEAR (look.getToggleTickSize (10.0f), 8.25f, 1e-4f);
    juce::ComboBox box;
    box.setLookAndFeel (&look);
    box.setBounds (0, 0, 90, 30);
    box.addItem ("default", 1);
    box.setSelectedId (1, juce::dontSendNotification);
    juce::Label* label = nullptr;
    for (auto* child : box.getChildren())
        if (auto* l = dynamic_cast<juce::Label*> (child))
            label = l;
    ASSERT_NE (label, nullptr);
    EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (1, 16, 78, 14));
    EXPECT_FLOAT_EQ (label->getFont().getHeight(), 14.0f);
    EXPECT_EQ (label->findColour (juce::Label::textColourId), juce::Colour (0xff00ffff));
    EXPECT_EQ (label->getJustificationType(), juce::Justification::bottomLeft);
    box.setLookAndFeel (nullptr);

    // About window: the product's texts.
    editor->showAboutWindow();
    auto* about = editor->getAboutWindow();
    ASSERT_NE (about, nullptr);
    auto* section = dynamic_cast<quenvald::ui::AboutSection*> (about->getContentComponent());
    ASSERT_NE (section, nullptr);
    EXPECT_EQ (section->versionLabel.getText(), "Quenvald Drevnik\nVersion: 1.6.5");
    EXPECT_TRUE (section->contactLink.getURL().toString (true).endsWith ("?subject=Drevnik Version:1.6.5"))
        << section->contactLink.getURL().toString (true);
    editor->showAboutWindow();
}

TEST_F (DrevnikEditorTest, AboutWindowClosesWhenTheFocusGoesToAComponentNamedDrevnik)
{
    // The rule alone, outside the editor (whose own focus hooks close the window anyway).
    juce::Component host;
    host.setBounds (0, 0, 400, 300);
    host.addToDesktop (0);
    host.setVisible (true);
    juce::TextEditor other, named;
    other.setName ("Other");
    named.setName ("Drevnik");
    for (auto* c : { &other, &named })
    {
        host.addAndMakeVisible (*c);
        c->setBounds (0, 250, 100, 20);
    }
    juce::Component::SafePointer<quenvald::ui::AboutWindow> about (new quenvald::ui::AboutWindow ("About", "1.6.5", drevnik::makeKitConfig()));
    host.addAndMakeVisible (about.getComponent());
    host.toFront (true);
    pump (100);

    auto focusOn = [&] (juce::Component& c) {
        about->grabKeyboardFocus();
        pump (30);
        c.grabKeyboardFocus();
        about->focusLost (juce::Component::focusChangedDirectly);
        pump (50);
    };

    if (juce::Component::getCurrentlyFocusedComponent() == nullptr && ! about->hasKeyboardFocus (true))
    {
        about->grabKeyboardFocus();
        pump (50);
    }
    other.grabKeyboardFocus();
    pump (30);
    if (juce::Component::getCurrentlyFocusedComponent() != &other)
        GTEST_SKIP() << "this display gives no keyboard focus";

    focusOn (other);
    EXPECT_NE (about.getComponent(), nullptr);
    focusOn (named);
    EXPECT_EQ (about.getComponent(), nullptr);
    delete about.getComponent();
}
