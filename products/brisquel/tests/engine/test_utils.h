#pragma once

#include "brisquel/PluginProcessor.h"

#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace brisqueltest
{
// The random-weight network of the real architecture (tests/nn/fixtures).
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

// Every room gets its own holder with the fixture network.
inline brisquel::TamskVstAudioProcessor::ModelFactory fixtureFactory()
{
    return [] (const juce::String&) { return brisquel::createReverbModelFromText (reverbFixtureText()); };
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

// Decaying noise bursts: something for a reverb network to work on.
inline std::vector<float> bursts (int n, double rate, unsigned seed)
{
    auto v = noise (n, 0.5f, seed);
    for (int i = 0; i < n; ++i)
    {
        const double t = std::fmod (i / rate, 0.5);
        v[(size_t) i] *= (float) std::exp (-t * 12.0);
    }
    return v;
}

inline std::unique_ptr<brisquel::TamskVstAudioProcessor> makeProcessor (int channels, const brisquel::TamskVstAudioProcessor::ModelFactory& factory = fixtureFactory())
{
    auto p = std::make_unique<brisquel::TamskVstAudioProcessor> (factory);
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    p->setBusesLayout (layout);
    return p;
}

inline void setParam (brisquel::TamskVstAudioProcessor& p, const char* id, float value)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Streams `input` (one vector per channel) through processBlock (or the host's bypass) with
// the block sizes of `blocks`, cycled. Returns the output, same length.
inline std::vector<std::vector<float>> stream (brisquel::TamskVstAudioProcessor& p,
                                               const std::vector<std::vector<float>>& input,
                                               const std::vector<int>& blocks, bool hostBypass = false)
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

        if (hostBypass)
            p.processBlockBypassed (view, midi);
        else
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

inline int argMaxAbs (const std::vector<float>& v)
{
    int best = 0;
    for (int i = 1; i < (int) v.size(); ++i)
        if (std::abs (v[(size_t) i]) > std::abs (v[(size_t) best]))
            best = i;
    return best;
}
} // namespace brisqueltest
