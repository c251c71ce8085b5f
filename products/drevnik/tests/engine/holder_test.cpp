// The network holder: what it feeds the network (checked against the trainer's own sequence of
// a network of the built-in architecture), caps per region, sensitivity mapping, silence rest,
// states that carry over skipped hops and a new network, and the interface check.

#include "drevnik_test_signals.h"
#include "quenvald/BandFeatures.h"

#include <gtest/gtest.h>

#include <array>

using namespace drevnik;
using namespace drevnik::test;

namespace
{
// Reads the fixture on the first call and keeps it for the rest of the run, so the reference stays
// valid and later calls cost no file access.
const std::string& noiseText()
{
    static const std::string text = readText (fixturePath ("noise_model_1.json"));
    return text;
}

// Each call parses the same text into a network of its own. builtIn changes the name and the flag
// passed on, not the weights, so differences between the two variants come from the holder's
// handling.
std::shared_ptr<const NoiseNetwork> noiseNetwork (bool builtIn = false)
{
    return buildNoiseNetwork (noiseText(), builtIn ? builtInModelName : juce::String ("test"), builtIn);
}

// Magnitudes whose band features are exactly `features` (each bin of a band at e^feature).
std::array<float, 394> magnitudesFor (const float* features)
{
    std::array<float, 394> m {};
    // Every bin of a band gets the same magnitude, so the band's level does not depend on how its
    // bins are weighed together: feature 0 becomes 1, feature -2 about 0.135. Bins outside the 128
    // bands stay zero.
    for (int b = 0; b < 128; ++b)
        for (int k = quenvald::bandfeatures::bandFirstBin (b); k < quenvald::bandfeatures::bandFirstBin (b) + quenvald::bandfeatures::bandWidth (b); ++k)
            m[(size_t) k] = std::exp (features[b]);
    return m;
}

// Anything but an array gives an empty vector, so callers that index the result rely on the
// fixture holding an array there.
std::vector<float> toFloats (const juce::var& v)
{
    std::vector<float> out;
    if (auto* a = v.getArray())
        for (auto& x : *a)
            out.push_back ((float) (double) x);
    return out;
}

std::array<float, 394> loudFrame (float level = 0.05f)
{
    std::array<float, 394> m;
    m.fill (level);
    return m;
}
} // namespace

TEST (NoiseReductionModel, FeedsTheNetworkAsTheTrainerDid)
{
    const auto seq = juce::JSON::parse (juce::File (fixturePath ("noise_model_1.sequence.json")));
    auto* steps = seq["inputs"].getArray();
    auto* outputs = seq["outputs"].getArray();
    ASSERT_TRUE (steps != nullptr && outputs != nullptr);

    NoiseReductionModel holder;
    holder.install (noiseNetwork());
    // A maximum of 100 is far above the network's outputs here, so the cap does not hide a
    // difference from the recorded values.
    holder.bandMaxReduction = { 100.0f, 100.0f, 100.0f };
    std::array<float, 394> reduction {};

    // The history holds the first two rows of step 0; states as step 0 gives them.
    const auto rows0 = toFloats ((*steps)[0][0]);
    // The result of this call is not used: the history, both states and the silence count are
    // overwritten below before anything is compared.
    holder.predict (magnitudesFor (rows0.data() + 128).data(), reduction.data(), 0.6f);
    // Slot 0 is the older frame and slot 1 the newer, the order in which they stand at the front
    // of the 384 inputs.
    std::copy_n (rows0.begin(), 128, holder.featureHistory[0].begin());
    std::copy_n (rows0.begin() + 128, 128, holder.featureHistory[1].begin());
    const auto h1 = toFloats ((*steps)[0][2]), h2 = toFloats ((*steps)[0][3]);
    std::copy (h1.begin(), h1.end(), holder.gru1State.begin());
    std::copy (h2.begin(), h2.end(), holder.gru2State.begin());
    holder.silentFrames = 0;

    float worst = 0.0f;
    // Only step 0 is seeded. From then on the holder's own history and states run from step to
    // step, so an error in carrying them over shows in later steps.
    for (int t = 0; t < steps->size(); ++t)
    {
        const auto rows = toFloats ((*steps)[t][0]);
        const float sensitivity = toFloats ((*steps)[t][1])[0];
        // A step has three rows of 128 features. Only the newest, from offset 256, is handed in;
        // the holder must supply the other two itself.
        ASSERT_TRUE (holder.predict (magnitudesFor (rows.data() + 256).data(), reduction.data(), sensitivity));

        for (int i = 0; i < 384; ++i)
            ASSERT_NEAR (holder.frameInput[(size_t) i], rows[(size_t) i], 1e-5f) << "step " << t;

        const auto expected = toFloats ((*outputs)[t][0]);
        // Bands 0 to 2 are compared as band 3, because the lowest bins of the result repeat the
        // value at bin 3.
        for (int b = 0; b < 128; ++b)
            worst = std::max (worst, std::abs (reduction[(size_t) quenvald::bandfeatures::bandFirstBin (std::max (b, 3))] - expected[(size_t) std::max (b, 3)]));
        const auto g1 = toFloats ((*outputs)[t][1]);
        for (int i = 0; i < 128; ++i)
            ASSERT_NEAR (holder.gru1State[(size_t) i], g1[(size_t) i], 1e-4f) << "step " << t;
    }
    EXPECT_LT (worst, 1e-4f);
}

