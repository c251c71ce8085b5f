// The spectral frame path: engine-rate rules, exact delay with a pass-through hop, the ring of
// spectra, hop timing, display taps, an allocation-free audio thread.
#include "quenvald/SpectralFramePath.h"

#include "alloc_counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using quenvald::SpectralFramePath;
namespace rates = quenvald::engineRates;

namespace
{
std::vector<float> noise (int n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-0.5f, 0.5f);
    std::vector<float> v ((size_t) n);
    for (auto& x : v)
        x = d (rng);
    return v;
}

std::vector<float> sine (int n, double freq, double rate)
{
    std::vector<float> v ((size_t) n);
    for (int i = 0; i < n; ++i)
        v[(size_t) i] = 0.4f * (float) std::sin (2.0 * M_PI * freq * i / rate);
    return v;
}

// Runs `in` through the path in blocks of the given sizes (cycled) with a hop function that
// passes the look-ahead spectrum through unchanged.
std::vector<float> passThrough (SpectralFramePath& path, std::vector<float> x, const std::vector<int>& blocks)
{
    auto hop = [&path]() noexcept { return path.getLookAheadSpectrum(); };
    size_t b = 0;
    for (int pos = 0; pos < (int) x.size();)
    {
        const int n = std::min (blocks[b++ % blocks.size()], (int) x.size() - pos);
        path.process (x.data() + pos, n, hop);
        pos += n;
    }
    return x;
}

float maxDelayedError (const std::vector<float>& in, const std::vector<float>& out, int delay, int from)
{
    float err = 0.0f;
    for (int i = from; i < (int) out.size(); ++i)
        err = std::max (err, std::abs (out[(size_t) i] - (i >= delay ? in[(size_t) (i - delay)] : 0.0f)));
    return err;
}
} // namespace

