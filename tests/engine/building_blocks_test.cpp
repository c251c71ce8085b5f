// Frame history, band features and Hann table, spreading, dry delay line, real FFT.
#include "quenvald/BandFeatures.h"
#include "quenvald/DryDelayLine.h"
#include "quenvald/RealFft.h"
#include "quenvald/SpectralFrameHistory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace quenvald;

TEST (HannTable, ValuesAndSum)
{
    // The table has one entry more than the 2048-sample period, so index 2048 is valid and closes
    // the curve at zero. The sum below stops at 2047 to count each point of the period once.
    const auto w = makeHannWindowTable();
    ASSERT_EQ (w.size(), 2049);
    EXPECT_EQ (w[0], 0.0f);
    EXPECT_NEAR (w[2048], 0.0f, 1e-7f);
    EXPECT_FLOAT_EQ (w[512], 0.5f);
    EXPECT_FLOAT_EQ (w[1024], 1.0f);
    // Near zero the window is sin^2(pi / 2048), about 2.353e-6. The tolerance of 2e-9 is finer
    // than the steps of about 3e-8 that 0.5 * (1 - cos) takes in single precision, so rounding the
    // cosine to float first would fail here.
    EXPECT_NEAR (w[1], 2.354e-6f, 0.002e-6f);

    double sum = 0.0;
    for (int n = 0; n < 2048; ++n)
        sum += w[n];
    // A Hann window averages one half over its period, hence 2048 / 2 = 1024.
    EXPECT_NEAR (sum, 1024.0, 1e-3);

    // Shifted copies sum to one: the condition for overlap-add without a synthesis window.
    for (int n = 0; n < 1024; n += 37)
        EXPECT_NEAR (w[n] + w[n + 1024], 1.0f, 1e-6f);
}

TEST (BandFeatures, TableOfInputs)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();

    struct Case
    {
        const char* what;
        std::vector<std::pair<int, float>> bins; // on top of `base`
        float base;
        int band;
        float expected;
        bool silent;
    };

    // Each feature is the natural log of the band's mean magnitude, held within -13 to 0. Band 62
    // spans four bins, so 4 * e^-2 in bin 100 alone averages to e^-2 and reads -2. NaN and
    // negative means fall to the floor, while an infinite mean goes to the top. In the silent
    // cases no band rises above the floor.
    const Case cases[] = {
        { "all zero", {}, 0.0f, 0, -13.0f, true },
        { "all one", {}, 1.0f, 77, 0.0f, false },
        { "one single-bin band at 1", { { 12, 1.0f } }, 0.0f, 12, 0.0f, false },
        { "pair mean 1 in band 59", { { 88, 2.0f }, { 89, 0.0f } }, 0.0f, 59, 0.0f, false },
        { "mean above one clamps to 0", { { 5, 7.0f } }, 0.0f, 5, 0.0f, false },
        { "mean e^-2", { { 100, 4.0f * std::exp (-2.0f) } }, 0.0f, 62, std::log (std::exp (-2.0f)), false },
        { "NaN mean", { { 3, nan } }, 0.0f, 3, -13.0f, true },
        { "negative mean", { { 40, -1.0f } }, 0.0f, 35, -13.0f, true },
        { "infinite mean", { { 393, inf } }, 0.0f, 127, 0.0f, false },
    };

    for (const auto& c : cases)
    {
        std::vector<float> mags (1025, c.base);
        for (auto [bin, v] : c.bins)
            mags[(size_t) bin] = v;

        std::vector<float> features (1025, 5.0f); // held more before: must hold exactly 128 after
        const bool silent = computeBandFeatures (mags, features);
        ASSERT_EQ (features.size(), 128u) << c.what;
        EXPECT_NEAR (features[(size_t) c.band], c.expected, 1e-5f) << c.what;
        EXPECT_EQ (silent, c.silent) << c.what;

        // The prefill of 5 lies outside this range, so a band left unwritten is caught; a NaN
        // feature fails both comparisons too.
        for (float f : features)
            EXPECT_TRUE (f >= -13.0f && f <= 0.0f) << c.what;
    }
}

