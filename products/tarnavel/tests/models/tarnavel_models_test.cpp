// Tarnavel's committed network texts: each builds through the holders' own build (the model
// library verifies at 1e-4 while loading), has the inputs and outputs the holders rely on, and
// reproduces the trainer's recorded 50-step sequence with the library carrying its own
// recurrent states; the embedded copies load into a processor.
#include "alloc_counter.h"
#include "text_file.h"

#include "tarnavel/PluginProcessor.h"
#include "tarnavel/SpeechNetwork.h"

#include <fdeep/fdeep.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <random>

namespace fs = std::filesystem;
using tarnavel::SpeechNetwork;

namespace
{
// One text and the shape it must have. The sizes are listed in the model's own input and output
// order, because the tests pair entry i with tensor i and size their prediction buffers from them.
struct NetworkCase
{
    const char* file;
    SpeechNetwork::Kind kind;
    const char* modelName;
    std::vector<std::size_t> inputSizes, outputSizes;
};

void PrintTo (const NetworkCase& c, std::ostream* os) { *os << c.file; }

const std::vector<NetworkCase>& networkCases()
{
    // Order matters: the denoise band test takes entry 0. Its first input of 384 values is three
    // frames of 128 bands.
    static const std::vector<NetworkCase> cases {
        { "denoise_model", SpeechNetwork::Kind::denoise, "functional_1", { 384, 1, 128, 256 }, { 128, 128, 256, 128 } },
        { "eq_model", SpeechNetwork::Kind::equaliser, "model_2", { 128, 128, 192 }, { 128, 128, 192 } },
    };
    return cases;
}

fs::path textPath (const NetworkCase& c) { return fs::path (QV_SOURCE_DIR) / "models/tarnavel" / (std::string (c.file) + ".json"); }

// Passes on an absolute or a relative error of 1e-4, whichever is wider: a wanted 0.5 allows
// 0.0001, a wanted 20 allows 0.002. A NaN result fails both comparisons and so never counts as
// close.
bool close (float got, float want)
{
    const double d = std::abs (double (got) - double (want));
    return d <= 1e-4 || d <= 1e-4 * std::abs (double (want));
}

class TarnavelNetworkText : public ::testing::TestWithParam<NetworkCase>
{
protected:
    void SetUp() override
    {
        // An absent text skips the test; GoogleTest then leaves the body out, so the bodies can
        // use the network without a null check. The assertion below stops a failed build in the
        // same way.
        if (! fs::exists (textPath (GetParam())))
            GTEST_SKIP() << "no committed text " << textPath (GetParam());

        network = tarnavel::buildSpeechNetwork (quenvald::test::readTextFile (textPath (GetParam())), GetParam().kind);
        ASSERT_NE (network, nullptr);
    }

    std::shared_ptr<const SpeechNetwork> network;
};

TEST_P (TarnavelNetworkText, BuildsWithTheShapesTheHolderUses)
{
    const auto& c = GetParam();
    const auto& m = *network->model;
    EXPECT_EQ (network->name, c.modelName);
    ASSERT_EQ (m.get_input_shapes().size(), c.inputSizes.size());
    ASSERT_EQ (m.get_output_shapes().size(), c.outputSizes.size());

    for (std::size_t i = 0; i < c.inputSizes.size(); ++i)
        EXPECT_EQ (m.input_size (i), c.inputSizes[i]) << "input " << i;

    for (std::size_t i = 0; i < c.outputSizes.size(); ++i)
        EXPECT_EQ (m.output_size (i), c.outputSizes[i]) << "output " << i;

    const auto text = quenvald::test::readTextFile (textPath (c));
    EXPECT_EQ (text.find ("\"tests\""), std::string::npos) << "the shipped text carries no test cases";
    EXPECT_EQ (text.find_first_of (" \n\t"), std::string::npos) << "compact form";
}

TEST_P (TarnavelNetworkText, ReproducesTheRecordedSequenceCarryingItsOwnStates)
{
    const auto& c = GetParam();
    const auto refPath = fs::path (QV_TARNAVEL_REFERENCE_DIR) / (std::string (c.file) + ".sequence.json");
    ASSERT_TRUE (fs::exists (refPath)) << "every committed text needs its reference sequence: " << refPath;
    const auto seq = nlohmann::json::parse (quenvald::test::readTextFile (refPath));
    // The two lists are paired by position: output stateOut[s] of one step becomes input
    // stateIn[s] of the next.
    const auto stateIn = seq.at ("state_inputs").get<std::vector<std::size_t>>();
    const auto stateOut = seq.at ("state_outputs").get<std::vector<std::size_t>>();
    const auto steps = seq.at ("steps").get<std::size_t>();
    ASSERT_GE (steps, 50u);

    const auto& m = *network->model;
    // One workspace serves all steps and is made outside the counted scope, as are the buffers
    // sized below, so the prediction itself can be held to zero allocations.
    auto ws = m.make_workspace();
    const std::size_t nIn = c.inputSizes.size(), nOut = c.outputSizes.size();
    std::vector<std::vector<float>> in (nIn), out (nOut);
    std::vector<const float*> inPtr (nIn);
    std::vector<float*> outPtr (nOut);

    for (std::size_t i = 0; i < nIn; ++i) in[i].assign (c.inputSizes[i], 0.0f);
    for (std::size_t i = 0; i < nOut; ++i) out[i].assign (c.outputSizes[i], 0.0f);

    double worst = 0.0;
    int mismatches = 0;

    for (std::size_t t = 0; t < steps && mismatches < 10; ++t)
    {
        for (std::size_t i = 0; i < nIn; ++i)
        {
            // Recorded states are read at step 0 only. From then on the network runs on its own
            // results, so a small error in a state can build up over the sequence and show.
            const bool isState = std::find (stateIn.begin(), stateIn.end(), i) != stateIn.end();
            if (isState && t > 0)
                continue; // carried from the library's own previous outputs
            const auto v = seq["inputs"][t][i].get<std::vector<float>>();
            ASSERT_EQ (v.size(), in[i].size()) << "input " << i;
            in[i] = v;
        }

        // Taken again in every step, after the assignments above, since assigning a vector may
        // move its storage.
        for (std::size_t i = 0; i < nIn; ++i) inPtr[i] = in[i].data();
        for (std::size_t i = 0; i < nOut; ++i) outPtr[i] = out[i].data();

        {
            // The inner braces confine the count to the prediction; the JSON reads and vector
            // copies around it do allocate.
            quenvald::test::AllocationScope scope;
            m.predict_into (ws, inPtr.data(), outPtr.data());
            EXPECT_EQ (scope.count(), 0u) << "step " << t;
        }

        for (std::size_t o = 0; o < nOut; ++o)
        {
            const auto want = seq["outputs"][t][o].get<std::vector<float>>();
            ASSERT_EQ (want.size(), out[o].size()) << "output " << o;

            for (std::size_t k = 0; k < want.size(); ++k)
            {
                // Needed ahead of the maximum: std::max (worst, NaN) returns worst, so the
                // recorded deviation would hide a NaN.
                ASSERT_TRUE (std::isfinite (out[o][k]));
                worst = std::max (worst, std::abs ((double) out[o][k] - (double) want[k]));

                // The counter rises only for a value that is not close, and at most ten are
                // reported. The step is still compared to its end, then the outer loop stops.
                if (! close (out[o][k], want[k]) && ++mismatches <= 10)
                    ADD_FAILURE() << "step " << t << " output " << o << " value " << k << ": expected " << want[k]
                                  << ", got " << out[o][k];
            }
        }

        for (std::size_t s = 0; s < stateIn.size(); ++s)
            in[stateIn[s]] = out[stateOut[s]];
    }

    RecordProperty ("max_abs_deviation", std::to_string (worst));
}

// The file name becomes the test name's suffix, so it must be unique among the cases and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (Committed, TarnavelNetworkText, ::testing::ValuesIn (networkCases()),
                          [] (const auto& caseInfo) { return std::string (caseInfo.param.file); });

