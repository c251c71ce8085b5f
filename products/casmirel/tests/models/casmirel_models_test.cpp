// Casmirel's committed network texts: each builds through the holder's own build, has the inputs
// and outputs the holder relies on, and reproduces the trainer's recorded 50-step sequence with
// the model library carrying its own recurrent states; a processor loads the embedded copies
// (the analysis network when it is created, the dynamic-mode network when it is prepared) and
// both then run.
#include "alloc_counter.h"
#include "text_file.h"

#include "casmirel/EqEstimator.h"
#include "casmirel/PluginProcessor.h"

#include <fdeep/fdeep.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;
using casmirel::EqEstimator;

namespace
{
// Each name serves as the stem of the network text and of its reference sequence, and also as the
// test name's suffix, so it may hold only characters that GoogleTest accepts there.
const std::vector<std::string> networkNames { "analysis", "dynamic" };

fs::path textPath (const std::string& name) { return fs::path (QV_SOURCE_DIR) / "models/casmirel" / (name + ".json"); }

// The looser of two limits decides: absolute up to a magnitude of 1, relative above it. For want =
// 0.01 the allowed error is 1e-4, for want = 50 it is 5e-3. A NaN fails both comparisons and so
// never counts as close.
bool close (float got, float want)
{
    const double d = std::abs (double (got) - double (want));
    return d <= 1e-4 || d <= 1e-4 * std::abs (double (want));
}

class CasmirelNetworkText : public ::testing::TestWithParam<std::string>
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, which is why the bodies
    // dereference network without checking it.
    void SetUp() override
    {
        ASSERT_TRUE (fs::exists (textPath (GetParam()))) << "missing committed text " << textPath (GetParam());
        text = quenvald::test::readTextFile (textPath (GetParam()));
        network = EqEstimator::buildNetwork (text);
        ASSERT_NE (network, nullptr);
    }

    std::string text;
    std::shared_ptr<const fdeep::model> network;
};

TEST_P (CasmirelNetworkText, BuildsWithTheShapesTheHolderUsesInTheShippedForm)
{
    const auto& m = *network;
    EXPECT_EQ (m.name(), "functional_3");
    ASSERT_EQ (m.get_input_shapes().size(), 3u);
    ASSERT_EQ (m.get_output_shapes().size(), 3u);
    // Entries 1 and 2 are equal in both lists because those outputs are fed back as the next
    // step's inputs.
    const std::size_t ins[] = { 256, 192, 96 }, outs[] = { 64, 192, 96 };

    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (m.input_size (i), ins[i]) << "input " << i;
        EXPECT_EQ (m.output_size (i), outs[i]) << "output " << i;
    }

    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ (text.rfind ("{\"architecture\":", 0), 0u);
    EXPECT_EQ (text.find ("\"tests\""), std::string::npos) << "the shipped text carries no test cases";
    EXPECT_EQ (text.find_first_of (" \n\t"), std::string::npos) << "compact form";
    EXPECT_EQ (m.hash().size(), 64u);
    EXPECT_EQ (m.hash().find_first_not_of ("0123456789abcdef"), std::string::npos);
}

