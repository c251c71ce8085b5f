/*
 * Gives each editor test its own world: SetUp redirects HOME to a temporary directory before it
 * builds and prepares the processor, and the helpers open editors on that processor and look up
 * its parameters. An editor keeps a reference to the processor, so a test must destroy it before
 * TearDown runs.
 */
#include "EditorTestSupport.h"
#include "message_pump.h"

#include <cstdlib>

namespace brisqueltest
{
void pump (int milliseconds) { quenvald::test::pump (milliseconds); }

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs) { return quenvald::test::pumpUntil (condition, timeoutMs); }

ChangeCounter::ChangeCounter (juce::AudioProcessorParameter& p) : parameter (p)
{
    // Counting starts here, so changes made before construction are not included.
    parameter.addListener (this);
}

ChangeCounter::~ChangeCounter()
{
    parameter.removeListener (this);
}

void EditorTest::SetUp()
{
    home = juce::File::createTempFile ("brisquel-editor-test");
    ASSERT_TRUE (home.createDirectory());
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    processor = std::make_unique<brisquel::TamskVstAudioProcessor>();
    processor->setPlayConfigDetails (2, 2, 48000.0, 512);
    processor->prepareToPlay (48000.0, 512);
}

void EditorTest::TearDown()
{
    // Lets messages already queued run while the processor still exists.
    pump (10);
    processor.reset();
    // The scale belongs to the whole process, so a test that left 2x would affect the next one.
    juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
    home.deleteRecursively();
}

std::unique_ptr<brisquel::TamskVstAudioProcessorEditor> EditorTest::makeEditor()
{
    return std::make_unique<brisquel::TamskVstAudioProcessorEditor> (*processor);
}

juce::File EditorTest::settingsFile() const
{
    return home.getChildFile (".config/Quenvald/Brisquel.settings");
}

juce::RangedAudioParameter& EditorTest::parameter (const char* id)
{
    auto* p = processor->parameters.getParameter (id);
    // An unknown id fails the test with its name instead of dereferencing null.
    if (p == nullptr)
        throw std::runtime_error (std::string ("no parameter ") + id);
    return *p;
}

float EditorTest::rawValue (const char* id)
{
    // In the parameter's own units, not 0 to 1: room type "large" reads 2.
    return processor->parameters.getRawParameterValue (id)->load();
}

int childIndex (const juce::Component& child)
{
    auto* parent = child.getParentComponent();
    return parent != nullptr ? parent->getIndexOfChildComponent (&child) : -1;
}
} // namespace brisqueltest
