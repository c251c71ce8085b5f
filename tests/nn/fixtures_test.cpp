// Reference fixtures written by the independent implementation under training/: every
// model text must load with its reference cases verified, and every recorded sequence
// must be reproduced step by step while this library carries its own states.
#include "alloc_counter.h"
#include "nn_test_util.h"
#include "text_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>

using namespace quenvald::test;
namespace fs = std::filesystem;

namespace
{
// The length is compared first; without that, the subtraction would wrap around for a name shorter
// than the suffix.
bool endsWith (const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && s.compare (s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Picks either the models or the recorded sequences. Both end in ".json", so the longer suffix
// decides which group a file belongs to. A missing folder gives an empty list, and the tests then
// skip.
std::vector<fs::path> fixtureFiles (bool sequences)
{
    std::vector<fs::path> files;
    const fs::path dir (QV_NN_FIXTURE_DIR);
    if (! fs::is_directory (dir)) return files;
    for (const auto& e : fs::directory_iterator (dir))
    {
        const std::string name = e.path().filename().string();
        if (! endsWith (name, ".json")) continue;
        if (endsWith (name, ".sequence.json") == sequences) files.push_back (e.path());
    }
    // Directory iteration has no fixed order; sorting makes runs comparable.
    std::sort (files.begin(), files.end());
    return files;
}

// Accepts an absolute or a relative error of 1e-4, whichever is wider: for an expected 50 the
// limit is 0.005, for 0.1 it is 0.0001. A NaN fails both comparisons and counts as a mismatch.
bool close (float got, float want)
{
    const double d = std::abs (double (got) - double (want));
    return d <= 1e-4 || d <= 1e-4 * std::abs (double (want));
}
} // namespace

TEST (NnFixtures, EveryModelTextLoadsWithItsReferenceCasesVerified)
{
    const auto files = fixtureFiles (false);
    if (files.empty()) GTEST_SKIP() << "no fixtures in " << QV_NN_FIXTURE_DIR;
    for (const auto& f : files)
    {
        SCOPED_TRACE (f.filename().string());
        std::string log;
        try
        {
            // Loading with verification on already runs the reference cases and throws when one is
            // off by more than 0.0001, so the test has little left to check itself.
            const auto m = fdeep::read_model_from_string (readTextFile (f), true, [&] (const std::string& s) { log += s; }, 0.0001f);
            EXPECT_FALSE (m.get_input_shapes().empty());
        }
        catch (const std::exception& e)
        {
            ADD_FAILURE() << e.what();
        }
    }
}

TEST (NnFixtures, RecordedSequencesAreReproducedWithOwnCarriedStates)
{
    const auto files = fixtureFiles (true);
    if (files.empty()) GTEST_SKIP() << "no sequence fixtures in " << QV_NN_FIXTURE_DIR;
    for (const auto& f : files)
    {
        SCOPED_TRACE (f.filename().string());
        std::string modelName = f.filename().string();
        // Finds the model that belongs to a sequence by its name: "a.sequence.json" goes with
        // "a.json" in the same folder.
        modelName = modelName.substr (0, modelName.size() - std::string (".sequence.json").size()) + ".json";
        const fs::path modelPath = f.parent_path() / modelName;
        ASSERT_TRUE (fs::exists (modelPath)) << modelPath;
        auto m = loadModel (readTextFile (modelPath));
        const auto seq = nlohmann::json::parse (readTextFile (f));
        const auto stateIn = seq.at ("state_inputs").get<std::vector<std::size_t>>();
        const auto stateOut = seq.at ("state_outputs").get<std::vector<std::size_t>>();
        // The two lists are read in pairs: output stateOut[s] of one step becomes input stateIn[s]
        // of the next.
        ASSERT_EQ (stateIn.size(), stateOut.size());
        const auto& inputs = seq.at ("inputs");
        const auto& outputs = seq.at ("outputs");
        const std::size_t steps = seq.at ("steps").get<std::size_t>();
        ASSERT_EQ (inputs.size(), steps);
        ASSERT_EQ (outputs.size(), steps);

        const std::size_t nIn = m.get_input_shapes().size(), nOut = m.get_output_shapes().size();
        // All buffers get their full size before the first step, so the allocation count below
        // covers the prediction alone.
        std::vector<std::vector<float>> in (nIn), out (nOut);
        std::vector<const float*> inPtr (nIn);
        std::vector<float*> outPtr (nOut);
        for (std::size_t i = 0; i < nIn; ++i) in[i].assign (m.input_size (i), 0.0f);
        for (std::size_t i = 0; i < nOut; ++i) out[i].assign (m.output_size (i), 0.0f);
        std::size_t mismatches = 0;
        for (std::size_t t = 0; t < steps && mismatches < 10; ++t)
        {
            ASSERT_EQ (inputs[t].size(), nIn);
            for (std::size_t i = 0; i < nIn; ++i)
            {
                // State inputs are read from the recording at step 0 only, so an error in a state
                // carries on into later steps and is noticed there.
                const bool isState = std::find (stateIn.begin(), stateIn.end(), i) != stateIn.end();
                if (isState && t > 0) continue; // carried from our own previous outputs
                const auto v = inputs[t][i].get<std::vector<float>>();
                ASSERT_EQ (v.size(), in[i].size()) << "input " << i;
                in[i] = v;
            }
            // Fetched again at each step, because assigning to the vectors may move their storage.
            for (std::size_t i = 0; i < nIn; ++i) inPtr[i] = in[i].data();
            for (std::size_t i = 0; i < nOut; ++i) outPtr[i] = out[i].data();
            {
                // The scope closes right after the prediction, before the JSON values are read,
                // which does allocate.
                AllocationScope scope;
                m.predict_into (inPtr.data(), outPtr.data());
                EXPECT_EQ (scope.count(), 0u);
            }
            ASSERT_EQ (outputs[t].size(), nOut);
            for (std::size_t o = 0; o < nOut; ++o)
            {
                const auto want = outputs[t][o].get<std::vector<float>>();
                ASSERT_EQ (want.size(), out[o].size()) << "output " << o;
                for (std::size_t k = 0; k < want.size(); ++k)
                    if (! close (out[o][k], want[k]))
                    {
                        ADD_FAILURE() << "step " << t << " output " << o << " value " << k << ": expected " << want[k] << ", got "
                                      << out[o][k];
                        // Leaves only the loop over this output; the step loop then ends through
                        // its own condition. A sequence that has drifted off does not flood the
                        // log.
                        if (++mismatches >= 10) break;
                    }
            }
            // Runs after the comparison and copies the library's own outputs, not the recorded
            // ones.
            for (std::size_t s = 0; s < stateIn.size(); ++s)
                in[stateIn[s]] = out[stateOut[s]];
        }
    }
}
