// Renders Brisquel's editor into PNG files at 1x and 2x. The processor first runs a few
// seconds of synthetic reverberant bursts, so the live waveform has traces to show.
//
//   qv_brisquel_snapshot [output folder]
#include "brisquel/PluginEditor.h"
#include "brisquel/PluginProcessor.h"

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

// Bursts of filtered noise, each followed by an exponentially decaying tail (a crude room).
void runAudio (brisquel::TamskVstAudioProcessor& processor, double seconds)
{
    constexpr int blockSize = 480;
    const double rate = 48000.0;
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    std::mt19937 rng (3);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    float lowpass = 0.0f, tail = 0.0f;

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
    }
}
} // namespace

int main (int argc, char** argv)
{
    const juce::String outputFolder = argc > 1 ? juce::String (argv[1]) : juce::String ("docs/brisquel");

    // Settings go to a private folder, never to the user's own.
    const auto home = juce::File::createTempFile ("brisquel-snapshot");
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        const auto out = juce::File::getCurrentWorkingDirectory().getChildFile (outputFolder);
        out.createDirectory();

        brisquel::TamskVstAudioProcessor processor;
        processor.setPlayConfigDetails (2, 2, 48000.0, 480);
        processor.prepareToPlay (48000.0, 480);

        auto editor = std::make_unique<brisquel::TamskVstAudioProcessorEditor> (processor);
        editor->setVisible (true);
        runAudio (processor, 6.0);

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
        editor->setUiScale (2.0f);
        save ("editor_2x.png", 2.0f);
        editor->setUiScale (1.0f);

        editor.reset();
    }

    home.deleteRecursively();
    return result;
}
