// Signal path of the processor and its engines: exact latency, streaming resampling,
// non-finite input, reductions that never boost, an allocation-free audio thread.
#include "test_utils.h"

#include "alloc_counter.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace enginetest;
using brisquelpro::ReverbReductionEngine;
using brisquelpro::TamskVstAudioProcessor;

namespace
{
const std::vector<std::vector<int>> blockPatterns = {
    { 1 }, { 64 }, { 441 }, { 480 }, { 512 }, { 1000 }, { 1024 }, { 4096 }, { 8192 },
    { 1, 480, 17, 4096, 64, 1000, 3, 8192, 441, 2 },
};

std::string describe (const std::vector<int>& blocks)
{
    std::string s;
    for (int b : blocks)
        s += std::to_string (b) + " ";
    return s;
}

// Position of the largest magnitude.
int peakIndex (const std::vector<float>& v)
{
    int best = 0;
    for (int i = 1; i < (int) v.size(); ++i)
        if (std::abs (v[(size_t) i]) > std::abs (v[(size_t) best]))
            best = i;
    return best;
}
} // namespace

TEST (EnginePath, DirectRatesGiveTheInputDelayedByTheLatency)
{
    // No network and Reduction 0: the output is the input, delayed by exactly the latency,
    // for every block pattern, in normal and in low-latency mode.
    for (double rate : { 44100.0, 48000.0 })
        for (bool low : { false, true })
            for (const auto& blocks : blockPatterns)
            {
                auto p = makeProcessor (1);
                setParam (*p, "instat_max_red", 0.0f);
                p->lowLatency = low;
                p->prepareToPlay (rate, 512);
                const int latency = p->getLatencySamples();
                ASSERT_EQ (latency, low ? 2048 : 6144);

                const int n = latency + 20000;
                const auto in = noise (n, 0.5f, 7);
                const auto out = stream (*p, { in }, blocks)[0];
                EXPECT_LT (maxDelayedError (in, out, latency, 0, n), 1e-5f)
                    << rate << " Hz, low latency " << low << ", blocks " << describe (blocks);
            }
}

