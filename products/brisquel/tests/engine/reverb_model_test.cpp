// Brisquel's room holders: the builder's names, a holder without a network, the smoothing
// across frequency on top of the shared holder.
#include "test_utils.h"

#include "quenvald/BandFeatures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

using namespace brisqueltest;
using brisquel::ReverbModel;

namespace
{
std::vector<float> loudFrame (unsigned seed)
{
    auto v = noise (brisquel::ReverbReductionEngine::numBins, 0.05f, seed);
    for (auto& x : v)
        x = std::abs (x) + 1.0e-3f;
    return v;
}
} // namespace

TEST (BrisquelRoomBuilder, OnlyTheThreeExactNamesGetANetwork)
{
    for (const char* name : { "", "Small", "MEDIUM", "large ", "huge" })
    {
        std::string error;
        auto holder = brisquel::createReverbModel (name, &error);
        ASSERT_NE (holder, nullptr) << name;
        EXPECT_FALSE (holder->hasModel()) << name;
        EXPECT_TRUE (error.empty()) << name;
        EXPECT_EQ (holder->silentFrameLimit, 10);
        EXPECT_EQ (holder->silentFrameCount, 10);
        EXPECT_TRUE (std::all_of (holder->gru1State.begin(), holder->gru1State.end(), [] (float v) { return v == 0.0f; }));
        EXPECT_TRUE (std::all_of (holder->gru2State.begin(), holder->gru2State.end(), [] (float v) { return v == 0.0f; }));
    }

    // A room whose text is built in loads it; one that is not says so and runs without.
    for (const char* name : { "small", "medium", "large" })
    {
        std::string error;
        auto holder = brisquel::createReverbModel (name, &error);
        ASSERT_NE (holder, nullptr);
        EXPECT_EQ (holder->hasModel(), brisquel::isRoomNetworkEmbedded (name)) << name << ": " << error;
        EXPECT_EQ (error.empty(), holder->hasModel()) << name;
    }
}

TEST (BrisquelRoomBuilder, AModelTextThatDoesNotLoadLeavesTheHolderWithoutANetwork)
{
    for (const std::string text : { std::string(), std::string ("{"), std::string ("{\"architecture\": 3}"),
                                    reverbFixtureText().substr (0, reverbFixtureText().size() / 2) })
    {
        std::string error;
        auto holder = brisquel::createReverbModelFromText (text, &error);
        ASSERT_NE (holder, nullptr);
        EXPECT_FALSE (holder->hasModel());
        EXPECT_FALSE (error.empty());
    }

    std::string error;
    EXPECT_TRUE (brisquel::createReverbModelFromText (reverbFixtureText(), &error)->hasModel()) << error;
}

TEST (BrisquelRoomHolder, WithoutANetworkItNeverPredicts)
{
    ReverbModel holder;
    std::vector<float> target (394, 7.0f);
    const int writeIndex = holder.featureHistory.getWriteIndex();

    for (unsigned i = 0; i < 12; ++i)
        EXPECT_FALSE (holder.predict (loudFrame (i).data(), target, 0.5f, 1.0f));

    EXPECT_TRUE (std::all_of (target.begin(), target.end(), [] (float v) { return v == 7.0f; }));
    EXPECT_EQ (holder.featureHistory.getWriteIndex(), writeIndex);
    EXPECT_EQ (holder.silentFrameCount, 10);
}

TEST (BrisquelRoomHolder, SmoothingCoefficientFollowsSensitivity)
{
    const std::pair<float, float> table[] = { { 0.0f, 1.0f }, { 0.25f, 1.0f }, { 0.5f, 0.75f }, { 0.65f, 0.6f },
                                              { 1.0f, 0.6f }, { NAN, 1.0f }, { -3.0f, 1.0f } };
    for (auto [s, a] : table)
        EXPECT_NEAR (ReverbModel::smoothingCoefficient (s), a, 1e-6f) << s;
}

TEST (BrisquelRoomHolder, SmoothingRunsOverBins0To392AndKeepsBin393)
{
    // A step and a spike: the smoothed target is spread both ways but bin 393 keeps its value,
    // a constant stays constant, and a = 1 changes nothing.
    std::array<float, 394> step {}, spike {}, flat {};
    for (int i = 0; i < 394; ++i)
        step[(size_t) i] = i >= 200 ? 4.0f : 0.0f;
    spike[392] = 0.0f;
    spike[393] = 9.0f;
    spike[100] = 6.0f;
    flat.fill (2.5f);

    auto s = step;
    ReverbModel::smoothAcrossFrequency (s.data(), 0.6f);
    EXPECT_EQ (s[393], 4.0f);
    EXPECT_GT (s[199], 0.5f);          // spread down by the backward pass
    EXPECT_LT (s[200], 4.0f);          // and up by the forward pass
    for (int i = 1; i < 393; ++i)
        EXPECT_GE (s[(size_t) i], s[(size_t) (i - 1)] - 1e-6f) << i;

    auto p = spike;
    ReverbModel::smoothAcrossFrequency (p.data(), 0.6f);
    EXPECT_EQ (p[393], 9.0f);
    EXPECT_NEAR (p[392], 0.0f, 1e-6f); // bin 393 does not feed the passes
    EXPECT_GT (p[99], 0.0f);
    EXPECT_GT (p[101], 0.0f);

    auto f = flat;
    ReverbModel::smoothAcrossFrequency (f.data(), 0.6f);
    for (float v : f)
        EXPECT_NEAR (v, 2.5f, 1e-5f);

    auto same = step;
    ReverbModel::smoothAcrossFrequency (same.data(), 1.0f);
    EXPECT_EQ (same, step);
}

