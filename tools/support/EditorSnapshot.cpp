/*
 * Feeds a processor a synthetic signal and turns components into PNG files within a session that
 * controls the GUI's lifetime. runSnapshotSession sets HOME, starts the GUI, hands a
 * SnapshotWriter to the body and then turns the writer's failure flag into the exit status. Each
 * save renders one component, and a failed one leaves the flag set while later saves still run.
 */
#include "tools/EditorSnapshot.h"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <random>

namespace quenvald::tools
{
namespace
{
bool writePng (const juce::Image& image, const juce::File& file)
{
    // A juce::FileOutputStream on an existing file appends to it, so the old picture has to go
    // first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out);
}
} // namespace

void runBursts (juce::AudioProcessor& processor, double seconds, const std::function<void (int)>& afterBlock)
{
    constexpr int blockSize = 480;
    const double rate = 48000.0;
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    // The fixed seed makes the noise identical on every call.
    std::mt19937 rng (3);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    float lowpass = 0.0f, tail = 0.0f;

    for (int n = 0; n < (int) (seconds * rate); n += blockSize)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const double t = (double) (n + i) / rate;
            // One cycle lasts 0.9 s and its first 0.35 s carry the burst: t = 1.0 gives phase 0.1
            // (on), t = 1.3 gives 0.4 (off).
            const double phase = std::fmod (t, 0.9);
            const float burst = phase < 0.35 ? (float) (0.5 + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 4.0 * t)) : 0.0f;
            lowpass += 0.25f * (noise (rng) - lowpass);
            // Decays by 0.03 % a sample, a time constant of about 3333 samples or 69 ms.
            tail = 0.9997f * tail + 0.02f * burst;
            const float x = 0.02f * lowpass * (burst + 0.6f * tail);
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, 0.9f * x);
        }

        processor.processBlock (buffer, midi);

        if (afterBlock)
            afterBlock (blockSize);
    }
}

void SnapshotWriter::save (juce::Component& component, const juce::String& name, float scale)
{
    const auto image = component.createComponentSnapshot (component.getLocalBounds(), true, scale);
    const auto file = folder.getChildFile (name);

    if (! writePng (image, file))
    {
        std::cerr << "could not write " << file.getFullPathName() << "\n";
        failure = true;
        return;
    }

    std::cout << file.getFullPathName() << " (" << image.getWidth() << " x " << image.getHeight() << ")\n";
}

int runSnapshotSession (const juce::String& tempName, const juce::String& outputFolder,
                        const std::function<void (SnapshotWriter&)>& body)
{
    const auto home = juce::File::createTempFile (tempName);
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    // The result outlives the inner scope, whose end shuts the GUI down before the temporary
    // folder is deleted.
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        const auto out = juce::File::getCurrentWorkingDirectory().getChildFile (outputFolder);
        out.createDirectory();

        SnapshotWriter writer (out);
        body (writer);
        result = writer.failed() ? 1 : 0;
    }

    home.deleteRecursively();
    return result;
}
} // namespace quenvald::tools
