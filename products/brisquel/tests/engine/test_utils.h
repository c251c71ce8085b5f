/*
 * Supplies the engine tests with processors, networks and input signals. makeProcessor() builds a
 * processor whose model factory turns one cached fixture text into networks, and setParam() and
 * stream() then drive it through the shared test helpers.
 */
#pragma once

#include "brisquel/PluginProcessor.h"

#include "processor_test_utils.h"
#include "signal_test_utils.h"
#include "text_file.h"

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace brisqueltest
{
using namespace quenvald::test;

// The random-weight network of the real architecture (tests/nn/fixtures).
inline const std::string& reverbFixtureText()
{
    static const std::string text = readTextFile (std::string (QV_NN_FIXTURES_DIR) + "/reverb_model_2.json");
    return text;
}

// Every room gets its own holder with the fixture network.
inline brisquel::TamskVstAudioProcessor::ModelFactory fixtureFactory()
{
    // The string argument is ignored, so whatever is asked for gets the same network, built anew
    // from the cached text on each call.
    return [] (const juce::String&) { return brisquel::createReverbModelFromText (reverbFixtureText()); };
}

// Decaying noise bursts: something for a reverb network to work on.
inline std::vector<float> bursts (int n, double rate, unsigned seed)
{
    auto v = noise (n, 0.5f, seed);
    for (int i = 0; i < n; ++i)
    {
        // Seconds since the current burst began; at 48 kHz, i = 24000 wraps back to 0 and the next
        // burst starts at full level.
        const double t = std::fmod (i / rate, 0.5);
        // After 0.25 s the gain is exp(-3), about 0.05, and just before the restart about 0.0025.
        v[(size_t) i] *= (float) std::exp (-t * 12.0);
    }
    return v;
}

inline std::unique_ptr<brisquel::TamskVstAudioProcessor> makeProcessor (int channels, const brisquel::TamskVstAudioProcessor::ModelFactory& factory = fixtureFactory())
{
    auto p = std::make_unique<brisquel::TamskVstAudioProcessor> (factory);
    setMainLayout (*p, channels);
    return p;
}

inline void setParam (brisquel::TamskVstAudioProcessor& p, const char* id, float value) { setParameter (p.parameters, id, value); }

inline std::vector<std::vector<float>> stream (brisquel::TamskVstAudioProcessor& p,
                                               const std::vector<std::vector<float>>& input,
                                               const std::vector<int>& blocks, bool hostBypass = false)
{
    return streamThrough (p, input, blocks, hostBypass);
}
} // namespace brisqueltest
