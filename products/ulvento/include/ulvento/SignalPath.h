#pragma once

#include "ulvento/TubeModel.h"

#include <quenvald/DryDelayLine.h>

#include <array>
#include <cmath>

namespace ulvento
{
/** A value that moves linearly to its target over a fixed number of samples. */
struct Ramp
{
    void reset (float value) noexcept
    {
        current = target = value;
        remaining = 0;
    }
    void setTarget (float value, int samples) noexcept
    {
        if (value == target)
            return;
        target = value;
        remaining = std::max (1, samples);
        increment = (target - current) / (float) remaining;
    }
    float next() noexcept
    {
        if (remaining > 0)
        {
            current = --remaining == 0 ? target : current + increment;
        }
        return current;
    }
    bool isMoving() const noexcept { return remaining > 0; }

    /** A crossfade position in [0, 1] with a level start and end (a*a*(3 - 2a)): blending two
        different signals along it leaves no corner in the output where the fade begins or ends,
        as a straight fade does. */
    static float eased (float a) noexcept { return a * a * (3.0f - 2.0f * a); }

    float current = 0, target = 0, increment = 0;
    int remaining = 0;
};

/** The eight-times oversampled product of signal and gain: both upsampled by a polyphase
    low-pass, multiplied, low-passed by two biquads (cut-off + 1 kHz and cut-off, Q = 1) and
    brought back to the internal rate. Linear phase apart from the biquads; the whole chain
    delays by `delay` internal samples (its group delay at low frequencies). */
class OversampledProduct
{
public:
    static constexpr int factor = 8;
    static constexpr int delay = 3;
    static constexpr int upTaps = 21;
    static constexpr int downTaps = 19;

    /** internalRate: the rate of the network (44.1 or 48 kHz). */
    void prepare (double internalRate) noexcept;
    void reset() noexcept;

    /** One internal sample of signal x and gain y; returns the product, `delay` samples late. */
    float process (float x, float y) noexcept;

private:
    struct Biquad
    {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, s1 = 0, s2 = 0;
        void design (double rate, double frequency) noexcept;
        float process (float x) noexcept
        {
            const double y = b0 * x + s1;
            s1 = b1 * x - a1 * y + s2;
            s2 = b2 * x - a2 * y;
            return (float) y;
        }
    };

    static constexpr int history = (upTaps + factor - 1) / factor;
    std::array<float, upTaps> upCoefficients {};
    std::array<float, downTaps> downCoefficients {};
    std::array<float, history> xHistory {}, yHistory {};
    std::array<float, 2 * downTaps> products {}; // written twice, so a window is contiguous
    int productIndex = 0;
    Biquad first, second;
};

/** Everything the processor does to one channel at the internal rate, sample by sample:
    drive, the tube network of the amp type (a crossfade when it changes), the standard mix or
    the high-quality oversampled product with its 3-sample dry path (a crossfade when the mode
    changes), drive compensation, output gain and bypass (a crossfade as well). The output is
    the input delayed by exactly `latency` samples in both modes, so that the mode switch moves
    nothing in time. */
class TubeChannel
{
public:
    static constexpr int latency = OversampledProduct::delay;
    /** Corner of the first-order high-pass on the network's product (the stage's output
        coupling): an asymmetric gain must not leave a DC offset in the output. */
    static constexpr double couplingFrequency = 5.0;

    /** The high-pass on the product, y[n] = x[n] - x[n-1] + a y[n-1]. */
    struct Coupling
    {
        float a = 0.9993f;
        double x1 = 0.0, y1 = 0.0;
        void design (double rate) noexcept { a = (float) std::exp (-2.0 * 3.14159265358979323846 * couplingFrequency / rate); }
        void reset() noexcept { x1 = y1 = 0.0; }
        float process (float x) noexcept
        {
            const double y = (double) x - x1 + (double) a * y1;
            x1 = x;
            y1 = y;
            return (float) y;
        }
    };

    struct Targets
    {
        float driveGain = 0.1f;
        float mix = 1.0f;
        float outputGain = 1.0f;
        int ampType = 2;
        bool highQuality = false;
        bool bypass = false;
    };

    TubeChannel();

    /** Not for the audio thread. */
    void prepare (double internalRate);
    /** Clears every state (networks, filters, delays) and jumps to the targets. */
    void reset (const Targets& targets) noexcept;
    void resetNetworks() noexcept;

    /** New targets, reached over the smoothing time. */
    void setTargets (const Targets& targets) noexcept;

    /** networkOn false: the networks are not evaluated (silent input) and the last gain holds. */
    float processSample (float x, bool networkOn) noexcept;

    const TubeModel& model (int type) const noexcept { return models[(size_t) type]; }

private:
    float networkGain (float driven, bool highQuality) noexcept;

    std::array<TubeModel, 3> models;
    // The mode switch also changes the network's activations (fast or exact), which moves its
    // gain by a few thousandths at once: for the length of a fade the current model also runs
    // on from this copy of its state with the previous activations, and the two gains are
    // crossfaded, so the switch does not step.
    Eigen::Matrix<float, 24, 1> previousActivationState;
    bool previousActivationsExact = false;
    int hqWarmup = 0; // samples the high-quality path runs from rest before its fade begins
    OversampledProduct oversampled;
    Coupling standardCoupling, hqCoupling;
    quenvald::DryDelayLine dryDelay;      // the input, `latency` samples late
    quenvald::DryDelayLine standardDelay; // the standard mode's output padded to `latency`
    Ramp drive, mix, output, bypassFade, hqFade, ampFade, activationFade;
    int ampType = 2, previousAmpType = -1;
    int fadeSamples = 480, gainSmoothingSamples = 960;
    bool highQualityTarget = false;
    bool bypassTarget = false;
    float lastGain = 1.0f;
};
} // namespace ulvento
