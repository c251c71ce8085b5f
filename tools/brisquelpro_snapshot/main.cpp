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

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <random>

namespace
{
bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out);
}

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

// Bursts of filtered noise, each followed by an exponentially decaying tail (a crude room).
void runAudio (brisquelpro::TamskVstAudioProcessor& processor, brisquelpro::TamskVstAudioProcessorEditor& editor, double seconds)
{
    constexpr int blockSize = 480;
    const double rate = 48000.0;
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    std::mt19937 rng (3);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    float lowpass = 0.0f, tail = 0.0f;
    const int samplesPerTick = (int) (rate * 0.045);
    int sinceTick = 0;

    for (int n = 0; n < (int) (seconds * rate); n += blockSize)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const double t = (double) (n + i) / rate;
            const double phase = std::fmod (t, 0.9);
            const float burst = phase < 0.35 ? (float) (0.5 + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 4.0 * t)) : 0.0f;
            lowpass += 0.25f * (noise (rng) - lowpass);
            tail = 0.9997f * tail + 0.02f * burst;
            const float x = 0.02f * lowpass * (burst + 0.6f * tail);
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, 0.9f * x);
        }

        processor.processBlock (buffer, midi);
        sinceTick += blockSize;

        if (sinceTick >= samplesPerTick)
        {
            sinceTick -= samplesPerTick;
            editor.signalView.spectrogram.drawNextColumn();
            editor.gainVisualiser.timerCallback();
            editor.makeUpPanel.inMeter.timerCallback();
            editor.makeUpPanel.outMeter.timerCallback();
        }
    }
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

    // Settings go to a private folder, never to the user's own.
    const auto home = juce::File::createTempFile ("brisquelpro-snapshot");
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        const auto out = juce::File::getCurrentWorkingDirectory().getChildFile (outputFolder);
        out.createDirectory();

        brisquelpro::TamskVstAudioProcessor processor;
        processor.setPlayConfigDetails (2, 2, 48000.0, 480);
        processor.prepareToPlay (48000.0, 480);

        if (! loadNetwork (processor, networkPath))
            std::cerr << "no reverb network could be loaded; the displays show the signal path without reduction\n";

        auto editor = std::make_unique<brisquelpro::TamskVstAudioProcessorEditor> (processor);
        editor->setVisible (true);

        runAudio (processor, *editor, 9.0);

        auto save = [&] (const juce::String& name, float scale)
        {
            const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, scale);
            const auto file = out.getChildFile (name);

            if (! writePng (image, file))
            {
                std::cerr << "could not write " << file.getFullPathName() << "\n";
                result = 1;
                return;
            }

            std::cout << file.getFullPathName() << " (" << image.getWidth() << " x " << image.getHeight() << ")\n";
        };

        save ("editor_1x.png", 1.0f);

        processor.parameters.getParameter ("expert_mode")->setValueNotifyingHost (1.0f);
        editor->controlPanel.timerCallback();
        runAudio (processor, *editor, 3.0);
        save ("editor_expert_1x.png", 1.0f);

        editor->setUiScale (2.0f);
        save ("editor_expert_2x.png", 2.0f);
        editor->setUiScale (1.0f);

        processor.parameters.getParameter ("expert_mode")->setValueNotifyingHost (0.0f);
        editor->controlPanel.timerCallback();
        editor->showSettingsWindow();
        save ("editor_settings_1x.png", 1.0f);

        editor.reset();
    }

    home.deleteRecursively();
    return result;
}
