// The network holders: no network, real-architecture networks with random weights, bounds,
// silence, equaliser smoothing and level table; the frame history's record of written slots.

#include "test_utils.h"

#include "tarnavel/DenoiseModel.h"
#include "tarnavel/EqModel.h"

#include "quenvald/BandFeatures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarnavel::test
{
namespace
{
    // Feeds the denoise and equaliser holders one magnitude frame at a time, with no engine around
    // them. spectrum() builds the frame: the same seed gives the same frame again, and the 0.1 *
    // level added to each bin keeps it above 0, so it does not pass for silence. process() returns
    // whether it filled the 394-value output array, and the tests then read that array, the
    // presence value and the holder's public state. The last two tests cover the equaliser's level
    // table and the ring of past frames with hand-worked numbers.
    std::vector<float> spectrum (float level, unsigned seed)
    {
        auto m = noise (SpeechChainEngine::numBins, level, seed);
        for (auto& v : m)
            v = std::abs (v) + 0.1f * level;
        return m;
    }
} // namespace

TEST (TarnavelHolders, WithoutNetworkNothingIsPredictedOrWritten)
{
    DenoiseModel denoise;
    EqModel eq;
    const auto m = spectrum (0.1f, 3);
    std::vector<float> a (394, 0.25f), b (394, 0.5f);
    std::atomic<float> presence { 0.4f };

    // Twenty hops is twice the ten-frame silence limit, so a counter that kept running would not
    // read 10 at the end.
    for (int hop = 0; hop < 20; ++hop)
    {
        EXPECT_FALSE (denoise.process (m.data(), a.data(), 0.7f, presence));
        EXPECT_FALSE (eq.process (m.data(), b.data(), 1));
    }

    // The two arrays and presence started at different non-zero values, so a write of zeros would
    // show as clearly as a real prediction.
    EXPECT_EQ (a, std::vector<float> (394, 0.25f));
    EXPECT_EQ (b, std::vector<float> (394, 0.5f));
    EXPECT_EQ (presence.load(), 0.4f);
    EXPECT_EQ (denoise.featureHistory.getPushCount(), 0u);
    EXPECT_EQ (denoise.silentFrameCount, 10);
}

TEST (TarnavelHolders, NetworksAreCheckedAgainstTheirArchitecture)
{
    // Each file is offered as a kind it was not made for; the last call passes text that is not
    // JSON at all.
    EXPECT_THROW (buildSpeechNetwork (fixtureText ("eq_model_2.json"), SpeechNetwork::Kind::denoise), std::exception);
    EXPECT_THROW (buildSpeechNetwork (fixtureText ("denoise_functional_1_reduced.json"), SpeechNetwork::Kind::equaliser), std::exception);
    EXPECT_THROW (buildSpeechNetwork (fixtureText ("reverb_model_2.json"), SpeechNetwork::Kind::equaliser), std::exception);
    EXPECT_THROW (buildSpeechNetwork ("{ not a model", SpeechNetwork::Kind::denoise), std::exception);

    DenoiseModel denoise;
    // This network was accepted as an equaliser when it was built, so the exception comes from
    // install() itself. The holder stays empty afterwards.
    EXPECT_THROW (denoise.install (eqNetwork()), std::invalid_argument);
    EXPECT_FALSE (denoise.hasModel());
}

TEST (TarnavelHolders, DenoiseAttenuationsAreBoundedAndSilenceSkipsTheNetwork)
{
    DenoiseModel denoise;
    denoise.install (denoiseNetwork());
    std::atomic<float> presence { 0.0f };

    for (float s : { 0.0f, 0.5f, 2.5f })
    {
        denoise.strength = s;
        // -1 lies outside 0..s, so a bin that process() left untouched fails the range check
        // below. At strength 0 the range shrinks to exactly 0.
        std::vector<float> a (394, -1.0f);
        ASSERT_TRUE (denoise.process (spectrum (0.05f, 7).data(), a.data(), 0.7f, presence));
        // The first two bins are expected at exactly the strength, while the others may fall
        // anywhere from 0 up to it.
        EXPECT_EQ (a[0], s);
        EXPECT_EQ (a[1], s);
        for (int k = 2; k < 394; ++k)
            ASSERT_TRUE (a[(size_t) k] >= 0.0f && a[(size_t) k] <= s) << "bin " << k << " strength " << s;
    }

    EXPECT_GE (presence.load(), 0.0f);
    EXPECT_LE (presence.load(), 1.0f);

    // Nine silent frames still run the network, the tenth skips it and clears the states.
    const std::vector<float> silence (1025, 0.0f);
    for (int i = 1; i <= 9; ++i)
    {
        std::vector<float> a (394, 0.0f);
        EXPECT_TRUE (denoise.process (silence.data(), a.data(), 0.7f, presence)) << i;
    }

    std::vector<float> a (394, 0.0f);
    EXPECT_FALSE (denoise.process (silence.data(), a.data(), 0.7f, presence));
    // The skipped frame sets presence to 0, whereas a holder without a network leaves it as it
    // was.
    EXPECT_EQ (presence.load(), 0.0f);
    EXPECT_EQ (a, std::vector<float> (394, 0.0f));
    for (float v : denoise.gru1State)
        ASSERT_EQ (v, 0.0f);

    // A NaN in a stored state is fed as 0 and does not survive the next run.
    denoise.gru1State[3] = std::nanf ("");
    // One frame with signal is enough to bring the network back after the skip.
    EXPECT_TRUE (denoise.process (spectrum (0.05f, 9).data(), a.data(), 0.7f, presence));
    EXPECT_TRUE (std::isfinite (denoise.gru1State[3]));
}

TEST (TarnavelHolders, DenoiseFeedsTheTwoPreviousFrames)
{
    DenoiseModel denoise;
    denoise.install (denoiseNetwork());
    std::atomic<float> presence { 0.0f };
    std::vector<float> a (394);

    denoise.process (spectrum (0.05f, 1).data(), a.data(), 0.7f, presence);
    denoise.process (spectrum (0.05f, 2).data(), a.data(), 0.7f, presence);
    EXPECT_EQ (denoise.featureHistory.getPushCount(), 2u);

    std::vector<float> expected (128);
    // Seed 1 rebuilds the first frame exactly. After two pushes it is the previous frame, at lag
    // -1, so its 128 features must match the stored ones bit for bit.
    quenvald::computeBandFeatures (spectrum (0.05f, 1).data(), expected.data());
    EXPECT_EQ (std::vector<float> (denoise.featureHistory.getFrame (-1), denoise.featureHistory.getFrame (-1) + 128), expected);

    denoise.reset();
    EXPECT_EQ (denoise.featureHistory.getPushCount(), 0u);
    // reset() clears the stored values as well as the count; otherwise the next run would still
    // see old frames.
    EXPECT_EQ (denoise.featureHistory.getFrame (0)[5], 0.0f);
}

TEST (TarnavelHolders, EqualiserIsSmoothedOverEveryBinAndNeutralAtZeroStrength)
{
    EqModel eq;
    eq.install (eqNetwork());

    for (int level : { 0, 1, 2 })
    {
        // Each level starts from the same cleared state and gets the same frame, so nothing
        // smoothed at one level carries into the next.
        eq.reset();
        eq.strength = 1.2f;
        std::vector<float> a (394, 0.0f);
        ASSERT_TRUE (eq.process (spectrum (0.05f, 11).data(), a.data(), level));

        for (int k = 1; k < 394; ++k)
            ASSERT_LE (std::abs (a[(size_t) k] - a[(size_t) k - 1]), EqModel::maxNeighbourStep + 1.0e-5f) << "bin " << k << " level " << level;
        // Both entries for bin 393 in the level table fit 1.2 * x + 0.15. With x at the strength
        // of 1.2 that gives 1.59, the upper limit here.
        for (float v : a)
            ASSERT_TRUE (std::isfinite (v) && v < 1.2f * 1.2f + 0.15f + 1.0e-4f && v > -1.2f);
    }

    // The state from the last level is kept on purpose: at strength 0 the output must still be
    // exactly 0 and replace the 0.3 already in the array.
    eq.strength = 0.0f;
    std::vector<float> a (394, 0.3f);
    ASSERT_TRUE (eq.process (spectrum (0.05f, 12).data(), a.data(), 2));
    EXPECT_EQ (a, std::vector<float> (394, 0.0f));
}

TEST (TarnavelHolders, EqualiserLevelTable)
{
    struct Case { int bin, level; float x, expected; };
    // Neighbouring bins catch the edges of the table: 41 and 42 at level 0, 37 and 38 at level 1,
    // 29 and 30 at level 2. The last entry has a level above 2 and an input of 0, which still
    // gives 0.15.
    const Case cases[] = {
        { 0, 0, 1.0f, 1.0f },   { 41, 0, 1.0f, 1.0f },  { 42, 0, 1.0f, 0.98f }, { 46, 0, 1.0f, 0.95f },
        { 37, 1, 1.0f, 0.8f },  { 38, 1, 1.0f, 0.82f }, { 54, 1, 1.0f, 0.98f }, { 56, 1, 1.0f, 1.0f },
        { 29, 2, 1.0f, 0.5f },  { 30, 2, 1.0f, 0.54f }, { 40, 2, 1.0f, 0.68f }, { 64, 2, 1.0f, 0.92f },
        { 80, 2, 1.0f, 1.1f },  { 84, 2, 1.0f, 1.11f }, { 100, 2, 1.0f, 1.2f }, { 130, 2, 1.0f, 1.3f },
        { 393, 2, 1.0f, 1.35f }, { 393, 7, 0.0f, 0.15f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (EqModel::scaleBandGain (c.x, c.bin, c.level), c.expected, 1.0e-6f) << "bin " << c.bin << " level " << c.level;
}

TEST (TarnavelFrameHistory, LagsSlotsValuesAndWrittenRecord)
{
    quenvald::SpectralFrameHistory h (2, 4);
    const float one[] = { 1, 1, 1, 1 }, two[] = { 0, 2, -1, std::nanf ("") };

    // Lag 0 is the slot before the write index, wrapped round the ring: with index 0 and two slots
    // that is slot 1, even before the first push.
    EXPECT_EQ (h.getSlotForLag (0), 1);
    EXPECT_EQ (h.getSlotForLag (-1), 0);
    h.push (one, one);
    EXPECT_EQ (h.getSlotForLag (0), 0);
    EXPECT_EQ (h.getSlotForLag (-1), 1);
    // Lags beyond the ring's length wrap too, so -2 lands on the same slot as 0.
    EXPECT_EQ (h.getSlotForLag (-2), 0);
    h.push (two, two);
    EXPECT_EQ (h.getWriteIndex(), 0);
    EXPECT_EQ (h.getSlotForLag (0), 1);

    EXPECT_EQ (h.magnitudeAt (0, 1), 2.0f);
    EXPECT_EQ (h.phaseAt (-1, 0), 1.0f);
    EXPECT_EQ (h.magnitudeAt (0, 4), 0.0f);
    EXPECT_EQ (h.logMagnitudeAt (0, 0), -20.0f);   // zero
    EXPECT_EQ (h.logMagnitudeAt (0, 2), -20.0f);   // negative
    EXPECT_EQ (h.logMagnitudeAt (0, 3), -20.0f);   // NaN
    EXPECT_EQ (h.logMagnitudeAt (0, 9), -20.0f);   // out of range
    // The frame before holds ones, and the logarithm of 1 is 0.
    EXPECT_EQ (h.logMagnitudeAt (-1, 0), 0.0f);

    quenvald::SpectralFrameHistory w (5, 1);
    for (int i = 0; i < 3; ++i)
        w.push (one, one);
    ASSERT_EQ (w.getNumWrittenSlots(), 3);
    EXPECT_EQ (w.getWrittenSlot (0), 0);
    EXPECT_EQ (w.getWrittenSlot (2), 2);
    for (int i = 0; i < 4; ++i)
        w.push (one, one);
    ASSERT_EQ (w.getNumWrittenSlots(), 5); // bounded by the ring
    // Seven pushes into five slots: the sixth and seventh overwrote slots 0 and 1. The oldest
    // frame left is therefore in slot 2 and the newest in slot 1, and the record runs from oldest
    // to newest.
    EXPECT_EQ (w.getWrittenSlot (0), 2);
    EXPECT_EQ (w.getWrittenSlot (4), 1);
    w.clear();
    EXPECT_EQ (w.getNumWrittenSlots(), 0);
}
} // namespace tarnavel::test