TEST (BandFeatures, SpreadingCoversTheFeatureBinsOnly)
{
    // Each band carries its own index as its value, so a bin shows directly which band it was
    // filled from.
    float bands[128];
    for (int b = 0; b < 128; ++b)
        bands[b] = (float) b;

    std::vector<float> bins (1025, -1.0f);
    spreadBandsToBins (bands, bins.data());

    // The bins checked here fit a layout of 30 single bins, 30 pairs, 60 groups of four and 8
    // groups of eight: 30 + 60 + 240 + 64 = 394 bins.
    EXPECT_EQ (bins[30], 30.0f);
    EXPECT_EQ (bins[31], 30.0f);
    for (int k = 90; k <= 93; ++k)
        EXPECT_EQ (bins[(size_t) k], 60.0f);
    for (int k = 330; k <= 337; ++k)
        EXPECT_EQ (bins[(size_t) k], 120.0f);
    for (int k = 386; k <= 393; ++k)
        EXPECT_EQ (bins[(size_t) k], 127.0f);
    // The -1 prefill must survive from bin 394 up: spreading leaves those bins to the caller.
    for (int k = 394; k < 1025; ++k)
        ASSERT_EQ (bins[(size_t) k], -1.0f) << k;

    // Every band maps back onto itself through the feature pooling.
    std::vector<float> features (128);
    std::vector<float> ones (1025, 0.0f);
    for (int b = 0; b < 128; ++b)
    {
        std::fill (ones.begin(), ones.end(), 0.0f);
        std::vector<float> single (128, 0.0f);
        single[(size_t) b] = 1.0f;
        // One band at 1 gives its bins a mean of 1 and so a feature of 0; the others average 0 and
        // read -13. A bin assigned to different bands by spreading and pooling would disturb one
        // of them.
        spreadBandsToBins (single.data(), ones.data());
        computeBandFeatures (ones, features);
        for (int o = 0; o < 128; ++o)
            ASSERT_EQ (features[(size_t) o], o == b ? 0.0f : -13.0f) << "band " << b;
    }
}

TEST (SpectralFrameHistory, LagsFollowTheWriteIndex)
{
    SpectralFrameHistory h (9, 4);
    EXPECT_EQ (h.getSlotForLag (0), 8); // new ring: the "newest" is the last slot, all zero
    EXPECT_EQ (h.readLogMagnitude (h.getMagnitudes (0)[0]), -20.0f);

    std::vector<float> frame (4);
    // Twelve pushes into nine slots wrap once: 12 - 9 = 3. Slots 0 to 2 then hold frames 9 to 11,
    // and slot 3 holds the oldest, frame 3.
    for (int i = 0; i < 12; ++i) // write index ends at 3
    {
        std::fill (frame.begin(), frame.end(), (float) i);
        h.push (frame.data(), frame.data());
    }

    ASSERT_EQ (h.getWriteIndex(), 3);
    // Lags are zero or negative, counted back from the slot before the write index: lag -4 gives 3
    // - 1 - 4 = -2, which wraps to 7. Lags of nine or more frames back don't wrap but give slot 0;
    // -9 would otherwise land on slot 2.
    const int lags[] = { 0, -2, -4, -8, -9, -100 };
    const int slots[] = { 2, 0, 7, 3, 0, 0 };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (h.getSlotForLag (lags[i]), slots[i]) << lags[i];

    EXPECT_EQ (h.getMagnitudes (0)[0], 11.0f);
    EXPECT_EQ (h.getMagnitudes (-8)[0], 3.0f);

    float copy[4];
    // A null phase destination is allowed when only magnitudes are wanted.
    h.copyFrame (-2, copy, nullptr);
    EXPECT_EQ (copy[0], 9.0f);

    // clear zero-fills in place: frames stay where they were.
    const float* slotZero = h.getMagnitudes (-100);
    h.clear();
    EXPECT_EQ (h.getWriteIndex(), 0);
    // Lag -100 gives slot 0 whatever the write index, so both pointers name the same slot although
    // clear has moved the index.
    EXPECT_EQ (h.getMagnitudes (-100), slotZero);
    for (int lag = 0; lag > -9; --lag)
        EXPECT_EQ (h.getMagnitudes (lag)[2], 0.0f);
}