TEST (FramePath, EngineRateRules)
{
    struct Case { double host, family, only; };
    const Case cases[] = {
        { 22050.0, 48000.0, 48000.0 }, { 32000.0, 48000.0, 48000.0 }, { 44100.0, 44100.0, 44100.0 },
        { 48000.0, 48000.0, 48000.0 }, { 88200.0, 44100.0, 48000.0 }, { 96000.0, 48000.0, 48000.0 },
        { 176400.0, 48000.0, 48000.0 }, { 192000.0, 48000.0, 48000.0 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (rates::keep44k1Family (c.host), c.family) << c.host;
        EXPECT_EQ (rates::keep44k1Only (c.host), c.only) << c.host;
    }

    SpectralFramePath family ({ rates::keep44k1Family, 4, 20480 });
    SpectralFramePath only ({ rates::keep44k1Only, 2, 20480 });
    EXPECT_TRUE (family.runsAtHostRate (44100.0));
    EXPECT_TRUE (family.runsAtHostRate (48000.0));
    EXPECT_FALSE (family.runsAtHostRate (88200.0));
    EXPECT_FALSE (only.runsAtHostRate (96000.0));

    // (look-ahead + 2) hops at the engine rate; the look-ahead is limited to the ring.
    EXPECT_EQ (family.computeLatency (48000.0, 4), 6144);
    EXPECT_EQ (family.computeLatency (44100.0, 0), 2048);
    EXPECT_EQ (family.computeLatency (48000.0, 9), 6144);
    EXPECT_EQ (only.computeLatency (48000.0, 4), 4096);
    EXPECT_EQ (only.computeLatency (48000.0, -3), 2048);
    EXPECT_EQ (family.computeLatency (std::nan (""), 1), 3072);
}

TEST (FramePath, PassThroughHopDelaysByExactlyTheLatency)
{
    // A hop function that returns its look-ahead spectrum unchanged makes the path a pure delay
    // of getLatency() host samples: windowing, scaling and overlap-add undo each other.
    const std::vector<std::vector<int>> blockPatterns = { { 1 }, { 1000 }, { 4096 }, { 3, 1024, 17, 8192, 441 } };

    for (auto rule : { rates::keep44k1Family, rates::keep44k1Only })
        for (int lookAhead : { 0, 2, 4 })
            for (const auto& blocks : blockPatterns)
            {
                SpectralFramePath path ({ rule, 4, 20480 });
                path.prepare (44100.0, lookAhead);
                const int latency = path.getLatency();
                ASSERT_EQ (latency, (lookAhead + 2) * 1024);
                const auto in = noise (latency + 20000, 3);
                EXPECT_LT (maxDelayedError (in, passThrough (path, in, blocks), latency, 0), 1e-5f)
                    << "look-ahead " << lookAhead << ", first block " << blocks[0];
            }

    // Converted rates: band-limited material comes back delayed by the reported latency.
    for (double rate : { 32000.0, 88200.0, 96000.0 })
        for (auto rule : { rates::keep44k1Family, rates::keep44k1Only })
        {
            SpectralFramePath path ({ rule, 2, 20480 });
            path.prepare (rate, 1);
            const int latency = path.getLatency();
            EXPECT_EQ (latency, SpectralFramePath::computeLatency ({ rule, 2, 20480 }, rate, 1));
            const auto in = sine (latency + 30000, 997.0, rate);
            EXPECT_LT (maxDelayedError (in, passThrough (path, in, { 441, 64, 1000 }), latency, latency + 4096), 2e-4f) << rate;
        }
}

TEST (FramePath, HopsRingAndSilence)
{
    SpectralFramePath path ({ rates::keep44k1Family, 3, 20480 });
    path.prepare (48000.0, 3);
    const uint64_t hopsBefore = path.getHopCount();

    // Each hop's newest spectrum, copied, to compare with what the ring hands back later.
    std::vector<std::vector<float>> newest;
    bool ringMatches = true;
    auto hop = [&]() noexcept -> const float* {
        const float* s = path.getNewestSpectrum();
        newest.emplace_back (s, s + 2 * SpectralFramePath::numBins);
        for (int back = 0; back <= 3 && back < (int) newest.size(); ++back)
        {
            const auto& expected = newest[newest.size() - 1 - (size_t) back];
            ringMatches = ringMatches && std::equal (expected.begin(), expected.end(), path.getSpectrum (back));
        }
        ringMatches = ringMatches && path.getLookAheadSpectrum() == path.getSpectrum (3);
        return nullptr; // silence
    };

    // The first hop comes after one hop of samples (the frame starts with one hop of zeros),
    // then one every 1024 samples.
    const auto in = noise (1024 + 5 * 1024 + 1, 5);
    auto x = in;
    path.process (x.data(), 1024, hop);
    EXPECT_EQ (path.getHopCount(), hopsBefore);
    path.process (x.data() + 1024, (int) x.size() - 1024, hop);
    EXPECT_EQ (path.getHopCount(), hopsBefore + 6);
    EXPECT_TRUE (ringMatches);

    // Hops that return null give silence (the queue was empty before the first hop too).
    for (float v : x)
        EXPECT_EQ (v, 0.0f);

    // The first hop analysed zeros then the first 1024 samples, scaled and Hann-windowed: its
    // bin 0 is their weighted sum, with no imaginary part.
    const auto& w = path.getHannWindow();
    double dc = 0.0;
    for (int n = 0; n < 1024; ++n)
        dc += (double) in[(size_t) n] * w[1024 + n];
    EXPECT_NEAR (newest[0][0], dc * path.getFrameScale(), 1e-5);
    EXPECT_EQ (newest[0][1], 0.0f);
}

TEST (FramePath, TapsSeeTheEngineStreamAndNothingIsAllocated)
{
    struct Taps
    {
        void input (const float* x, int n) noexcept { for (int i = 0; i < n; ++i) in += x[i]; inCount += n; }
        void output (const float* y, int n) noexcept { for (int i = 0; i < n; ++i) out += y[i]; outCount += n; }
        double in = 0.0, out = 0.0;
        long inCount = 0, outCount = 0;
    };

    for (double rate : { 48000.0, 96000.0 })
    {
        SpectralFramePath path ({ rates::keep44k1Family, 4, 20480 });
        path.prepare (rate, 4);
        const auto in = noise (96000, 8);
        auto x = in;
        Taps taps;
        auto hop = [&path]() noexcept { return path.getLookAheadSpectrum(); };

        quenvald::test::AllocationScope scope;
        for (int pos = 0; pos < (int) x.size(); pos += 777)
            path.process (x.data() + pos, std::min (777, (int) x.size() - pos), hop, taps);
        EXPECT_EQ (scope.count(), 0u) << rate;

        // Every engine sample in is one out; at 96 kHz the engine runs at half the rate.
        EXPECT_EQ (taps.inCount, taps.outCount);
        EXPECT_NEAR ((double) taps.inCount, rate == 48000.0 ? 96000.0 : 48000.0, 2.0) << rate;
        if (rate == 48000.0)
        {
            double sumIn = 0.0, sumOut = 0.0;
            for (float v : in)
                sumIn += v;
            for (float v : x)
                sumOut += v;
            EXPECT_NEAR (taps.in, sumIn, 1e-6);
            EXPECT_NEAR (taps.out, sumOut, 1e-6);
        }
    }
}
