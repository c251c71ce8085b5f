/*
 * Adapts the shared processor helpers to this plug-in's processor type, so an engine test can
 * build an instance, set its parameters by id and run audio through it in chosen block sizes.
 */
#pragma once

#include "brisquelpro/PluginProcessor.h"

#include "processor_test_utils.h"
#include "signal_test_utils.h"
#include "text_file.h"

#include <memory>
#include <string>
#include <vector>

namespace enginetest
{
using namespace quenvald::test;

// The random-weight network of the real architecture, when the fixture exists.
inline const std::string& reverbFixtureText()
{
    // The function-local static reads the file on the first call only; later calls return a
    // reference to the same string, which stays valid until program exit.
    static const std::string text = readTextFile (std::string (QV_NN_FIXTURES_DIR) + "/reverb_model_2.json");
    return text;
}

// A processor prepared for mono or stereo.
inline std::unique_ptr<brisquelpro::TamskVstAudioProcessor> makeProcessor (int channels)
{
    auto p = std::make_unique<brisquelpro::TamskVstAudioProcessor>();
    setMainLayout (*p, channels);
    return p;
}

inline void setParam (brisquelpro::TamskVstAudioProcessor& p, const char* id, float value) { setParameter (p.parameters, id, value); }

// The same processor goes in by reference, so its state carries over from one call to the next.
inline std::vector<std::vector<float>> stream (brisquelpro::TamskVstAudioProcessor& p,
                                               const std::vector<std::vector<float>>& input,
                                               const std::vector<int>& blocks)
{
    return streamThrough (p, input, blocks);
}
} // namespace enginetest
