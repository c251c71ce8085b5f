/*
 * Gives the editor tests a prepared stereo processor, a settings folder of their own, and helpers
 * that load networks, make mouse events and run the message loop. SetUp() redirects HOME before it
 * creates the processor, and TearDown() destroys the processor before it deletes that folder.
 */
#include "EditorTestSupport.h"
#include "message_pump.h"

#include <cstdlib>

namespace editortest
{
void pump (int milliseconds) { quenvald::test::pump (milliseconds); }

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs) { return quenvald::test::pumpUntil (condition, timeoutMs); }

juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> pos, juce::Point<float> downPos, bool dragged)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, juce::ModifierKeys(),
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, downPos, now, 1,
                             dragged);
}

const std::string& reverbNetworkText()
{
    // Read once per run. The first file that exists wins; if neither does, the text is empty.
    static const std::string text = []
    {
        const juce::File root (QV_SOURCE_DIR);

        for (auto path : { "models/brisquelpro/variant0.json", "tests/nn/fixtures/reverb_model_2.json" })
        {
            auto f = root.getChildFile (path);

            if (f.existsAsFile())
                return f.loadFileAsString().toStdString();
        }

        return std::string();
    }();

    return text;
}

brisquelpro::AlgorithmLoader::LoadFunction makeVariantLoad (brisquelpro::TamskVstAudioProcessor& p, std::atomic<int>* loadCount)
{
    // The processor and the counter are captured by reference and by pointer, so both must outlive
    // the returned function.
    return [&p, loadCount] (int variant, bool keepMode)
    {
        if (loadCount != nullptr)
            ++*loadCount;

        if (brisquelpro::ReverbModel::isVariantAvailable (variant))
            return keepMode ? p.loadRoomSize (variant) : p.selectAlgorithm (variant);

        return p.loadModelFromText (reverbNetworkText(), variant);
    };
}

void EditorTest::SetUp()
{
    // createTempFile() only picks an unused name; the folder is made by the next line.
    configFolder = juce::File::createTempFile ("brisquelpro-editor-test");
    ASSERT_TRUE (configFolder.createDirectory());
    ::setenv ("HOME", configFolder.getFullPathName().toRawUTF8(), 1);

    processor = std::make_unique<brisquelpro::TamskVstAudioProcessor>();
    processor->setPlayConfigDetails (2, 2, 48000.0, 512);
    processor->prepareToPlay (48000.0, 512);
}

void EditorTest::TearDown()
{
    // Lets messages that are already queued run while the processor still exists.
    pump (10);
    processor.reset();
    // The scale factor is shared by the whole process and would carry over into the next test.
    juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
    configFolder.deleteRecursively();
}

std::unique_ptr<brisquelpro::TamskVstAudioProcessorEditor> EditorTest::makeEditor()
{
    return std::make_unique<brisquelpro::TamskVstAudioProcessorEditor> (*processor, makeVariantLoad (*processor, &loadCount));
}

juce::File EditorTest::settingsFile() const
{
    return configFolder.getChildFile (".config/Quenvald/BrisquelPro.settings");
}

int childIndex (const juce::Component& child)
{
    auto* parent = child.getParentComponent();
    // A component without a parent gives -1.
    return parent != nullptr ? parent->getIndexOfChildComponent (&child) : -1;
}
} // namespace editortest