TEST (NoiseReductionModel, CapsByRegionAndMapsTheBuiltInSensitivity)
{
    for (bool builtIn : { false, true })
    {
        NoiseReductionModel holder;
        holder.install (noiseNetwork (builtIn));
        EXPECT_EQ (holder.getModelName(), builtIn ? builtInModelName : juce::String ("test"));
        // The first maximum is zero and the others are tiny and unequal, so a bin capped by the
        // wrong region can exceed its limit.
        holder.bandMaxReduction = { 0.0f, 1e-3f, 2e-3f };
        std::array<float, 394> reduction;
        reduction.fill (-1.0f);
        ASSERT_TRUE (holder.predict (loudFrame().data(), reduction.data(), 0.0f));
        // The ends 0 and 1 become 0.35 and 0.85 for the built-in network; another network receives
        // the sensitivity unchanged.
        EXPECT_FLOAT_EQ (holder.sensitivityInput, builtIn ? 0.35f : 0.0f);

        for (int k = 3; k < 394; ++k)
        {
            // Result bins 0 to 45 take the first maximum, 46 to 97 the second and 98 to 393 the
            // third. Bin 97 may reach 0.001, bin 98 0.002.
            const float cap = k < 46 ? 0.0f : k < 98 ? 1e-3f : 2e-3f; // split bins 50 and 100
            EXPECT_LE (reduction[(size_t) k], cap) << k;
        }
        EXPECT_EQ (reduction[0], reduction[3]);
        EXPECT_EQ (reduction[2], reduction[3]);

        holder.predict (loudFrame().data(), reduction.data(), 1.0f);
        EXPECT_FLOAT_EQ (holder.sensitivityInput, builtIn ? 0.85f : 1.0f);
    }
}

TEST (NoiseReductionModel, RestsAfterTenSilentHopsAndOnlyThen)
{
    NoiseReductionModel holder;
    holder.install (noiseNetwork());
    holder.bandMaxReduction = { 10.0f, 10.0f, 10.0f };
    std::array<float, 394> zeros {}, reduction {};

    // Straight after creation, silence never runs the network.
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE (holder.predict (zeros.data(), reduction.data(), 0.5f));

    // One loud frame starts the network. The nine silent hops after it still run, and the tenth
    // returns false with the first state cleared.
    EXPECT_TRUE (holder.predict (loudFrame().data(), reduction.data(), 0.5f));
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE (holder.predict (zeros.data(), reduction.data(), 0.5f)) << i;
    EXPECT_FALSE (holder.predict (zeros.data(), reduction.data(), 0.5f));
    for (float v : holder.gru1State)
        ASSERT_EQ (v, 0.0f);

    // One band above the floor counts as sound.
    auto one = zeros;
    one[200] = 0.5f;
    EXPECT_TRUE (holder.predict (one.data(), reduction.data(), 0.5f));
}

