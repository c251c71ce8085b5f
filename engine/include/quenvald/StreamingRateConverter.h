#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quenvald
{
// Runs an engine-rate stage inside a host-rate stream, sample by sample, with an exact and
// constant total delay.
//
// The host/engine rate ratio is held as an exact fraction P/Q and every position is integer
// arithmetic on that fraction, so nothing drifts however long the stream runs. Both conversions
// are band-limited (Kaiser-windowed sinc, cut off below the lower rate's Nyquist frequency):
// engine sample j is the host signal at host time j*P/Q - inputDelay; it goes through the stage
// at once, which returns one engine sample with a delay of `engineDelay` engine samples; host
// output m is that engine-rate signal at the engine time chosen so that the whole path delays
// the host signal by exactly getLatency() host samples. Each host sample pushed gives exactly
// one host sample out, and no position ever needs a sample that has not arrived yet.
class StreamingRateConverter
{
public:
    StreamingRateConverter();

    // engineDelay: the stage's own delay in engine samples. Builds the coefficient tables
    // (allocates): not for the audio thread.
    void configure (double hostRate, double engineRate, int engineDelay);
    // Back to the start of the stream: no history, counters at 0 (keeps the configuration).
    void reset() noexcept;
    // Changes the stage's delay in the middle of the stream (the output jumps in time).
    void setEngineDelay (int engineDelay) noexcept;

    int getLatency() const noexcept { return latency; }
    int getEngineDelay() const noexcept { return engineDelay; }

    // Latency in host samples of the path for these rates and stage delay.
    static int computeLatency (double hostRate, double engineRate, int engineDelay) noexcept;

    // Pushes one host sample; `stage` is called with each engine sample due (0 or more) and
    // returns the stage's output for it. Returns the host output sample.
    template <typename Stage>
    float processSample (float x, Stage&& stage) noexcept
    {
        const auto h = (std::size_t) (hostCount & ringMask);
        hostRing[h] = hostRing[h + ringSize] = x;
        ++hostCount; // newest host index is hostCount - 1

        while (inWhole < hostCount)
        {
            const float e = interpolate (inKernel, hostRing.data(), hostCount, inWhole - inputDelay, inRem, Q);
            const float y = stage (e);
            const auto w = (std::size_t) (engineCount & ringMask);
            engineRing[w] = engineRing[w + ringSize] = y;
            ++engineCount;

            inRem += P;
            inWhole += inRem / Q;
            inRem %= Q;
        }

        const float y = interpolate (outKernel, engineRing.data(), engineCount, outWhole, outRem, P);
        outRem += Q;
        outWhole += outRem / P;
        outRem %= P;
        return y;
    }

private:
    struct Kernel
    {
        void design (double ratio); // ratio = output rate / input rate
        float at (double distance) const noexcept;

        // Coefficients for every phase (position remainder / phases) when there are few enough.
        void makePhases (int64_t numPhases);

        static constexpr int tableSize = 2048;
        static constexpr int64_t maxPhaseValues = 1 << 20;
        std::vector<float> table;  // windowed sinc over [0, halfWidth] input samples
        std::vector<float> phaseCoefficients; // [phase][tap], 2 * reach taps per phase
        bool hasPhases = false;
        double halfWidth = 1.0;
        double scale = 1.0;        // gain of the band-limited kernel
        double tableStep = 1.0;    // table entries per input sample
        int reach = 1;             // whole input samples on each side
    };

    // Band-limited value of `ring` (sample index i at ring[i & mask] and ring[(i & mask) +
    // ringSize], `count` written) at position whole + rem / den.
    static float interpolate (const Kernel& k, const float* ring, int64_t count, int64_t whole, int64_t rem, int64_t den) noexcept;

    void updateOutputPosition() noexcept;
    void updateLatency() noexcept;

    static constexpr int ringSize = 2048;
    static constexpr int64_t ringMask = ringSize - 1;

    int64_t P = 1, Q = 1;          // host rate / engine rate = P / Q
    int engineDelay = 0;
    int inputDelay = 0;            // host samples
    int outputMargin = 0;          // engine samples the output read stays behind the newest
    int latency = 0;
    Kernel inKernel, outKernel;

    // Rings written twice (at i and i + ringSize), so any window of them is contiguous.
    std::array<float, 2 * ringSize> hostRing {};
    int64_t hostCount = 0;
    int64_t inWhole = 0, inRem = 0;     // floor and remainder of j * P / Q for the next engine sample j
    std::array<float, 2 * ringSize> engineRing {};
    int64_t engineCount = 0;
    int64_t outWhole = 0, outRem = 0;   // engine position of the next host output, whole + rem / P
};
} // namespace quenvald
