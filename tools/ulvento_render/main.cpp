// Runs raw little-endian float32 mono samples through Ulvento's processor and writes the
// output with the reported latency removed (same length as the input).
//
//   qv_ulvento_render <in.f32> <out.f32> <drive 0..10> <amp type 0..2> <hq 0|1> [mix %] [rate]
#include "ulvento/PluginProcessor.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <vector>

// Exits with 2 when arguments are missing, 1 when the output cannot be written and 0 on success.
int main (int argc, char** argv)
{
    if (argc < 6)
    {
        std::cerr << "usage: qv_ulvento_render <in.f32> <out.f32> <drive> <amp type> <hq> [mix] [rate]\n";
        return 2;
    }
    std::vector<float> samples;
    {
        // Opening at the end makes tellg give the file size; the division below drops a trailing
        // partial sample.
        std::ifstream again (argv[1], std::ios::binary | std::ios::ate);
        const auto bytes = (size_t) again.tellg();
        samples.resize (bytes / sizeof (float));
        again.seekg (0);
        again.read (reinterpret_cast<char*> (samples.data()), (std::streamsize) (samples.size() * sizeof (float)));
    }
    const double rate = argc > 7 ? std::atof (argv[7]) : 48000.0;

    juce::ScopedJuceInitialiser_GUI juce;
    ulvento::TamskVstAudioProcessor p;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::mono());
    p.setBusesLayout (layout);
    // Takes plain values such as a drive of 8, because setValueNotifyingHost expects them mapped
    // to 0..1.
    auto set = [&] (const char* id, float v) {
        auto* param = p.parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (v));
    };
    set ("input_gain", (float) std::atof (argv[3]));
    set ("amp_type", (float) std::atof (argv[4]));
    set ("hq", (float) std::atof (argv[5]));
    set ("mix", argc > 6 ? (float) std::atof (argv[6]) : 100.0f);
    set ("output_gain", 0.0f);
    p.prepareToPlay (rate, 512);
    // Read after the parameters are set and the processor is prepared, so that it matches the
    // configuration being rendered.
    const int latency = p.getLatencySamples();

    const int n = (int) samples.size();
    // Extra silence pushes the delayed tail out of the processor. With n = 1000 and latency = 100
    // the loop handles 1612 samples as 512, 512, 512 and 76, and samples 100 to 1099 are written.
    samples.resize ((size_t) (n + latency + 512), 0.0f);
    juce::AudioBuffer<float> block (1, 512);
    juce::MidiBuffer midi;
    std::vector<float> out;
    out.reserve (samples.size());
    for (size_t pos = 0; pos < samples.size(); pos += 512)
    {
        const int len = (int) std::min<size_t> (512, samples.size() - pos);
        // Refers to the memory of block rather than owning any, so the last pass can be shorter
        // without allocating.
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 1, len);
        std::copy_n (samples.data() + pos, len, view.getWritePointer (0));
        p.processBlock (view, midi);
        out.insert (out.end(), view.getReadPointer (0), view.getReadPointer (0) + len);
    }
    std::ofstream o (argv[2], std::ios::binary);
    o.write (reinterpret_cast<const char*> (out.data() + latency), (std::streamsize) ((size_t) n * sizeof (float)));
    return o ? 0 : 1;
}
