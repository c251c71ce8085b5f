// Renders Ulvento's editor into PNG files at 1x and 1.6x (480 x 880, the size a host opens), the editor with its About window
// open, and the tube animation at rising input levels. The processor first runs a few seconds
// of bursts at a high drive, so the oscilloscope has a trace to show.
//
//   qv_ulvento_snapshot [output folder]
#include "ulvento/PluginEditor.h"
#include "ulvento/PluginProcessor.h"
#include "ulvento/TubeVisualizer.h"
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
        editor->oscilloscope.updateTrace();

        writer.save (*editor, "editor_1x.png", 1.0f);
        editor->showAboutWindow();
        writer.save (*editor, "editor_about.png", 1.0f);
        editor->showAboutWindow(); // closes it again
        editor->setUiScale (1.6f);
        writer.save (*editor, "editor_1.6x.png", 1.6f);
        editor->setUiScale (1.0f); // leaves the stored choice as it was found: 1x

        editor.reset();

        // The tube animation (held by the editor, drawn here on its own): a strip of frames
        // at held input levels from -60 to 0 dBFS, then the bypass picture.
        float level = 0.0f;
        bool bypassed = false;
        ulvento::TubeVisualizer tube ([&] { return level; }, [&] { return bypassed; });
        tube.setSize (142, 142);
        const float levels[] = { 0.001f, 0.01f, 0.05f, 0.2f, 1.0f };
        juce::Image picture (juce::Image::RGB, 142 * 6, 142, true);
        {
            juce::Graphics g (picture);
            for (int i = 0; i < 6; ++i)
            {
                level = i < 5 ? levels[i] : 0.0f;
                bypassed = i == 5;
                for (int t = 0; t < 200; ++t)
                    tube.tick();
                g.drawImageAt (tube.createComponentSnapshot (tube.getLocalBounds()), 142 * i, 0);
            }
        }
        struct Still : juce::Component
        {
            juce::Image image;
            void paint (juce::Graphics& g) override { g.drawImageAt (image, 0, 0); }
        } still;
        still.image = picture;
        still.setSize (picture.getWidth(), picture.getHeight());
        writer.save (still, "tube_animation.png", 1.0f);
    });
}
