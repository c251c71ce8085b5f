// Renders Drevnik's editor into PNG files: the broadband layout at 1x and 2x, the "Spectral
// Focus" layout with expert mode, and the settings window. The processor runs a few seconds of
// synthetic bursts first, so the displays have something to show.
//
//   qv_drevnik_snapshot [output folder]
#include "drevnik/PluginEditor.h"
#include "drevnik/PluginProcessor.h"
#include "tools/EditorSnapshot.h"

namespace
{
// The synthetic bursts, with the editor's displays advanced at their timer rate as they go.
void runAudio (drevnik::TamskVstAudioProcessor& processor, drevnik::TamskVstAudioProcessorEditor& editor, double seconds)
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
            editor.gainVisualizer.timerCallback();
            editor.makeUpGain.inMeter.timerCallback();
            editor.makeUpGain.outMeter.timerCallback();
        }
    });
}

void setParameter (drevnik::TamskVstAudioProcessor& processor, const char* id, float plain)
{
    auto* p = processor.parameters.getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (plain));
}
} // namespace

int main (int argc, char** argv)
{
    const juce::String outputFolder = argc > 1 ? juce::String (argv[1]) : juce::String ("docs/drevnik");

    return quenvald::tools::runSnapshotSession ("drevnik-snapshot", outputFolder, [&] (quenvald::tools::SnapshotWriter& writer)
    {
        drevnik::TamskVstAudioProcessor processor;
        processor.setPlayConfigDetails (2, 2, 48000.0, 480);
        processor.prepareToPlay (48000.0, 480);
        setParameter (processor, "stat_max_red", 12.0f);
        setParameter (processor, "instat_max_red", 20.0f);

        auto editor = std::make_unique<drevnik::TamskVstAudioProcessorEditor> (processor);
        editor->setVisible (true);

        runAudio (processor, *editor, 9.0);
        writer.save (*editor, "editor_1x.png", 1.0f);

        editor->setUiScale (2.0f);
        writer.save (*editor, "editor_2x.png", 1.0f);
        editor->setUiScale (1.0f);

        setParameter (processor, "spectral_mode", 1.0f);
        setParameter (processor, "expert_mode", 1.0f);
        editor->controls.timerCallback();
        runAudio (processor, *editor, 3.0);
        writer.save (*editor, "editor_bands_expert_1x.png", 1.0f);

        setParameter (processor, "expert_mode", 0.0f);
        editor->controls.timerCallback();
        editor->showSettingsWindow();
        writer.save (*editor, "editor_settings_1x.png", 1.0f);

        editor.reset();
    });
}
