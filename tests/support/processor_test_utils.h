#pragma once

// Driving any juce::AudioProcessor in process: bus layout, parameters by id, and streaming a
// signal through it in blocks of changing size.

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <vector>

namespace quenvald::test
{
// Mono in/mono out for one channel, otherwise stereo in/stereo out.
inline void setMainLayout (juce::AudioProcessor& p, int channels)
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    p.setBusesLayout (layout);
}

// Sets a parameter to a plain (not normalised) value, as a host would.
inline void setParameter (juce::AudioProcessorValueTreeState& state, const char* id, float value)
{
    auto* param = state.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Streams `input` (one vector per channel) through processBlock (or the host's bypass) with
// the block sizes of `blocks`, cycled. Returns the output, same length.
inline std::vector<std::vector<float>> streamThrough (juce::AudioProcessor& p,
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
} // namespace quenvald::test
