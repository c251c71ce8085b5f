/*
 * Loads a recurrent network from a built-in weight set chosen by key and turns a block of samples
 * into one gain per sample. The hidden state carries over between calls until reset clears it.
 */
#include "ulvento/TubeModel.h"

#include <array>
#include <cmath>

namespace ulvento
{
// Linear search; the first matching key wins, and an unknown key gives a null pointer.
const TubeWeightSet* findTubeWeightSet (const juce::String& key) noexcept
{
    for (int i = 0; i < numTubeWeightSets; ++i)
        if (key == tubeWeightSet (i).key)
            return &tubeWeightSet (i);
    return nullptr;
}

// With an unknown key the matrices stay zero and valid is not set here.
TubeModel::TubeModel (juce::String key)
{
    inputKernel.setZero();
    recurrentKernel.setZero();
    bias.setZero();
    outputWeights.setZero();
    reset();

    if (const auto* set = findTubeWeightSet (key))
    {
        for (int k = 0; k < 72; ++k)
            inputKernel (0, k) = set->inputKernel[k];
        // The flat array is row by row with 72 columns: k = 100 lands in row 1, column 28.
        for (int k = 0; k < 24 * 72; ++k)
            recurrentKernel (k / 72, k % 72) = set->recurrentKernel[k];
        for (int k = 0; k < 72; ++k)
            bias (k) = set->bias[k];
        for (int k = 0; k < 24; ++k)
            outputWeights (k) = set->outputWeights[k];
        inputScale = set->inputScale;
        outputScale = set->outputScale;
        valid = true;

        // The step kernel takes the Keras layout (recurrent kernel row by row).
        cell.setWeights (set->inputKernel, set->recurrentKernel, set->bias);
    }
}

void TubeModel::reset() noexcept
{
    hiddenState.setZero();
}

// Scales the buffer in place and scales it back at the end. Samples beyond gains.size() get no
// gain and do not advance the state.
void TubeModel::process (float* samples, int numSamples, std::vector<float>& gains, bool highQuality) noexcept
{
    if (samples == nullptr || numSamples <= 0)
        return;

    const int n = std::min (numSamples, (int) gains.size());
    const float scale = inputScale;
    const float inverse = 1.0f / inputScale;

    for (int i = 0; i < numSamples; ++i)
        samples[i] *= scale;

    for (int i = 0; i < n; ++i)
    {
        // Non-finite input enters the network as 0, which keeps it out of the hidden state.
        const float s = std::isfinite (samples[i]) ? samples[i] : 0.0f;
        gains[(size_t) i] = step (s, highQuality, hiddenState.data());
    }

    for (int i = 0; i < numSamples; ++i)
        samples[i] *= inverse;
}
} // namespace ulvento