TEST (EnginePath, ResampledRatesReportTheirTrueDelay)
{
    for (double rate : { 22050.0, 32000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
        for (bool low : { false, true })
            for (const auto& blocks : { std::vector<int> { 64 }, std::vector<int> { 1000 }, blockPatterns.back() })
            {
                auto p = makeProcessor (1);
                setParam (*p, "instat_max_red", 0.0f);
                p->lowLatency = low;
                p->prepareToPlay (rate, 512);
                const int latency = p->getLatencySamples();
                EXPECT_EQ (latency, ReverbReductionEngine::computeLatencySamples (rate, low ? 0 : 4));

                // The frame path's delay at the engine rate, plus the few samples the
                // band-limited conversion adds (the engine runs at 44.1 kHz for 88.2 kHz).
                const double rule = (low ? 2048.0 : 6144.0) * rate / ReverbReductionEngine::engineRateFor (rate);
                EXPECT_NEAR (latency, rule, 0.01 * rule + 64.0) << rate;

                // An impulse comes back centred on the latency, wherever it falls.
                for (int at : { 311, 312 })
                {
                    std::vector<float> in ((size_t) (latency + 4000), 0.0f);
                    in[(size_t) at] = 1.0f;
                    const auto out = stream (*p, { in }, blocks)[0];
                    EXPECT_EQ (peakIndex (out), at + latency) << rate << " Hz, low " << low << ", blocks " << describe (blocks);
                    p->prepareToPlay (rate, 512);
                }

                // Band-limited material comes back unchanged, delayed.
                const int n = latency + 30000;
                const auto in = sine (n, 997.0, rate, 0.5f);
                const auto out = stream (*p, { in }, blocks)[0];
                EXPECT_LT (maxDelayedError (in, out, latency, latency + 4096, n), 2e-4f) << rate << " Hz";
            }
}

TEST (EnginePath, NoDriftOverALongRun)
{
    // A minute of a tone in odd block sizes: the output stays aligned with the input delayed by the
    // latency to the last sample (no dropped or repeated samples, no slow drift).
    for (double rate : { 32000.0, 96000.0, 176400.0 })
    {
        auto p = makeProcessor (1);
        setParam (*p, "instat_max_red", 0.0f);
        p->prepareToPlay (rate, 512);
        const int latency = p->getLatencySamples();
        const int n = (int) (rate * 60.0);
        const auto in = sine (n, 441.0, rate, 0.5f);
        const auto out = stream (*p, { in }, { 441, 512, 13, 4096 })[0];
        EXPECT_LT (maxDelayedError (in, out, latency, n - (int) rate, n), 2e-4f) << rate;
    }
}

TEST (EnginePath, StereoChannelsKeepTheirOwnSignal)
{
    auto p = makeProcessor (2);
    setParam (*p, "instat_max_red", 0.0f);
    p->prepareToPlay (48000.0, 512);
    const int latency = p->getLatencySamples();
    const int n = latency + 10000;
    const auto l = noise (n, 0.5f, 1), r = sine (n, 300.0, 48000.0, 0.3f);
    const auto out = stream (*p, { l, r }, { 480 });
    EXPECT_LT (maxDelayedError (l, out[0], latency, 0, n), 1e-5f);
    EXPECT_LT (maxDelayedError (r, out[1], latency, 0, n), 1e-5f);
}

TEST (EnginePath, NonFiniteInputRecoversAfterItsFrames)
{
    for (double rate : { 48000.0, 96000.0 })
    {
        auto p = makeProcessor (2);
        if (! reverbFixtureText().empty())
            ASSERT_TRUE (p->loadModelFromText (reverbFixtureText()));
        setParam (*p, "instat_max_red", 0.0f);
        p->prepareToPlay (rate, 512);
        const int latency = p->getLatencySamples();

        const int n = latency + 40000;
        // Material the rate conversion passes unchanged: below 10 kHz.
        auto in = sine (n, 523.0, rate, 0.3f);
        const auto s2 = sine (n, 7919.0, rate, 0.2f);
        for (int i = 0; i < n; ++i)
            in[(size_t) i] += s2[(size_t) i];
        auto r = in;
        const int bad = 9000;
        in[(size_t) bad] = std::numeric_limits<float>::quiet_NaN();
        r[(size_t) bad + 5] = std::numeric_limits<float>::infinity();
        const auto out = stream (*p, { in, r }, { 256 });

        for (const auto& ch : out)
            for (float v : ch)
                ASSERT_TRUE (std::isfinite (v)) << rate;

        in[(size_t) bad] = 0.0f;
        r[(size_t) bad + 5] = 0.0f;
        // Frames are 2048 engine samples; everything after them is the input again.
        const int clean = bad + latency + (int) (4096 * rate / 48000.0) + 400;
        const float tolerance = rate == 48000.0 ? 1e-5f : 2e-4f;
        EXPECT_LT (maxDelayedError (in, out[0], latency, clean, n), tolerance) << rate;
        EXPECT_LT (maxDelayedError (r, out[1], latency, clean, n), tolerance) << rate;
    }
}

TEST (EnginePath, ReductionNeverBoostsAndDifferenceIsTheRemovedPart)
{
    if (reverbFixtureText().empty())
        GTEST_SKIP() << "no reverb network fixture";

    // The cleaned output plus the "Difference" output is the input, delayed: this holds only
    // when no bin is ever raised. Broadband and three-band, with smoothing in time.
    for (bool expert : { false, true })
    {
        std::vector<float> outputs[2];
        const int rate = 48000;
        int latency = 0;
        const int n = 6144 + 48000;
        const auto in = noise (n, 0.3f, 11);

        for (int difference = 0; difference < 2; ++difference)
        {
            auto p = makeProcessor (1);
            ASSERT_TRUE (p->loadModelFromText (reverbFixtureText()));
            setParam (*p, "expert_mode", expert ? 1.0f : 0.0f);
            setParam (*p, "only_reverb", (float) difference);
            setParam (*p, "broadband_release", 80.0f);
            setParam (*p, "mid_attack", 20.0f);
            setParam (*p, "instat_sensitivity_high", 120.0f);
            p->prepareToPlay (rate, 512);
            latency = p->getLatencySamples();
            outputs[difference] = stream (*p, { in }, { 512 })[0];

            if (difference == 0)
            {
                // Each output bin is at most the bin of the frame it came from.
                const auto& e = p->masterEngine;
                float out[1025];
                e.outputHistory.copyFrame (0, out, nullptr);
                const float* src = e.analysisHistory.getMagnitudes (-4);
                for (int k = 0; k < 1025; ++k)
                    ASSERT_LE (out[k], src[k] * 1.000001f + 1e-12f) << k;
            }
        }

        std::vector<float> sum ((size_t) n);
        for (int i = 0; i < n; ++i)
            sum[(size_t) i] = outputs[0][(size_t) i] + outputs[1][(size_t) i];

        EXPECT_LT (maxDelayedError (in, sum, latency, 0, n), 1e-4f) << "expert " << expert;

        // The network really reduced something, so the check above means something.
        double removed = 0.0;
        for (float v : outputs[1])
            removed += (double) v * v;
        EXPECT_GT (removed, 1e-3) << "expert " << expert;
    }
}

TEST (EnginePath, ProcessBlockAllocatesNothing)
{
    // After preparation the audio thread allocates nothing: any block size, mono and stereo,
    // resampled or not, with the network running broadband and in three bands.
    for (double rate : { 48000.0, 96000.0, 22050.0 })
        for (int channels : { 1, 2 })
        {
            auto p = makeProcessor (channels);
            if (! reverbFixtureText().empty())
                ASSERT_TRUE (p->loadModelFromText (reverbFixtureText()));
            p->prepareToPlay (rate, 512);
            const auto in = noise (70000, 0.3f, 5);
            std::vector<std::vector<float>> input ((size_t) channels, in);

            juce::AudioBuffer<float> buffer (channels, 8192);
            juce::MidiBuffer midi;
            p->setBandSolo (false, true, false);
            std::size_t allocations = 0;
            int pos = 0;

            for (int block : { 64, 441, 8192, 1, 1000, 4096, 512, 2048, 8192, 8192 })
            {
                setParam (*p, "expert_mode", block % 2 == 0 ? 1.0f : 0.0f);
                juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, block);
                for (int ch = 0; ch < channels; ++ch)
                    std::copy_n (in.data() + pos, block, view.getWritePointer (ch));

                quenvald::test::AllocationScope scope;
                p->processBlock (view, midi);
                p->processBlockBypassed (view, midi);
                allocations += scope.count();
                pos += block;
            }

            EXPECT_EQ (allocations, 0u) << rate << " Hz, " << channels << " channels";
        }
}

TEST (EnginePath, BandSoloFilters)
{
    // Gains of the soloed band's filters at 48 kHz with the default edges (values of the
    // second-order designs), the precedence low > high > mid, and no effect outside
    // Spectral Focus mode.
    struct Case { bool low, mid, high, expert; double freq; double db; };
    const Case cases[] = {
        { true, false, false, true, 100.0, 0.9 }, { true, false, false, true, 1000.0, -34.7 }, { true, false, false, true, 3000.0, -74.5 },
        { false, false, true, true, 1000.0, -52.6 }, { false, false, true, true, 8000.0, 1.9 },
        { false, true, false, true, 100.0, -53.6 }, { false, true, false, true, 1000.0, 3.5 }, { false, true, false, true, 8000.0, -38.6 },
        { true, true, true, true, 1000.0, -34.7 },  // low wins
        { false, true, true, true, 8000.0, 1.9 },   // high wins over mid
        { true, false, false, false, 3000.0, 0.0 }, // not in Spectral Focus: no solo
    };

    for (const auto& c : cases)
    {
        auto p = makeProcessor (1);
        setParam (*p, "expert_mode", c.expert ? 1.0f : 0.0f);
        for (auto* id : { "instat_max_red", "instat_max_red_low", "instat_max_red_mid", "instat_max_red_high" })
            setParam (*p, id, 0.0f);
        p->setBandSolo (c.low, c.mid, c.high);
        p->prepareToPlay (48000.0, 512);
        const int latency = p->getLatencySamples();
        const int n = latency + 48000;
        const auto in = sine (n, c.freq, 48000.0, 0.25f);
        const auto out = stream (*p, { in }, { 512 })[0];

        double ein = 0.0, eout = 0.0;
        for (int i = n - 24000; i < n; ++i)
        {
            eout += (double) out[(size_t) i] * out[(size_t) i];
            ein += (double) in[(size_t) (i - latency)] * in[(size_t) (i - latency)];
        }
        const double db = 10.0 * std::log10 (std::max (eout, 1e-30) / ein);
        EXPECT_NEAR (db, c.db, 0.3) << "solo " << c.low << c.mid << c.high << " expert " << c.expert << " at " << c.freq << " Hz";
    }
}

TEST (EnginePath, SpectralFocusWithBroadbandSettingsMatchesBroadband)
{
    if (reverbFixtureText().empty())
        GTEST_SKIP() << "no reverb network fixture";

    // With every band set like the broadband controls, the three holders see the same frames
    // and controls, so three-band processing must give the broadband result exactly (the
    // bands may share one evaluation). A band with other settings runs its own network.
    const int n = 6144 + 30000;
    const auto in = noise (n, 0.3f, 21);
    std::vector<float> outputs[3];

    for (int run = 0; run < 3; ++run)
    {
        auto p = makeProcessor (1);
        ASSERT_TRUE (p->loadModelFromText (reverbFixtureText()));
        setParam (*p, "expert_mode", run == 0 ? 0.0f : 1.0f);
        if (run == 2)
            setParam (*p, "instat_sensitivity_mid", 20.0f);
        p->prepareToPlay (48000.0, 512);
        outputs[run] = stream (*p, { in }, { 700 })[0];
    }

    EXPECT_EQ (outputs[0], outputs[1]);
    EXPECT_NE (outputs[0], outputs[2]);
}

TEST (EnginePath, HugeInputWithBandSoloStaysFinite)
{
    // Values at the edge of the float range overflow inside the path; the output stays finite
    // and the soloed band comes back once they have passed.
    auto p = makeProcessor (1);
    setParam (*p, "expert_mode", 1.0f);
    p->setBandSolo (true, false, false);
    p->prepareToPlay (48000.0, 512);
    const int latency = p->getLatencySamples();
    const int n = latency + 60000;
    auto in = sine (n, 150.0, 48000.0, 0.3f);
    for (int i = 5000; i < 5100; ++i)
        in[(size_t) i] = (i % 2 == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::max();

    const auto out = stream (*p, { in }, { 512 })[0];
    double tail = 0.0;
    for (int i = 0; i < n; ++i)
    {
        ASSERT_TRUE (std::isfinite (out[(size_t) i])) << i;
        if (i >= n - 4800)
            tail = std::max (tail, (double) std::abs (out[(size_t) i]));
    }
    EXPECT_GT (tail, 0.1); // the 150 Hz tone passes the low band again
}

TEST (EnginePath, EngineBypassFadesTheReductionOutAtTheReleaseRate)
{
    if (reverbFixtureText().empty())
        GTEST_SKIP() << "no reverb network fixture";

    // Once the bypass is on the networks stop: every target is 0 and the estimate falls at the
    // release rate (150 ms: 0.8674 per hop at 48 kHz; the cepstral smoothing scales an estimate
    // linearly), and the output is still the input lowered by what is left of it, without make-up.
    auto p = makeProcessor (1);
    ASSERT_TRUE (p->loadModelFromText (reverbFixtureText()));
    setParam (*p, "broadband_release", 150.0f);
    setParam (*p, "makeup_gain", 10.0f);
    p->prepareToPlay (48000, 1024);
    const int latency = p->getLatencySamples();
    const int warm = 48 * 1024, hops = 6;
    const auto in = noise (warm + hops * 1024, 0.3f, 5);
    auto part = [&in] (int from, int n) { return std::vector<float> (in.begin() + from, in.begin() + from + n); };
    stream (*p, { part (0, warm) }, { 1024 });

    auto mean = [&p]
    {
        double sum = 0.0;
        for (float e : p->masterEngine.estimate)
            sum += e;
        return sum / (double) p->masterEngine.estimate.size();
    };

    double previous = mean();
    ASSERT_GT (previous, 0.05) << "the network must reduce something for this test to mean anything";

    setParam (*p, "bypass", 1.0f);
    std::vector<float> out;
    for (int hop = 0; hop < hops; ++hop)
    {
        const auto o = stream (*p, { part (warm + hop * 1024, 1024) }, { 1024 })[0];
        out.insert (out.end(), o.begin(), o.end());
        const double m = mean();
        EXPECT_NEAR (m / previous, 0.8674, 0.02) << "hop " << hop;
        previous = m;
    }

    // The bypassed output is below the dry input it came from (not the dry frame, not boosted).
    double dry = 0.0, wet = 0.0;
    for (int i = 1024; i < hops * 1024; ++i)
    {
        const double x = in[(size_t) (warm + i - latency)];
        dry += x * x;
        wet += (double) out[(size_t) i] * out[(size_t) i];
    }
    EXPECT_LT (wet, 0.98 * dry);
    EXPECT_GT (wet, 0.2 * dry);
}

TEST (EnginePath, HoldersThatSitOutKeepTheirRecurrentStates)
{
    if (reverbFixtureText().empty())
        GTEST_SKIP() << "no reverb network fixture";

    // Reduction 0 skips the network; when it comes back the holder continues from the states of
    // its last call instead of starting from zero.
    auto p = makeProcessor (1);
    ASSERT_TRUE (p->loadModelFromText (reverbFixtureText()));
    p->prepareToPlay (48000, 1024);
    const auto in = noise (48000, 0.3f, 9);
    stream (*p, { in }, { 1024 });

    auto& holder = *p->masterEngine.modelLow;
    const auto gru1 = holder.gru1State;
    const auto gru2 = holder.gru2State;
    float energy = 0.0f;
    for (float v : gru1)
        energy += v * v;
    ASSERT_GT (energy, 0.0f);

    setParam (*p, "instat_max_red", 0.0f);
    stream (*p, { std::vector<float> (in.begin(), in.begin() + 4096) }, { 1024 });
    EXPECT_EQ (holder.gru1State, gru1);
    EXPECT_EQ (holder.gru2State, gru2);

    // The mode switch leaves the band holders alone in the same way.
    setParam (*p, "instat_max_red", 100.0f);
    setParam (*p, "expert_mode", 1.0f);
    setParam (*p, "instat_sensitivity_mid", 30.0f);
    stream (*p, { std::vector<float> (in.begin(), in.begin() + 4096) }, { 1024 });
    const auto midState = p->masterEngine.modelMid->gru1State;
    setParam (*p, "expert_mode", 0.0f);
    stream (*p, { std::vector<float> (in.begin(), in.begin() + 4096) }, { 1024 });
    EXPECT_EQ (p->masterEngine.modelMid->gru1State, midState);
}
