// Renders Ulvento's editor into PNG files at 1x and 1.6x. The processor first runs a few
// seconds of bursts at a high drive, so the oscilloscope has a trace to show.
//
//   qv_ulvento_snapshot [output folder]
#include "ulvento/PluginEditor.h"
#include "ulvento/PluginProcessor.h"
#include "tools/EditorSnapshot.h"

int main (int argc, char** argv)
{
    const juce::String outputFolder = argc > 1 ? juce::String (argv[1]) : juce::String ("docs/ulvento");

    return quenvald::tools::runSnapshotSession ("ulvento-snapshot", outputFolder, [] (quenvald::tools::SnapshotWriter& writer)
    {
        ulvento::TamskVstAudioProcessor processor;
        processor.setPlayConfigDetails (2, 2, 48000.0, 480);
        auto* drive = processor.parameters.getParameter ("input_gain");
        drive->setValueNotifyingHost (drive->convertTo0to1 (8.0f));
        processor.prepareToPlay (48000.0, 480);

        auto editor = std::make_unique<ulvento::TamskVstAudioProcessorEditor> (processor);
        editor->setVisible (true);
        quenvald::tools::runBursts (processor, 3.0);
        editor->getOscilloscope().refresh();

        writer.save (*editor, "editor_1x.png", 1.0f);
        editor->setUiScale (1.6f);
        writer.save (*editor, "editor_1.6x.png", 1.6f);
        editor->setUiScale (1.0f); // leaves the stored choice as it was found: 1x

        editor.reset();
    });
}
