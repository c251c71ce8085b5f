// Renders Tarnavel's editor into PNG files: the default settings at 1x and 2x, and expert mode
// with auto level on (every selector shown) at 1x. The processor first runs a second of stereo
// bursts, so the editor shows the stereo-only link switch.
//
//   qv_tarnavel_snapshot [output folder]
#include "tarnavel/PluginEditor.h"
#include "tarnavel/PluginProcessor.h"
#include "tools/EditorSnapshot.h"

int main (int argc, char** argv)
{
    const juce::String outputFolder = argc > 1 ? juce::String (argv[1]) : juce::String ("docs/tarnavel");

    return quenvald::tools::runSnapshotSession ("tarnavel-snapshot", outputFolder, [] (quenvald::tools::SnapshotWriter& writer)
    {
        tarnavel::TamskVstAudioProcessor processor;
        processor.setPlayConfigDetails (2, 2, 48000.0, 480);
        processor.prepareToPlay (48000.0, 480);
        quenvald::tools::runBursts (processor, 1.0);

        auto editor = std::make_unique<tarnavel::TamskVstAudioProcessorEditor> (processor);
        editor->setVisible (true);
        editor->timerCallback(); // the link switch follows the channel mode

        // The editor is 1320 x 700 at 2x and draws its content through its own scale.
        writer.save (*editor, "editor_1x.png", 1.0f);
        editor->setUiScale (2.0f);
        writer.save (*editor, "editor_2x.png", 1.0f);
        editor->setUiScale (1.0f);

        for (auto* id : { tarnavel::ids::expertToggle, tarnavel::ids::autolevelToggle })
            processor.parameters.getParameter (id)->setValueNotifyingHost (1.0f);
        writer.save (*editor, "editor_expert_1x.png", 1.0f);

        editor.reset();
    });
}