// Each slot keeps the phase frame pushed with its magnitude frame, read back at the same lag
// (through the pointers, one value at a time and a copy).
TEST (SpectralFrameHistory, PhasesAreKeptBesideTheirMagnitudes)
{
    SpectralFrameHistory h (5, 3);
    float mags[3], phases[3];

    for (int i = 0; i < 7; ++i)
    {
        for (int k = 0; k < 3; ++k)
        {
            mags[k] = (float) (10 * i + k);
            // Phases are derived from the magnitudes but always negative, so swapped planes or a
            // mismatched slot show up in the comparison.
            phases[k] = -1.0f - (float) (10 * i + k);
        }
        h.push (mags, phases);
    }

    for (int lag = 0; lag > -5; --lag)
        for (int k = 0; k < 3; ++k)
        {
            // After pushes 0 to 6 the newest is 6, so lag -4 reads push 2, the oldest of the five
            // kept.
            EXPECT_EQ (h.magnitudeAt (lag, k), (float) (10 * (6 + lag) + k));
            EXPECT_EQ (h.phaseAt (lag, k), -1.0f - h.magnitudeAt (lag, k));
            EXPECT_EQ (h.getPhases (lag)[k], h.phaseAt (lag, k));
        }

    float m[3], p[3];
    h.copyFrame (-1, m, p);
    EXPECT_EQ (m[1], 51.0f);
    EXPECT_EQ (p[1], -52.0f);

    // A push without phases leaves the slot's phase plane as it was.
    h.push (mags, nullptr); // overwrites the slot of push 2
    // The magnitudes are still those of push 6, while the phase is push 2's: -1 - 20 = -21.
    EXPECT_EQ (h.magnitudeAt (0, 0), 60.0f);
    EXPECT_EQ (h.phaseAt (0, 0), -21.0f);
}

TEST (SpectralFrameHistory, LogReadingUsesTheFloor)
{
    SpectralFrameHistory h (2, 1);
    // Infinity reads as the floor here, unlike in the band features, where an infinite mean gives
    // the top value.
    const float values[] = { -0.0f, 0.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), -0.5f };
    for (float v : values)
        EXPECT_EQ (h.readLogMagnitude (v), -20.0f) << v;
    EXPECT_NEAR (h.readLogMagnitude (std::exp (-3.0f)), -3.0f, 1e-6f);
}

TEST (DryDelayLine, FifoAndFixedDelay)
{
    DryDelayLine q (8);
    q.push (1.0f);
    q.push (2.0f);
    q.push (3.0f);
    EXPECT_EQ (q.read (0), 1.0f);
    EXPECT_EQ (q.read (0), 2.0f);
    EXPECT_EQ (q.read (0), 3.0f);
    // Reading with nothing unread gives silence and must not drive the unread count below zero.
    EXPECT_EQ (q.read (0), 0.0f);
    EXPECT_EQ (q.getUnread(), 0);

    for (int d : { 0, 1, 5, 7 })
    {
        DryDelayLine line (8);
        for (int i = 0; i < 40; ++i)
        {
            // Values start at 1 so that a real sample can't be mistaken for the zeros read before
            // the delay has filled. With delay 5, sample 7 reads back 3.
            line.push ((float) (i + 1));
            const float expected = i - d >= 0 ? (float) (i - d + 1) : 0.0f;
            ASSERT_EQ (line.read (d), expected) << "delay " << d << " sample " << i;
        }
    }
}

TEST (DryDelayLine, DelayBeyondCapacityStaysInsideTheRing)
{
    // A delay larger than the ring (a latency the line was not sized for) reads the oldest
    // sample the ring holds instead of memory outside it.
    DryDelayLine line (16);
    for (int i = 0; i < 100; ++i)
    {
        line.push ((float) i);
        const float v = line.read (49155);
        // The ramp makes the bound meaningful: whatever the ring holds, zero or pushed, lies
        // between 0 and the newest value i.
        ASSERT_TRUE (v >= 0.0f && v <= (float) i);
    }
}

TEST (RealFft, TransformsOnItsOwnBufferGiveTheValuesOfTheCopyingOnes)
{
    constexpr int order = 11, n = 1 << order;
    RealFft fft (order);
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    // A real transform of n samples has n / 2 + 1 complex bins, which take n + 2 floats.
    std::vector<float> frame (n), spectrum (n + 2), ownSpectrum (n + 2), back (n);

    for (auto& x : frame)
        x = dist (rng);

    fft.forward (frame.data(), spectrum.data());
    std::copy (frame.begin(), frame.end(), fft.getInput());
    fft.forwardFromInput (ownSpectrum.data());
    // Exact equality is intended: both routes must run the same arithmetic, differing only in who
    // fills the input.
    EXPECT_EQ (ownSpectrum, spectrum);

    fft.inverse (spectrum.data(), back.data());
    // The same spectrum is used twice, so the first inverse must leave it intact. No further call
    // on fft is made while the returned pointer is in use.
    const float* unscaled = fft.inverseUnscaled (spectrum.data());

    for (int i = 0; i < n; ++i)
    {
        // 1 / 2048 is a power of two, so the scaling is exact in float and the results can be
        // compared without a tolerance.
        ASSERT_EQ (unscaled[i] * (1.0f / (float) n), back[(size_t) i]) << i;
        ASSERT_NEAR (back[(size_t) i], frame[(size_t) i], 1.0e-6f) << i; // the inverse undoes the forward
    }
}
