// Brisquel's engine: the estimate's dynamics, room selection, followers, the delay of the path.
#include "test_utils.h"

#include <gtest/gtest.h>

#include <array>

using namespace brisqueltest;
using Engine = brisquel::ReverbReductionEngine;

// Each case fills whole spectra with one start and one target, then applies the static step
// repeatedly to the same array, so every hop continues from the last result.
TEST (BrisquelEstimate, MovesAtMostTwoPerHopWithinZeroAndTheCap)
{
    struct Case
    {
        float start, target;
        std::vector<float> expected; // estimate after each hop
    };
    // In the first case six steps of 2 reach 12 and the seventh adds only the 0.21 left below the
    // cap of 12.21. A target that is not finite counts as 0 but stays slew-limited: 4 goes to 2,
    // then 0. Infinity therefore heads down to 0, not up to the cap.
    const Case cases[] = {
        { 0.0f, 20.0f, { 2, 4, 6, 8, 10, 12, 12.21f, 12.21f } },      // rise, capped
        { 12.21f, 0.0f, { 10.21f, 8.21f, 6.21f, 4.21f, 2.21f, 0.21f, 0, 0 } }, // bypass: 0 in 7 hops
        { 5.0f, 4.0f, { 4, 4 } },                                     // within the slew: straight there
        { 3.0f, -6.0f, { 1, 0, 0 } },                                 // a negative target never boosts
        { 0.0f, -1.0f, { 0, 0 } },
        { 4.0f, NAN, { 2, 0 } },                                      // not finite: 0
        { 1.0f, INFINITY, { 0, 0 } },
    };

    for (const auto& c : cases)
    {
        std::vector<float> e ((size_t) Engine::numBins, c.start), t ((size_t) Engine::numBins, c.target);
        for (size_t hop = 0; hop < c.expected.size(); ++hop)
        {
            Engine::moveEstimateToward (e.data(), t.data());
            // Checks both ends of the spectrum and both sides of the border at 393/394, where the
            // network's range ends.
            for (int k : { 0, 393, 394, 1024 })
                ASSERT_NEAR (e[(size_t) k], c.expected[hop], 1e-5f) << "start " << c.start << ", target " << c.target << ", hop " << hop;
        }
    }
}

namespace
{
// The master of a processor with the fixture network in every room, run on decaying bursts
// in blocks of 256; `onHop` sees the master after every hop.
template <typename OnHop>
void runMaster (brisquel::TamskVstAudioProcessor& p, int hops, OnHop&& onHop)
{
    // The hop count is read only after preparing, so the first difference seen in the loop comes
    // from audio. Callers set their parameters before this call.
    p.prepareToPlay (48000.0, 256);
    const auto input = bursts (hops * 1024 + 2048, 48000.0, 3);
    juce::AudioBuffer<float> buffer (1, 256);
    juce::MidiBuffer midi;
    uint64_t lastHop = p.masterEngine.getHopCount();

    for (size_t pos = 0; pos + 256 <= input.size(); pos += 256)
    {
        buffer.copyFrom (0, 0, input.data() + pos, 256);
        p.processBlock (buffer, midi);
        // The callback runs at most once per block, so a block must not span two hops, or the one
        // between them would go unseen. With 5 hops asked for, the input is 7168 samples, or 28
        // blocks.
        if (p.masterEngine.getHopCount() != lastHop)
        {
            lastHop = p.masterEngine.getHopCount();
            onHop (p.masterEngine);
        }
    }
}
} // namespace

TEST (BrisquelEstimate, WithANetworkStaysWithinItsBoundsHopByHop)
{
    auto p = makeProcessor (1);
    setParam (*p, "fennrik_sensitivity", 100.0f);
    // Starts at zeros, so the first hop is held to the slew limit as a move away from an estimate
    // of 0.
    std::vector<float> previous ((size_t) Engine::numBins, 0.0f);
    float largest = 0.0f;

    runMaster (*p, 120, [&] (const Engine& master) {
        for (int k = 0; k < Engine::numBins; ++k)
        {
            const float e = master.estimate[(size_t) k];
            ASSERT_GE (e, 0.0f);
            ASSERT_LE (e, Engine::estimateCap);
            // The slack of 1e-5 covers float rounding in the subtraction. A failed ASSERT leaves
            // only this lambda: later hops still run, and compare against a spectrum that was not
            // updated.
            ASSERT_LE (std::abs (e - previous[(size_t) k]), Engine::slewLimit + 1e-5f);
            largest = std::max (largest, e);
        }
        // Bins above the network's range all take the mean of targets 387, 390 and 393.
        const auto& t = master.getLastTarget();
        const float tail = (t[387] + t[390] + t[393]) / 3.0f;
        for (int k = 394; k < Engine::numBins; ++k)
            ASSERT_FLOAT_EQ (t[(size_t) k], tail);
        previous = master.estimate;
    });

    // An estimate stuck at 0 would meet every bound above, so the run must also produce a
    // reduction somewhere.
    EXPECT_GT (largest, 0.0f) << "the network never asked for a reduction";
}

