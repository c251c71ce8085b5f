#pragma once

#include "brisquelpro/PluginProcessor.h"

#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace enginetest
{
// The random-weight network of the real architecture, when the fixture exists.
inline const std::string& reverbFixtureText()
{
    static const std::string text = [] {
        std::ifstream in (std::string (QV_NN_FIXTURES_DIR) + "/reverb_model_2.json", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }();
    return text;
}

inline std::vector<float> noise (int n, float amplitude, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-amplitude, amplitude);
    std::vector<float> v ((size_t) n);
    for (auto& x : v)
        x = d (rng);
    return v;
}

inline std::vector<float> sine (int n, double freq, double rate, float amplitude)
{
    std::vector<float> v ((size_t) n);
    for (int i = 0; i < n; ++i)
        v[(size_t) i] = amplitude * (float) std::sin (2.0 * M_PI * freq * i / rate);
    return v;
}

// A processor prepared for mono or stereo.
inline std::unique_ptr<brisquelpro::TamskVstAudioProcessor> makeProcessor (int channels)
{
    auto p = std::make_unique<brisquelpro::TamskVstAudioProcessor>();
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    p->setBusesLayout (layout);
    return p;
}

inline void setParam (brisquelpro::TamskVstAudioProcessor& p, const char* id, float value)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Streams `input` (one vector per channel) through processBlock with the block sizes of
// `blocks`, cycled. Returns the output, same length.
inline std::vector<std::vector<float>> stream (brisquelpro::TamskVstAudioProcessor& p,
                                               const std::vector<std::vector<float>>& input,
                                               const std::vector<int>& blocks)
{
    const int channels = (int) input.size();
    const int n = (int) input[0].size();
    int largest = 1;
    for (int b : blocks)
        largest = std::max (largest, b);

    std::vector<std::vector<float>> out ((size_t) channels, std::vector<float> ((size_t) n));
    juce::AudioBuffer<float> buffer (channels, largest);
    juce::MidiBuffer midi;
    size_t bi = 0;

    for (int pos = 0; pos < n;)
    {
        const int len = std::min (blocks[bi++ % blocks.size()], n - pos);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, len);

        for (int ch = 0; ch < channels; ++ch)
            std::copy_n (input[(size_t) ch].data() + pos, len, view.getWritePointer (ch));

        p.processBlock (view, midi);

        for (int ch = 0; ch < channels; ++ch)
            std::copy_n (view.getReadPointer (ch), len, out[(size_t) ch].data() + pos);

        pos += len;
    }

    return out;
}

// Largest |out[i] - in[i - delay]| over [from, to).
inline float maxDelayedError (const std::vector<float>& in, const std::vector<float>& out, int delay, int from, int to)
{
    float err = 0.0f;
    for (int i = std::max (from, 0); i < std::min<int> (to, (int) out.size()); ++i)
    {
        const float ref = i - delay >= 0 ? in[(size_t) (i - delay)] : 0.0f;
        err = std::max (err, std::abs (out[(size_t) i] - ref));
    }
    return err;
}
} // namespace enginetest
