/*
 * Turns one frame of spectrum magnitudes into an equaliser curve with a recurrent network. predict
 * reduces the magnitudes to log band features, stacks them under three earlier frames, runs the
 * network on that and two recurrent states, then spreads each band's scaled output over the band's
 * bins. States and history carry over between calls, so frames must arrive in order. buildNetwork
 * parses and size-checks a model, and install puts it into the slot that predict reads.
 */
#include "casmirel/EqEstimator.h"

#include "quenvald/SharedNetworks.h"

#include <fdeep/fdeep.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "qv_models_casmirel.h"

namespace casmirel
{
namespace
{
    float clean (float v) noexcept { return std::isfinite (v) ? v : 0.0f; }

    // predict hands over bare pointers without lengths, so a model of other sizes would run past
    // the buffers. Total element counts are compared, not the shapes themselves.
    void checkArchitecture (const fdeep::model& m)
    {
        static constexpr std::size_t inputSizes[] = { EqEstimator::numFrameRows * EqEstimator::numBands, EqEstimator::gru1Size,
                                                       EqEstimator::gru2Size };
        static constexpr std::size_t outputSizes[] = { EqEstimator::numBands, EqEstimator::gru1Size, EqEstimator::gru2Size };

        const auto& ins = m.get_input_shapes();
        const auto& outs = m.get_output_shapes();

        if (ins.size() != 3 || outs.size() != 3)
            throw std::runtime_error ("equaliser network: expected 3 inputs and 3 outputs");

        for (std::size_t i = 0; i < 3; ++i)
        {
            if (ins[i].volume() != inputSizes[i])
                throw std::runtime_error ("equaliser network: input " + std::to_string (i) + " has the wrong size");

            if (outs[i].volume() != outputSizes[i])
                throw std::runtime_error ("equaliser network: output " + std::to_string (i) + " has the wrong size");
        }
    }
} // namespace

EqEstimator::EqEstimator (bool analysis) : isAnalysisVariant (analysis)
{
    reset();
}

EqEstimator::~EqEstimator() = default;

// Each feature is the natural log of the band's mean magnitude, limited to featureFloor..0: a mean
// of 1 or more gives 0, a mean of 0 gives minus infinity and so the floor. The result is true only
// if every band sits on the floor.
bool EqEstimator::computeBandFeatures (const float* magnitudes, float* out) noexcept
{
    bool silent = true;

    for (int b = 0; b < numBands; ++b)
    {
        const int first = bandFirstBin (b), width = bandWidth (b);
        float sum = 0.0f;

        for (int i = 0; i < width; ++i)
            sum += magnitudes[first + i];

        float f = std::log (sum * (1.0f / (float) width));

        if (f < featureFloor)
            f = featureFloor;
        else if (f > 0.0f)
            f = 0.0f;

        // NaN fails both comparisons above, so it is caught here and counts as silence.
        if (! std::isfinite (f))
            f = featureFloor;

        out[b] = f;
        silent = silent && f == featureFloor;
    }

    return silent;
}

void EqEstimator::reset() noexcept
{
    // historyWrite may stay where it is: with every frame at the floor, any position reads the
    // same.
    gruState1.fill (0.0f);
    gruState2.fill (0.0f);
    history.fill (featureFloor);
}

// Adding historyFrames before the second modulo keeps the index non-negative: with 3 frames and
// historyWrite 0, lag 0 gives -1, then 2, the last frame stored.
const float* EqEstimator::historyFrame (int lag) const noexcept
{
    // lag 0 = the newest pushed frame, -1 the one before, ...
    const int index = ((historyWrite - 1 + lag) % historyFrames + historyFrames) % historyFrames;
    return history.data() + index * numBands;
}

// Whenever this returns false, curve has not been written.
bool EqEstimator::predict (const float* magnitudes, float* curve) noexcept
{
    if (isLoading.load (std::memory_order_acquire) || slot.isEmpty())
        return false;

    const bool silent = computeBandFeatures (magnitudes, features.data());

    // Input rows: the history at lags -2, -1, 0, then the current frame.
    for (int row = 0; row < 3; ++row)
        std::copy_n (historyFrame (row - 2), numBands, frameInput.begin() + row * numBands);

    std::copy (features.begin(), features.end(), frameInput.begin() + 3 * numBands);

    // Pushed after the rows are copied; earlier, the current frame would appear twice in the
    // input.
    std::copy (features.begin(), features.end(), history.begin() + historyWrite * numBands);
    historyWrite = (historyWrite + 1) % historyFrames;

    std::transform (gruState1.begin(), gruState1.end(), gru1Input.begin(), clean);
    std::transform (gruState2.begin(), gruState2.end(), gru2Input.begin(), clean);

    if (! silent)
        silentFrameCount = 0;
    else if (silentFrameCount < std::numeric_limits<int>::max())
        ++silentFrameCount;

    // The counter is not cleared here, so further silent frames also return false. The first
    // non-silent frame zeroes it and starts from cleared states and history.
    if (silentFrameCount >= silenceLimit)
    {
        reset();
        return false;
    }

    {
        quenvald::NetworkSlot<Installed>::Use use (slot);
        auto* item = use.get();

        // The slot may have been emptied since the test at the top.
        if (item == nullptr)
            return false;

        const float* inputs[] = { frameInput.data(), gru1Input.data(), gru2Input.data() };
        float* outputs[] = { bandOutput.data(), gru1Output.data(), gru2Output.data() };
        item->predict (inputs, outputs);
    }

    // A state that became non-finite starts again from zero.
    std::transform (gru1Output.begin(), gru1Output.end(), gruState1.begin(), clean);
    std::transform (gru2Output.begin(), gru2Output.end(), gruState2.begin(), clean);

    const float scale = isAnalysisVariant ? analysisScale : dynamicScale;

    if (isAnalysisVariant)
    {
        float sum = 0.0f;

        for (int b = 0; b < 55; ++b)
            sum += analysisScale * clean (bandOutput[(size_t) b]);

        lastMeanReduction = sum / 55.0f;
    }

    for (int b = 0; b < numBands; ++b)
    {
        const float v = scale * clean (bandOutput[(size_t) b]);
        std::fill_n (curve + bandFirstBin (b), bandWidth (b), v);
    }

    return true;
}

std::shared_ptr<const fdeep::model> EqEstimator::buildNetwork (const std::string& text)
{
    return quenvald::SharedNetworks::get<const fdeep::model> ("equaliser network", text, [&] {
        // The false skips the test cases stored in the model, so the tolerance has no effect. If
        // checkArchitecture throws, no model is returned.
        auto m = std::make_shared<const fdeep::model> (fdeep::read_model_from_string (text, false, [] (const std::string&) {}, 0.0001f, {}));
        checkArchitecture (*m);
        return m;
    });
}

void EqEstimator::install (std::shared_ptr<const fdeep::model> network)
{
    if (network == nullptr)
    {
        slot.install (nullptr);
        return;
    }

    slot.install (std::make_unique<Installed> (std::move (network)));
}

bool EqEstimator::isEmbedded (const char* name) noexcept
{
    return quenvald::models::casmirel::find (name).data != nullptr;
}

namespace
{
    std::shared_ptr<const fdeep::model> buildEmbedded (const char* name)
    {
        const auto text = quenvald::models::casmirel::find (name);

        if (text.data == nullptr)
            throw std::runtime_error (std::string ("equaliser network ") + name + " is not built in");

        return EqEstimator::buildNetwork (std::string (text.data, (size_t) text.size));
    }
} // namespace

void EqEstimator::loadDynamicModel() { install (buildEmbedded ("dynamic.json")); }
void EqEstimator::loadAnalysisModel() { install (buildEmbedded ("analysis.json")); }
} // namespace casmirel
