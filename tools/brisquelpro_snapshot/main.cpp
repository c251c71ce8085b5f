// Renders BrisquelPro's editor into PNG files: the broadband layout at 1x, the "Spectral Focus"
// layout at 1x and 2x, and the settings window. The processor runs a reverb network (the
// embedded default variant, or a network text given with --network, or the random-weight test
// network of the source tree) on a few seconds of synthetic reverberant bursts first, so the
// displays have something to show.
//
//   qv_brisquelpro_snapshot [output folder] [--network model.json]
#include "brisquelpro/PluginEditor.h"
#include "brisquelpro/PluginProcessor.h"
#include "brisquelpro/ReverbModel.h"
#include "tools/EditorSnapshot.h"

#include <iostream>

namespace
{
bool loadNetwork (brisquelpro::TamskVstAudioProcessor& processor, const juce::String& networkPath)
{
    if (networkPath.isEmpty() && brisquelpro::ReverbModel::isVariantAvailable (0))
        return processor.selectAlgorithm (0);

    const juce::File file = networkPath.isNotEmpty()
                                ? juce::File::getCurrentWorkingDirectory().getChildFile (networkPath)
                                : juce::File (QV_SOURCE_DIR).getChildFile ("tests/nn/fixtures/reverb_model_2.json");

    if (! file.existsAsFile())
        return false;

    return processor.loadModelFromText (file.loadFileAsString().toStdString(), 0);
}

// The synthetic bursts, with the editor's displays advanced at their timer rate as they go.
void runAudio (brisquelpro::TamskVstAudioProcessor& processor, brisquelpro::TamskVstAudioProcessorEditor& editor, double seconds)
{
    const int samplesPerTick = (int) (48000.0 * 0.045);
    int sinceTick = 0;

    quenvald::tools::runBursts (processor, seconds, [&] (int blockSize)
    {
        sinceTick += blockSize;

        if (sinceTick >= samplesPerTick)
        {
            sinceTick -= samplesPerTick;
            editor.signalView.spectrogram.drawNextColumn();
            editor.gainVisualiser.timerCallback();
            editor.makeUpPanel.inMeter.timerCallback();
            editor.makeUpPanel.outMeter.timerCallback();
        }
    });
}
} // namespace

int main (int argc, char** argv)
{
    juce::String outputFolder = "docs/brisquelpro", networkPath;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);

        if (arg == "--network" && i + 1 < argc)
            networkPath = argv[++i];
        else
            outputFolder = arg;
    }

    return quenvald::tools::runSnapshotSession ("brisquelpro-snapshot", outputFolder, [&] (quenvald::tools::SnapshotWriter& writer)
    {
        brisquelpro::TamskVstAudioProcessor processor;
        processor.setPlayConfigDetails (2, 2, 48000.0, 480);
        processor.prepareToPlay (48000.0, 480);

        if (! loadNetwork (processor, networkPath))
            std::cerr << "no reverb network could be loaded; the displays show the signal path without reduction\n";

        auto editor = std::make_unique<brisquelpro::TamskVstAudioProcessorEditor> (processor);
        editor->setVisible (true);

        runAudio (processor, *editor, 9.0);
        writer.save (*editor, "editor_1x.png", 1.0f);

        processor.parameters.getParameter ("expert_mode")->setValueNotifyingHost (1.0f);
        editor->controlPanel.timerCallback();
        runAudio (processor, *editor, 3.0);
        writer.save (*editor, "editor_expert_1x.png", 1.0f);

        editor->setUiScale (2.0f);
        writer.save (*editor, "editor_expert_2x.png", 2.0f);
        editor->setUiScale (1.0f);

        processor.parameters.getParameter ("expert_mode")->setValueNotifyingHost (0.0f);
        editor->controlPanel.timerCallback();
        editor->showSettingsWindow();
        writer.save (*editor, "editor_settings_1x.png", 1.0f);

        editor.reset();
    });
}