TEST (BrisquelRooms, RoomTypeSelectsTheHolderAndTheOthersKeepTheirState)
{
    for (int room : { 0, 1, 2 })
    {
        // A new processor for each room keeps frames and states of the previous selection out of
        // the comparison.
        auto p = makeProcessor (1);
        setParam (*p, "room_type", (float) room);
        std::array<int, 3> writeIndex {};
        for (int r = 0; r < 3; ++r)
            writeIndex[(size_t) r] = p->masterEngine.getHolder (r)->featureHistory.getWriteIndex();

        runMaster (*p, 5, [] (const Engine&) {});

        for (int r = 0; r < 3; ++r)
        {
            const auto* holder = p->masterEngine.getHolder (r);
            const bool ran = holder->featureHistory.getWriteIndex() != writeIndex[(size_t) r];
            EXPECT_EQ (ran, r == room) << "room_type " << room << ", holder " << r;
            // The recurrent state of an unselected room must still be all zeros, which shows its
            // network was not stepped.
            if (r != room)
                EXPECT_TRUE (std::all_of (holder->gru1State.begin(), holder->gru1State.end(), [] (float v) { return v == 0.0f; }));
        }
    }

    // The three holders are distinct, in the order small, medium, large; followers hold none.
    auto p = makeProcessor (2);
    EXPECT_NE (p->masterEngine.smallRoomModel.get(), p->masterEngine.mediumRoomModel.get());
    EXPECT_NE (p->masterEngine.mediumRoomModel.get(), p->masterEngine.largeRoomModel.get());
    // Indices on either side of 0 to 2 give null, so callers have to check the pointer.
    EXPECT_EQ (p->masterEngine.getHolder (3), nullptr);
    EXPECT_EQ (p->masterEngine.getHolder (-1), nullptr);
    for (auto* follower : { &p->leftEngine, &p->rightEngine })
    {
        EXPECT_TRUE (follower->isFollower);
        for (int r = 0; r < 3; ++r)
            EXPECT_EQ (follower->getHolder (r), nullptr);
    }
}

TEST (BrisquelFollowers, TakeAll1025BinsOfTheMastersEstimate)
{
    Engine follower;
    follower.loadModels (true);
    std::vector<float> source ((size_t) Engine::numBins);
    // A ramp gives each bin its own value, so a shifted or shortened copy would show. The last bin
    // holds 0.01 * 1024 = 10.24.
    for (int k = 0; k < Engine::numBins; ++k)
        source[(size_t) k] = 0.01f * (float) k;
    follower.copyEstimateFrom (source);
    EXPECT_EQ (follower.estimate, source);
    EXPECT_FLOAT_EQ (follower.estimate[1024], 10.24f);

    // In a stereo stream the followers hold the master's estimate, Nyquist bin included.
    auto p = makeProcessor (2);
    p->prepareToPlay (48000.0, 512);
    const auto x = bursts (48000, 48000.0, 9);
    stream (*p, { x, x }, { 512 });
    // Exact equality is meant here: the followers take over the values and do not compute their
    // own.
    EXPECT_EQ (p->leftEngine.estimate, p->masterEngine.estimate);
    EXPECT_EQ (p->rightEngine.estimate, p->masterEngine.estimate);
    // Without this, three estimates of zeros would pass as equal.
    EXPECT_GT (*std::max_element (p->masterEngine.estimate.begin(), p->masterEngine.estimate.end()), 0.0f);
}

TEST (BrisquelPath, TheEngineRunsAt48kHzForEveryRateBut44k1)
{
    const std::pair<double, double> table[] = { { 22050, 48000 }, { 32000, 48000 }, { 44100, 44100 }, { 48000, 48000 },
                                                { 88200, 48000 }, { 96000, 48000 }, { 192000, 48000 } };
    for (auto [host, engine] : table)
        EXPECT_EQ (Engine::engineRateFor (host), engine) << host;

    // The latency is the same count of samples at both engine rates, so it differs in time: 128 ms
    // at 48 kHz, about 139 ms at 44.1 kHz.
    EXPECT_EQ (Engine::computeLatencySamples (44100.0), 6144);
    EXPECT_EQ (Engine::computeLatencySamples (48000.0), 6144);
}
