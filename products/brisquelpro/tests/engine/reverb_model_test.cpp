// Network holder: silence rule, feature lags, loading and swapping networks.
#include "test_utils.h"

#include "brisquelpro/ReverbModel.h"
#include "quenvald/BandFeatures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using brisquelpro::ReverbModel;

namespace
{
std::vector<float> frameWithLevel (float level)
{
    return std::vector<float> (1025, level);
}

// A frame whose 128 features are distinct and identify `tag`.
std::vector<float> taggedFrame (int tag)
{
    // Only the lowest 394 bins get a level, the same ones the network path writes. The rest stay
    // at zero.
    std::vector<float> mags (1025, 0.0f);
    // The log of each bin is -1 - 0.05 * tag - 0.001 * k, for example -1.15 for tag 3 at bin 0.
    // Tags repeat after 100, and the lowest log, about -6.34, stays well above the -13 floor.
    for (int k = 0; k < 394; ++k)
        mags[(size_t) k] = std::exp (-1.0f - 0.05f * (float) (tag % 100) - 0.001f * (float) k);
    return mags;
}

bool fixtureAvailable() { return ! enginetest::reverbFixtureText().empty(); }
} // namespace

// The silent frame counter works without a network too. A new holder starts at 10, so one silent
// frame makes 11, and any sound sets it back to 0.
TEST (ReverbModel, SilenceRuleWithoutNetwork)
{
    ReverbModel holder;
    std::vector<float> targets (1025, 7.0f);

    EXPECT_FALSE (holder.predict (frameWithLevel (0.0f).data(), targets, 0.75f, 1.0f));
    EXPECT_EQ (holder.silentFrameCount, 11);

    // Sound with no network: the count restarts, nothing is written.
    EXPECT_FALSE (holder.predict (frameWithLevel (0.1f).data(), targets, 0.75f, 1.0f));
    EXPECT_EQ (holder.silentFrameCount, 0);
    for (float t : targets)
        ASSERT_EQ (t, 7.0f);
}

// The input has five rows of 128 features, oldest first, taken 8, 6, 4, 2 and 0 frames back. No
// network is needed, since predict still records features and builds the input.
TEST (ReverbModel, FrameInputIsLags8642And0)
{
    ReverbModel holder;
    std::vector<float> targets (1025, 0.0f);

    holder.predict (taggedFrame (1).data(), targets, 0.75f, 1.0f);
    // First sound frame after a reset: four floor rows, then the frame.
    for (int i = 0; i < 4 * 128; ++i)
        ASSERT_EQ (holder.getLastFrameInput()[i], -13.0f);

    for (int n = 2; n <= 20; ++n)
        holder.predict (taggedFrame (n).data(), targets, 0.75f, 1.0f);

    std::vector<float> features (128);
    // After frame 20 the rows must hold frames 20 - 8 = 12, 14, 16, 18 and 20.
    const int expectedTags[] = { 12, 14, 16, 18, 20 };
    for (int row = 0; row < 5; ++row)
    {
        quenvald::computeBandFeatures (taggedFrame (expectedTags[row]), features);
        for (int b = 0; b < 128; ++b)
            ASSERT_EQ (holder.getLastFrameInput()[row * 128 + b], features[(size_t) b]) << "row " << row << " band " << b;
    }
}

TEST (ReverbModel, NetworkPathSilenceAndStates)
{
    if (! fixtureAvailable())
        GTEST_SKIP() << "no reverb network fixture";

    ReverbModel holder;
    holder.loadFromText (enginetest::reverbFixtureText());
    ASSERT_TRUE (holder.hasModel());
    // A network loaded from text is none of the numbered variants, which the holder reports as -1.
    EXPECT_EQ (holder.getInstalledVariant(), -1);

    // A marker value: bins from 394 up must still hold it after a successful prediction, because
    // predict writes only the bins below.
    std::vector<float> targets (1025, -5.0f);
    ASSERT_TRUE (holder.predict (taggedFrame (3).data(), targets, 0.75f, 1.0f));
    for (int k = 394; k < 1025; ++k)
        ASSERT_EQ (targets[(size_t) k], -5.0f) << "bin " << k << " is not the holder's";
    for (int k = 0; k < 394; ++k)
        ASSERT_TRUE (std::isfinite (targets[(size_t) k]));

    // After sound, nine silent frames are still evaluated; the tenth resets the holder.
    for (int i = 1; i <= 9; ++i)
        EXPECT_TRUE (holder.predict (frameWithLevel (0.0f).data(), targets, 0.75f, 1.0f)) << i;

    // The nine evaluations above changed the lower bins. Refilling all of them lets the next check
    // show that the tenth silent frame writes nothing.
    std::fill (targets.begin(), targets.end(), 3.0f);
    EXPECT_FALSE (holder.predict (frameWithLevel (0.0f).data(), targets, 0.75f, 1.0f));
    for (float t : targets)
        ASSERT_EQ (t, 3.0f);
    for (float s : holder.gru1State)
        ASSERT_EQ (s, 0.0f);
    for (float s : holder.gru2State)
        ASSERT_EQ (s, 0.0f);
    // Covers lags 0 to -8, the whole span the input reads, so nothing heard before the silence can
    // reach the next prediction. Band 64 stands in for the row.
    for (int lag = 0; lag > -9; --lag)
        ASSERT_EQ (holder.featureHistory.getMagnitudes (lag)[64], -13.0f);
}