TEST (BrisquelRoomHolder, PredictionIsTheSharedHoldersTargetSmoothedBySensitivity)
{
    // The same network and inputs through the shared holder, then smoothed by hand, give the
    // same target; at low sensitivity the target is the network's bands spread unchanged.
    for (float sensitivity : { 0.2f, 0.5f, 1.0f })
    {
        auto brisquelHolder = brisquel::createReverbModelFromText (reverbFixtureText());
        quenvald::ReverbNetworkHolder plain (ReverbModel::holderOptions());
        plain.loadFromText (reverbFixtureText());

        std::vector<float> a (394, 0.0f), b (394, 0.0f);
        for (unsigned hop = 0; hop < 6; ++hop)
        {
            const auto frame = loudFrame (hop + 10);
            ASSERT_TRUE (brisquelHolder->predict (frame.data(), a, sensitivity, 0.8f));
            ASSERT_TRUE (plain.predict (frame.data(), b, sensitivity, 0.8f));
        }

        if (sensitivity <= 0.25f)
        {
            EXPECT_EQ (a, b);
            EXPECT_EQ (a[30], a[31]);  // band 30 spans bins 30, 31
            EXPECT_EQ (a[330], a[337]); // band 120 spans bins 330..337
        }
        else
        {
            ReverbModel::smoothAcrossFrequency (b.data(), ReverbModel::smoothingCoefficient (sensitivity));
            for (int k = 0; k < 394; ++k)
                EXPECT_FLOAT_EQ (a[(size_t) k], b[(size_t) k]) << k;
            EXPECT_NE (a[30], a[31]);
        }
    }
}

TEST (BrisquelRoomHolder, OlderFramesAreZerosUntilNineFramesHaveBeenPushed)
{
    // Brisquel's holder starts from frames of zeros, and reaching the silence limit zeroes the
    // recurrent states only: the frames pushed stay. (The shared holder's default, BrisquelPro's,
    // starts from floor frames and refills them at the limit.)
    const float floorValue = quenvald::bandfeatures::featureFloor;
    const std::vector<float> silence (1025, 0.0f);

    struct Case { int silentFirst; bool brisquel; std::array<float, 4> rows; };
    const Case cases[] = {
        { 0, true, { 0.0f, 0.0f, 0.0f, 0.0f } },
        { 2, true, { 0.0f, 0.0f, 0.0f, floorValue } },  // the silent frame of 2 calls ago
        { 6, true, { 0.0f, floorValue, floorValue, floorValue } },
        { 0, false, { floorValue, floorValue, floorValue, floorValue } },
        { 2, false, { floorValue, floorValue, floorValue, floorValue } },
    };

    for (const auto& c : cases)
    {
        std::unique_ptr<quenvald::ReverbNetworkHolder> holder;
        if (c.brisquel)
            holder = brisquel::createReverbModelFromText (reverbFixtureText());
        else
        {
            holder = std::make_unique<quenvald::ReverbNetworkHolder>();
            holder->loadFromText (reverbFixtureText());
        }
        ASSERT_TRUE (holder->hasModel());

        std::vector<float> target (394, 0.0f);
        for (int i = 0; i < c.silentFirst; ++i)
            EXPECT_FALSE (holder->predict (silence.data(), target, 0.5f, 1.0f)); // resting: states zeroed
        EXPECT_EQ (holder->silentFrameCount, 10 + c.silentFirst);

        const auto frame = loudFrame (3);
        ASSERT_TRUE (holder->predict (frame.data(), target, 0.5f, 1.0f));

        std::array<float, 128> current {};
        quenvald::computeBandFeatures (frame.data(), current.data());
        const float* input = holder->getLastFrameInput();
        for (int row = 0; row < 4; ++row)
            for (int band = 0; band < 128; ++band)
                ASSERT_EQ (input[row * 128 + band], c.rows[(size_t) row])
                    << (c.brisquel ? "Brisquel" : "shared default") << ", " << c.silentFirst << " silent first, row " << row;
        for (int band = 0; band < 128; ++band)
            ASSERT_EQ (input[4 * 128 + band], current[(size_t) band]);
    }

    // Nine frames pushed: no zero row is left.
    auto holder = brisquel::createReverbModelFromText (reverbFixtureText());
    std::vector<float> target (394, 0.0f);
    for (unsigned i = 0; i < 9; ++i)
        holder->predict (loudFrame (20 + i).data(), target, 0.5f, 1.0f);
    const float* input = holder->getLastFrameInput();
    EXPECT_TRUE (std::none_of (input, input + 5 * 128, [] (float v) { return v == 0.0f; }));
}