TEST_P (CasmirelNetworkText, ReproducesTheRecordedSequenceCarryingItsOwnStates)
{
    const auto refPath = fs::path (QV_CASMIREL_REFERENCE_DIR) / (GetParam() + ".sequence.json");
    ASSERT_TRUE (fs::exists (refPath)) << "every committed text needs its reference sequence: " << refPath;
    const auto seq = nlohmann::json::parse (quenvald::test::readTextFile (refPath));
    const auto steps = seq.at ("steps").get<std::size_t>();
    ASSERT_GE (steps, 50u);
    ASSERT_EQ (seq.at ("state_inputs").get<std::vector<int>>(), (std::vector<int> { 1, 2 }));
    ASSERT_EQ (seq.at ("state_outputs").get<std::vector<int>>(), (std::vector<int> { 1, 2 }));

    // Created once, outside the counted scope below, so that only the prediction itself has to be
    // free of allocations.
    auto ws = network->make_workspace();
    std::vector<float> frames (256), h1 (192, 0.0f), h2 (96, 0.0f), birds (64), o1 (192), o2 (96);
    double worst = 0.0;
    int mismatches = 0;

    // The limit is tested between steps only: a step that passes ten mismatches is still compared
    // to its end, while the inner condition stops the messages after the tenth.
    for (std::size_t t = 0; t < steps && mismatches < 10; ++t)
    {
        frames = seq["inputs"][t][0].get<std::vector<float>>();
        ASSERT_EQ (frames.size(), 256u);

        // Only the first step takes its states from the recording. Later steps run on the
        // network's own outputs, so drift that builds up over the sequence shows as a mismatch.
        if (t == 0)
        {
            h1 = seq["inputs"][0][1].get<std::vector<float>>();
            h2 = seq["inputs"][0][2].get<std::vector<float>>();
        }

        // The pointers are taken anew in each step, since assigning the parsed vector to frames
        // can replace its buffer.
        const float* in[] = { frames.data(), h1.data(), h2.data() };
        float* out[] = { birds.data(), o1.data(), o2.data() };

        {
            // The braces confine the count to the prediction; the JSON conversions further down do
            // allocate.
            quenvald::test::AllocationScope scope;
            network->predict_into (ws, in, out);
            EXPECT_EQ (scope.count(), 0u) << "step " << t;
        }

        const std::vector<float>* got[] = { &birds, &o1, &o2 };

        for (std::size_t o = 0; o < 3; ++o)
        {
            const auto want = seq["outputs"][t][o].get<std::vector<float>>();
            ASSERT_EQ (want.size(), got[o]->size()) << "output " << o;

            for (std::size_t k = 0; k < want.size(); ++k)
            {
                const float v = (*got[o])[k];
                // Must come before the maximum: std::max (worst, NaN) returns worst, so a NaN
                // would leave no trace in the recorded deviation.
                ASSERT_TRUE (std::isfinite (v));
                worst = std::max (worst, std::abs ((double) v - (double) want[k]));

                if (! close (v, want[k]) && ++mismatches <= 10)
                    ADD_FAILURE() << "step " << t << " output " << o << " value " << k << ": expected " << want[k] << ", got " << v;
            }
        }

        // Copied after the comparison, so input and output states stay in separate buffers during
        // a prediction.
        h1 = o1;
        h2 = o2;
    }

    // Puts the largest error in the test report even on a pass, showing how much of the tolerance
    // is used.
    RecordProperty ("max_abs_deviation", std::to_string (worst));
}

INSTANTIATE_TEST_SUITE_P (Committed, CasmirelNetworkText, ::testing::ValuesIn (networkNames),
                          [] (const auto& caseInfo) { return std::string (caseInfo.param); });

// Both texts carry the same architecture: everything before "trainable_params" is identical.
TEST (CasmirelNetworkTexts, ShareTheirArchitectureByteForByte)
{
    const auto a = quenvald::test::readTextFile (textPath ("analysis"));
    const auto d = quenvald::test::readTextFile (textPath ("dynamic"));
    const auto end = a.find ("\"trainable_params\"");
    // Without the key, substr would take the whole text and the comparison would no longer be
    // about the architecture.
    ASSERT_NE (end, std::string::npos);
    EXPECT_EQ (a.substr (0, end), d.substr (0, end));
    // Catches the same text being committed under both names.
    EXPECT_NE (a, d);
}

// A processor builds the analysis network when it is created and the dynamic-mode network when
// it is first prepared; a voice-like frame then gives finite curves from both holders.
TEST (CasmirelEmbeddedNetworks, LoadIntoTheProcessorAndPredict)
{
    ASSERT_TRUE (EqEstimator::isEmbedded ("analysis.json"));
    ASSERT_TRUE (EqEstimator::isEmbedded ("dynamic.json"));

    casmirel::TamskVstAudioProcessor p;
    EXPECT_TRUE (p.analysisEstimator.hasModel());
    ASSERT_NE (p.masterEngine.estimator, nullptr);
    // Pins the loading order: the estimator object exists before prepareToPlay, but its network
    // does not.
    EXPECT_FALSE (p.masterEngine.estimator->hasModel());
    p.prepareToPlay (48000.0, 512);
    EXPECT_TRUE (p.masterEngine.estimator->hasModel());

    std::vector<float> magnitudes (309);
    // A falling envelope with every sixth bin, from bin 3 on, raised fourfold like harmonics: bin
    // 0 gives 0.02, bin 3 about 0.07, bin 20 gives 0.01.
    for (int k = 0; k < 309; ++k)
        magnitudes[(size_t) k] = 0.02f / (1.0f + (float) k / 20.0f) * (k % 6 == 3 ? 4.0f : 1.0f);

    for (auto* e : { &p.analysisEstimator, p.masterEngine.estimator.get() })
    {
        std::vector<float> curve (309, 0.0f);
        bool ran = false;
        // Each pass overwrites ran, so only the fifth call has to report success, and the curve
        // checked below is the one left after it.
        for (int i = 0; i < 5; ++i)
            ran = e->predict (magnitudes.data(), curve.data());

        EXPECT_TRUE (ran);
        float largest = 0.0f;
        for (float v : curve)
        {
            ASSERT_TRUE (std::isfinite (v));
            largest = std::max (largest, std::abs (v));
        }
        // The largest value is taken over magnitudes, so the bound holds for boosts and cuts
        // alike.
        EXPECT_LT (largest, 5.0f) << "a curve within the range the networks were trained for";
    }
}
} // namespace
