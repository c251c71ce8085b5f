#pragma once

#include "tarnavel/SpeechChainEngine.h"

#include "signal_test_utils.h"

#include <juce_core/juce_core.h>

#include <random>
#include <vector>

namespace tarnavel::test
{
inline std::string fixtureText (const char* name)
{
    return juce::File (QV_NN_FIXTURES_DIR).getChildFile (name).loadFileAsString().toStdString();
}

// Small random-weight networks of the two architectures (the denoise one with narrower
// recurrent layers), built once per test binary.
inline std::shared_ptr<const SpeechNetwork> denoiseNetwork()
{
    static auto net = buildSpeechNetwork (fixtureText ("denoise_functional_1_reduced.json"), SpeechNetwork::Kind::denoise);
    return net;
}

inline std::shared_ptr<const SpeechNetwork> eqNetwork()
{
    static auto net = buildSpeechNetwork (fixtureText ("eq_model_2.json"), SpeechNetwork::Kind::equaliser);
    return net;
}

using quenvald::test::noise;

// Every stage off, auto level off: the chain only delays.
inline SpeechChainSettings allOff()
{
    SpeechChainSettings s;
    s.denoiseOn = s.eqOn = s.compressorOn = s.loudnessOn = s.autoLevelOn = false;
    return s;
}

// Every stage on at 0 (amounts 0, fixed gain 0 dB), auto level off.
inline SpeechChainSettings allAtZero()
{
    SpeechChainSettings s;
    s.denoiseAmount = s.eqAmount = s.compressorAmount = 0.0f;
    s.loudnessGainDb = 0.0f;
    s.autoLevelOn = false;
    return s;
}

// Runs x through the engine in blocks of `block` (0: blocks cycling through odd sizes).
inline std::vector<float> run (SpeechChainEngine& e, std::vector<float> x, int block)
{
    static constexpr int cycle[] = { 1, 17, 441, 1000, 64, 4096, 3 };
    int c = 0;
    for (int start = 0; start < (int) x.size();)
    {
        const int b = block > 0 ? block : cycle[c++ % 7];
        const int n = std::min (b, (int) x.size() - start);
        e.processBlock (x.data() + start, n);
        start += n;
    }
    return x;
}
} // namespace tarnavel::test
