/*
 * Gives each editor test a temporary home directory and a live processor, then drives both as a
 * user or a host would. Setup points HOME at the new directory before the processor or an editor
 * exists, so settings written by a test stay inside it. Editors hold a reference to the fixture's
 * processor and must be gone before teardown destroys it. Clicks are mapped into editor
 * coordinates and need an editor that is on the desktop.
 */
#include "EditorTestSupport.h"
#include "message_pump.h"

#include <qv_ui/Resources.h>
#include <qv_ui/SettingsFile.h>

#include <cstdlib>

namespace tarnaveltest
{
void pump (int milliseconds) { quenvald::test::pump (milliseconds); }

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs) { return quenvald::test::pumpUntil (condition, timeoutMs); }

void clickChildAt (juce::Component& editor, juce::Component& child, juce::Point<int> inChild)
{
    clickOnDesktop (editor, editor.getLocalPoint (&child, inChild));
}

void clickChild (juce::Component& editor, juce::Component& child)
{
    clickChildAt (editor, child, child.getLocalBounds().getCentre());
}

ChangeCounter::ChangeCounter (juce::AudioProcessorParameter& p) : parameter (p)
{
    // The parameter must outlive the counter, whose destructor unregisters through the same
    // reference.
    parameter.addListener (this);
}

ChangeCounter::~ChangeCounter()
{
    parameter.removeListener (this);
}

void EditorTest::SetUp()
{
    // This only picks an unused name; the directory itself is made by the next call.
    home = juce::File::createTempFile ("tarnavel-editor-test");
    ASSERT_TRUE (home.createDirectory());
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    processor = std::make_unique<tarnavel::TamskVstAudioProcessor>();
    processor->setPlayConfigDetails (2, 2, 48000.0, 512);
    processor->prepareToPlay (48000.0, 512);
}

void EditorTest::TearDown()
{
    // Lets messages still queued run while the processor exists.
    pump (10);
    processor.reset();
    home.deleteRecursively();
}

std::unique_ptr<tarnavel::TamskVstAudioProcessorEditor> EditorTest::makeEditor()
{
    return std::make_unique<tarnavel::TamskVstAudioProcessorEditor> (*processor);
}

std::unique_ptr<tarnavel::TamskVstAudioProcessorEditor> EditorTest::makeEditorOnDesktop()
{
    auto editor = makeEditor();
    editor->setTopLeftPosition (40, 40);
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);
    pump (30);
    return editor;
}

juce::File EditorTest::settingsFile() const
{
    return home.getChildFile (".config/Quenvald/Tarnavel.settings");
}

void EditorTest::writeUiScaling (const juce::String& value)
{
    juce::ApplicationProperties properties;
    quenvald::ui::initialiseSettingsFile (properties, "Tarnavel");
    quenvald::ui::saveUiScaling (properties, value);
    // Writes to disk now, so an editor opened afterwards can read the value.
    properties.saveIfNeeded();
}

juce::RangedAudioParameter& EditorTest::parameter (const char* id)
{
    auto* p = processor->parameters.getParameter (id);
    if (p == nullptr)
        throw std::runtime_error (std::string ("no parameter ") + id);
    return *p;
}

float EditorTest::rawValue (const char* id)
{
    return processor->parameters.getRawParameterValue (id)->load();
}

void EditorTest::hostSets (const char* id, float plainValue)
{
    auto& p = parameter (id);
    // The host call takes a normalised 0..1 value, hence the conversion from plain units.
    p.setValueNotifyingHost (p.convertTo0to1 (plainValue));
}

void EditorTest::runBlock (int channels)
{
    juce::AudioBuffer<float> buffer (channels, 512);
    // The fixed seed repeats the same noise on every call, within ±0.005 (about -46 dBFS peak).
    juce::Random random (7);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < 512; ++i)
            buffer.setSample (c, i, 0.01f * (random.nextFloat() - 0.5f));

    juce::MidiBuffer midi;
    processor->processBlock (buffer, midi);
}
} // namespace tarnaveltest
