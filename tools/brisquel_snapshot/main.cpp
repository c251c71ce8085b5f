// Renders Brisquel's editor into PNG files at 1x and 2x. The processor first runs a few
// seconds of synthetic reverberant bursts, so the live waveform has traces to show.
//
//   qv_brisquel_snapshot [output folder]
#include "brisquel/PluginEditor.h"
#include "brisquel/PluginProcessor.h"
#include "tools/EditorSnapshot.h"

int main (int argc, char** argv)
{
    const juce::String outputFolder = argc > 1 ? juce::String (argv[1]) : juce::String ("docs/brisquel");

    return quenvald::tools::runSnapshotSession ("brisquel-snapshot", outputFolder, [] (quenvald::tools::SnapshotWriter& writer)
    {
        brisquel::TamskVstAudioProcessor processor;
        processor.setPlayConfigDetails (2, 2, 48000.0, 480);
        processor.prepareToPlay (48000.0, 480);

        auto editor = std::make_unique<brisquel::TamskVstAudioProcessorEditor> (processor);
        editor->setVisible (true);
        quenvald::tools::runBursts (processor, 6.0);

        writer.save (*editor, "editor_1x.png", 1.0f);
        editor->setUiScale (2.0f);
        writer.save (*editor, "editor_2x.png", 2.0f);
        editor->setUiScale (1.0f);

        editor.reset();
    });
}
