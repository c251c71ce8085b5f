// qv_zerrina_render <in.f32> <out.f32> <rate> <drive 0..10> [noise_suppression 0|1] [output_gain dB]
//
// Reads mono float32 samples, runs them through Zerrina's processor at the given rate in blocks
// of 512 with the given settings, writes the processed float32 samples (same length). The
// settings are in place from the first sample: a lead-in of silence lets the block-wise
// smoothing reach them before the signal starts (the silence resets the networks), and the
// lead-in is not written.

#include "zerrina/PluginProcessor.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

int main (int argc, char** argv)
{
    if (argc < 5)
    {
        std::fprintf (stderr, "usage: %s in.f32 out.f32 rate drive [noise_suppression] [output_gain_dB]\n", argv[0]);
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    const double rate = std::atof (argv[3]);
    const float drive = (float) std::atof (argv[4]);
    const bool suppression = argc > 5 ? std::atoi (argv[5]) != 0 : true;
    const float outputGain = argc > 6 ? (float) std::atof (argv[6]) : 0.0f;

    juce::File inFile (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    juce::MemoryBlock data;
    if (! inFile.loadFileAsData (data))
    {
        std::fprintf (stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const int n = (int) (data.getSize() / sizeof (float));
    std::vector<float> samples ((size_t) n);
    std::memcpy (samples.data(), data.getData(), (size_t) n * sizeof (float));

    zerrina::TamskVstAudioProcessor p;
    p.setPlayConfigDetails (1, 1, rate, 512);
    p.prepareToPlay (rate, 512);
    auto set = [&p] (const char* id, float plain) {
        auto* param = p.parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (plain));
    };
    set ("input_gain", drive);
    set ("noise_suppression", suppression ? 1.0f : 0.0f);
    set ("output_gain", outputGain);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block (1, 512);
    for (int k = 0; k < 400; ++k) // lead-in: the smoothing settles (5 % per block)
    {
        block.clear();
        p.processBlock (block, midi);
    }
    std::vector<float> out ((size_t) n);
    for (int pos = 0; pos < n; pos += 512)
    {
        const int len = std::min (512, n - pos);
        juce::AudioBuffer<float> b (1, len);
        b.copyFrom (0, 0, samples.data() + pos, len);
        p.processBlock (b, midi);
        std::memcpy (out.data() + pos, b.getReadPointer (0), (size_t) len * sizeof (float));
    }
    juce::File outFile (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    outFile.replaceWithData (out.data(), out.size() * sizeof (float));
    return 0;
}