// Two holders share one network, but each has its own recurrent states. If NaN and infinity are
// taken as zero, the second must match the first, whose states are still at their initial zeros.
TEST (ReverbModel, NonFiniteStateEntersAsZero)
{
    if (! fixtureAvailable())
        GTEST_SKIP() << "no reverb network fixture";

    auto net = ReverbModel::buildNetworkFromText (enginetest::reverbFixtureText());
    ReverbModel a, b;
    a.install (net);
    b.install (net);

    b.gru1State[5] = std::numeric_limits<float>::quiet_NaN();
    b.gru2State[100] = std::numeric_limits<float>::infinity();

    std::vector<float> ta (1025, 0.0f), tb (1025, 0.0f);
    a.predict (taggedFrame (7).data(), ta, 0.5f, 0.8f);
    b.predict (taggedFrame (7).data(), tb, 0.5f, 0.8f);

    // Exact equality, since both holders then do the same arithmetic on the same numbers.
    for (int k = 0; k < 394; ++k)
        ASSERT_EQ (ta[(size_t) k], tb[(size_t) k]);
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ (a.gru1State[(size_t) i], b.gru1State[(size_t) i]);
}

TEST (ReverbModel, WhileLoadingNothingChanges)
{
    ReverbModel holder;
    std::vector<float> targets (1025, 1.5f);
    holder.gru1State[0] = 0.25f;
    const int writeIndex = holder.featureHistory.getWriteIndex();

    // With this flag set predict must return before it touches anything. The frame has sound in
    // it, so otherwise the count of 10 would drop to 0 and the history would move on.
    holder.isLoading = true;
    EXPECT_FALSE (holder.predict (taggedFrame (1).data(), targets, 0.75f, 1.0f));
    EXPECT_EQ (holder.silentFrameCount, 10);
    EXPECT_EQ (holder.featureHistory.getWriteIndex(), writeIndex);
    EXPECT_EQ (holder.gru1State[0], 0.25f);
    for (float t : targets)
        ASSERT_EQ (t, 1.5f);
}

TEST (ReverbModel, FailedLoadsKeepThePreviousNetwork)
{
    ReverbModel holder;

    // A variant that is not built into this program reports it and leaves the holder empty.
    for (int v = 0; v <= 4; ++v)
        if (! ReverbModel::isVariantAvailable (v))
            EXPECT_THROW (holder.loadVariant (v), std::exception) << v;

    if (! fixtureAvailable())
        GTEST_SKIP() << "no reverb network fixture";

    holder.loadFromText (enginetest::reverbFixtureText());
    const auto* before = holder.getNetwork();
    ASSERT_NE (before, nullptr);

    const auto& good = enginetest::reverbFixtureText();
    // Empty text, broken syntax, a good model cut in half or short of its last two characters, and
    // valid JSON whose architecture is a number.
    const std::string bad[] = {
        "",
        "{",
        "not a model",
        good.substr (0, good.size() / 2),
        good.substr (0, good.size() - 2),
        "{\"architecture\": 5}",
    };

    for (const auto& text : bad)
    {
        EXPECT_THROW (holder.loadFromText (text), std::exception);
        EXPECT_EQ (holder.getNetwork(), before);
        // The flag has to be cleared even when loading throws. If it stayed set, predict would
        // refuse each later frame, as WhileLoadingNothingChanges shows.
        EXPECT_FALSE (holder.isLoading.load());
    }

    // A network of another architecture is refused as well.
    std::ifstream in (std::string (QV_NN_FIXTURES_DIR) + "/layer_dense_relu.json");
    std::stringstream other;
    other << in.rdbuf();
    // If the file cannot be opened the text is empty, which the list above already covers, so the
    // check is skipped.
    if (! other.str().empty())
        EXPECT_THROW (holder.loadFromText (other.str()), std::exception);
    EXPECT_EQ (holder.getNetwork(), before);
}

TEST (ReverbModel, SwapsWhilePredicting)
{
    if (! fixtureAvailable())
        GTEST_SKIP() << "no reverb network fixture";

    // The audio side predicts without pause while networks are swapped in; each swap releases
    // the previous network only after the prediction that may use it. Meaningful under ASan/TSan.
    ReverbModel holder;
    // Installed before the thread starts, so predictions can succeed from the first frame on.
    holder.install (ReverbModel::buildNetworkFromText (enginetest::reverbFixtureText()));
    std::atomic<bool> stop { false };
    std::atomic<int> evaluations { 0 };

    std::thread audio ([&] {
        std::vector<float> targets (1025, 0.0f);
        int n = 0;
        while (! stop.load())
            if (holder.predict (taggedFrame (n++).data(), targets, 0.75f, 1.0f))
                ++evaluations;
    });

    for (int i = 0; i < 4; ++i)
        holder.install (ReverbModel::buildNetworkFromText (enginetest::reverbFixtureText()));
    // Taking the network away is a swap like the others: predict just returns false until the next
    // install, which also makes the final hasModel check hold.
    holder.install (nullptr);
    holder.install (ReverbModel::buildNetworkFromText (enginetest::reverbFixtureText()));

    stop = true;
    // Joined before the count is read and before the holder goes out of scope, since the thread
    // uses both by reference.
    audio.join();
    EXPECT_GT (evaluations.load(), 0);
    EXPECT_TRUE (holder.hasModel());
}