TEST (NoiseReductionModel, StatesAndFeaturesCarryOverSkippedHopsAndANewNetwork)
{
    NoiseReductionModel holder;
    holder.install (noiseNetwork());
    holder.bandMaxReduction = { 10.0f, 10.0f, 10.0f };
    std::array<float, 394> reduction {};
    // The level rises from 0.01 to 0.05, so each hop leaves different features and a mixed-up
    // history row would be noticed.
    for (int hop = 1; hop <= 5; ++hop)
        holder.predict (loudFrame (0.01f * (float) hop).data(), reduction.data(), 0.5f);

    const auto gru1 = holder.gru1State;
    const auto history = holder.featureHistory;
    // With states all zero, a reset could not be told from a carry-over, so the test first makes
    // sure there is something to lose.
    bool anyState = false;
    for (float v : gru1)
        anyState = anyState || v != 0.0f;
    ASSERT_TRUE (anyState);

    // A holder that starts afresh on the same frame.
    NoiseReductionModel fresh;
    fresh.install (noiseNetwork());
    fresh.bandMaxReduction = holder.bandMaxReduction;
    std::array<float, 394> freshResult {};
    fresh.predict (loudFrame (0.2f).data(), freshResult.data(), 0.5f);

    // The engine skipped this holder for a hop (its maximum at 0): nothing is reset, the next
    // evaluation starts from the states and features of the last one.
    holder.predict (loudFrame (0.2f).data(), reduction.data(), 0.5f);
    // The history held hops 4 and 5, so the next input must begin with hop 4. The snapshot is
    // needed because predict moves the rows on.
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ (holder.frameInput[(size_t) i], history[0][(size_t) i]) << i;
    // Same network, frame and sensitivity as the fresh holder: only what was carried over can make
    // the results differ.
    EXPECT_NE (reduction, freshResult);

    // A replacement keeps the states, the history and the silence count as well.
    const auto kept1 = holder.gru1State;
    const auto kept2 = holder.gru2State;
    const auto keptHistory = holder.featureHistory;
    const int keptSilent = holder.silentFrames;
    holder.install (noiseNetwork());
    EXPECT_EQ (holder.gru1State, kept1);
    EXPECT_EQ (holder.gru2State, kept2);
    EXPECT_EQ (holder.featureHistory, keptHistory);
    EXPECT_EQ (holder.silentFrames, keptSilent);
    // Running the new network once shows that it really uses the kept history, not just that the
    // fields survived install.
    holder.predict (loudFrame (0.3f).data(), reduction.data(), 0.5f);
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ (holder.frameInput[(size_t) i], keptHistory[0][(size_t) i]) << i;
}

TEST (NoiseReductionModel, RefusesAnotherInterfaceAndRunsNothingWithoutANetwork)
{
    // Three kinds of bad input must throw: a valid model with other inputs or outputs, JSON cut
    // off in the middle, and empty text.
    EXPECT_THROW (buildNoiseNetwork (readText (fixturePath ("denoise_functional_1_reduced.json")), "x", false), std::exception);
    EXPECT_THROW (buildNoiseNetwork ("{\"architecture\":", "x", false), std::exception);
    EXPECT_THROW (buildNoiseNetwork ("", "x", false), std::exception);

    NoiseReductionModel holder;
    holder.install (std::shared_ptr<const NoiseNetwork> {});
    EXPECT_FALSE (holder.hasNetwork());
    // Without a network the holder still answers with the built-in name, so the name alone does
    // not tell whether one is installed; hasNetwork does.
    EXPECT_EQ (holder.getModelName(), builtInModelName);
    std::array<float, 394> reduction;
    // The 7 is a marker: when predict returns false for want of a network, the caller's buffer
    // keeps its old contents.
    reduction.fill (7.0f);
    EXPECT_FALSE (holder.predict (loudFrame().data(), reduction.data(), 0.5f));
    EXPECT_EQ (reduction[100], 7.0f);
}
