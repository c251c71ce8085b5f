#pragma once

#include "tarnavel/SpeechNetwork.h"

#include "quenvald/NetworkSlot.h"

#include <array>
#include <memory>

namespace tarnavel
{
// The equaliser network holder of one speech chain engine: the network's two recurrent states
// and a count of silent frames. Once per hop it turns the frame's magnitudes into 394 per-bin
// attenuations (natural-log units, positive cuts), scaled by the equaliser's level and
// smoothed across bins. Works without a network; install() as for DenoiseModel.
class EqModel
{
public:
    static constexpr int numBands = 128;
    static constexpr int numBins = 394;
    static constexpr int maxGru1Size = 128;
    static constexpr int maxGru2Size = 192;
    static constexpr float smoothingWeight = 0.85f;
    static constexpr float maxNeighbourStep = 0.8f;

    EqModel();
    ~EqModel();

    EqModel (const EqModel&) = delete;
    EqModel& operator= (const EqModel&) = delete;

    // Null removes the network. Throws std::invalid_argument for a denoise network.
    void install (std::shared_ptr<const SpeechNetwork> network);
    bool hasModel() const noexcept { return ! slot.isEmpty(); }
    std::shared_ptr<const SpeechNetwork> getNetwork() const;

    // One hop (audio thread; no allocation, no lock, no exception). Without a network the
    // attenuations keep their values. With one: the band values spread over bins 0..393 (bins 0
    // and 1 start at `strength`), limited to [-strength / 2, strength] (a strength of 0 or less
    // gives exactly 0 everywhere), scaled by scaleBandGain for the level, then smoothed across
    // bins 0..393 (weight 0.85, neighbours at most 0.8 apart). From the tenth silent frame in a
    // row on the network is skipped, the states are zeroed and every attenuation is 0. Returns
    // true when the network ran.
    bool process (const float* magnitudes, float* attenuations, int expertLevel) noexcept;

    // The equaliser level's per-bin factor (and, at level 2, offset) for a value.
    static float scaleBandGain (float value, int binIndex, int expertLevel) noexcept;

    // Zero states. The silent count is kept.
    void reset() noexcept;

    float strength = 8.0f;
    std::array<float, maxGru2Size> gru2State {};
    std::array<float, maxGru1Size> gru1State {};
    int silentFrameLimit = 10;
    int silentFrameCount = 10;

private:
    struct Installed;
    quenvald::NetworkSlot<Installed> slot;
    const Installed* lastUsed = nullptr;

    std::array<float, numBands> features {};
    std::array<float, maxGru1Size> gru1Input {}, gru1Output {};
    std::array<float, maxGru2Size> gru2Input {}, gru2Output {};
    std::array<float, numBands> bandOutput {};
    std::array<float, numBins> expanded {};
};
} // namespace tarnavel