// The denoise network crops bands 120..127 of each input frame: they cannot change any output.
TEST (TarnavelDenoiseText, TopEightBandsOfEveryFrameHaveNoInfluence)
{
    const auto& c = networkCases()[0];
    if (! fs::exists (textPath (c)))
        GTEST_SKIP() << "no committed text";

    const auto net = tarnavel::buildSpeechNetwork (quenvald::test::readTextFile (textPath (c)), c.kind);
    const auto& m = *net->model;
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> feature (-13.0f, 0.0f), state (-0.5f, 0.5f);
    std::vector<float> frames (384), level { 0.7f }, h1 (128), h2 (256);
    for (auto& v : frames) v = feature (rng);
    for (auto& v : h1) v = state (rng);
    for (auto& v : h2) v = state (rng);

    // Each call makes a fresh workspace, so nothing from the first run can reach the second. The
    // pointers must come in the model's input order, with the sizes of entry 0.
    auto run = [&m] (const std::vector<std::vector<float>*>& ins) {
        std::vector<std::vector<float>> outs { std::vector<float> (128), std::vector<float> (128), std::vector<float> (256),
                                               std::vector<float> (128) };
        const float* ip[] = { ins[0]->data(), ins[1]->data(), ins[2]->data(), ins[3]->data() };
        float* op[] = { outs[0].data(), outs[1].data(), outs[2].data(), outs[3].data() };
        auto ws = m.make_workspace();
        m.predict_into (ws, ip, op);
        return outs;
    };

    const auto before = run ({ &frames, &level, &h1, &h2 });
    // Redraws only indices 120 to 127, 248 to 255 and 376 to 383; the level and both states stay
    // as they were, so a difference in the outputs comes from these bands.
    for (int f = 0; f < 3; ++f)
        for (int b = 120; b < 128; ++b)
            frames[(size_t) (f * 128 + b)] = feature (rng);
    const auto after = run ({ &frames, &level, &h1, &h2 });

    // Compared exactly, without a tolerance: cropped values never enter the arithmetic, so even a
    // last-bit change would count as influence.
    EXPECT_EQ (before, after);
}

// With the texts committed, a processor builds both embedded networks and hands them to its engines.
TEST (TarnavelEmbeddedNetworks, LoadIntoEveryEngine)
{
    for (const auto& c : networkCases())
        if (! fs::exists (textPath (c)))
            GTEST_SKIP() << "texts not committed";

    // Construction alone has to load the networks: the checks follow it directly, with no
    // prepareToPlay in between.
    tarnavel::TamskVstAudioProcessor p;
    EXPECT_TRUE (p.getLoadError().isEmpty()) << p.getLoadError();

    for (auto* e : { &p.masterEngine, &p.leftEngine, &p.rightEngine })
    {
        EXPECT_TRUE (e->denoiseModel.hasModel());
        EXPECT_TRUE (e->eqModel.hasModel());
    }
    // One built network per kind, shared by the three engines.
    EXPECT_EQ (p.masterEngine.denoiseModel.getNetwork(), p.leftEngine.denoiseModel.getNetwork());
    EXPECT_EQ (p.masterEngine.eqModel.getNetwork(), p.rightEngine.eqModel.getNetwork());
}
} // namespace
