#pragma once

#include "ulvento/GruStep24.h"

#include <juce_core/juce_core.h>

#include <Eigen/Core>
#include <vector>

namespace ulvento
{
/** One built-in weight set of the tube networks: the four lists in fill order (row by row;
    the recurrent kernel runs along hidden unit 0's 72 columns, then unit 1's, ...). */
struct TubeWeightSet
{
    const char* key;
    float inputScale;
    float outputScale;
    const float* inputKernel;     // 72
    const float* recurrentKernel; // 24 x 72, row by row
    const float* bias;            // 72
    const float* outputWeights;   // 24
};

/** The three built-in sets ("brelmo", "tavrim", "ovrand"), generated from the trained weights. */
const TubeWeightSet& tubeWeightSet (int index) noexcept;
constexpr int numTubeWeightSets = 3;

/** The set whose key equals `key` exactly (case-sensitive), or nullptr. */
const TubeWeightSet* findTubeWeightSet (const juce::String& key) noexcept;

/** The tube network: a gated recurrent layer of 24 units with one input and a linear read-out,
    evaluated once per sample; its output is a gain for the sample. Everything lives inside the
    object (fixed-size matrices), so models can be held by value and a step allocates nothing.

    The key chooses the weight set and the two scales. A key that names no set gives a model
    whose weights are all zero (gain 0 for every sample) with scales 1; isValid() tells. */
class TubeModel
{
public:
    explicit TubeModel (juce::String key);

    /** Clears the hidden state; weights and scales stay. */
    void reset() noexcept;

    /** Evaluates numSamples samples: gains[i] receives the gain of samples[i]. The samples are
        scaled by inputScale in place and scaled back (so they come back up to rounding).
        highQuality selects the exact activations, otherwise the fast ones. A non-finite sample
        counts as 0 for the network (its state never turns non-finite). */
    void process (float* samples, int numSamples, std::vector<float>& gains, bool highQuality) noexcept;

    /** The gain of one (driven, unscaled) sample. */
    float processSample (float drivenSample, bool highQuality) noexcept
    {
        return processSample (drivenSample, highQuality, hiddenState);
    }

    /** The same step from another recurrent state (which it advances), this model's state untouched. */
    float processSample (float drivenSample, bool highQuality, Eigen::Matrix<float, 24, 1>& state) noexcept
    {
        float s = drivenSample * inputScale;
        if (! std::isfinite (s))
            s = 0.0f;
        return step (s, highQuality, state.data());
    }

    bool isValid() const noexcept { return valid; }

    float inputScale = 1.0f;
    Eigen::Matrix<float, 1, 72> inputKernel;
    Eigen::Matrix<float, 24, 72> recurrentKernel; // column-major: (i, j) at 24 j + i
    Eigen::Matrix<float, 72, 1> bias;
    Eigen::Matrix<float, 24, 1> hiddenState;
    Eigen::Matrix<float, 24, 1> outputWeights;
    float outputScale = 1.0f;

private:
    float step (float scaledSample, bool highQuality, float* state) noexcept
    {
        const float c = 0.5f * scaledSample;
        const float u = 2.0f * (highQuality ? std::tanh (c) : fastTanh (c));
        return outputScale
               * cell.stepWithReadOut (u, state, outputWeights.data(),
                                       highQuality ? GruStep24::Activations::exact : GruStep24::Activations::fast);
    }

    GruStep24 cell;
    bool valid = false;
};
} // namespace ulvento
