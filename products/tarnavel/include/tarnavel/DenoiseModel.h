#pragma once

#include "tarnavel/SpeechNetwork.h"

#include "quenvald/NetworkSlot.h"
#include "quenvald/SpectralFrameHistory.h"

#include <array>
#include <atomic>
#include <memory>

namespace tarnavel
{
// The denoise network holder of one speech chain engine: the network's two recurrent states,
// the band values of the two previous hops and a count of silent frames. Once per hop it turns
// the frame's magnitudes into 394 per-bin attenuations (natural-log units, positive cuts) and
// updates the engine's speech presence.
//
// Works without a network (process() then does nothing). A network is handed over with
// install() from any thread but the audio thread, also while audio runs: the audio thread
// picks it up at its next hop (starting from zero states), and the previous one is released
// only after the audio thread has left it.
class DenoiseModel
{
public:
    static constexpr int numBands = 128;
    static constexpr int numBins = 394;
    static constexpr int maxGru1Size = 128;
    static constexpr int maxGru2Size = 256;
    static constexpr int firstPresenceBand = 5;
    static constexpr int lastPresenceBand = 99;

    DenoiseModel();
    ~DenoiseModel();

    DenoiseModel (const DenoiseModel&) = delete;
    DenoiseModel& operator= (const DenoiseModel&) = delete;

    // Null removes the network. Throws std::invalid_argument for an equaliser network.
    void install (std::shared_ptr<const SpeechNetwork> network);
    bool hasModel() const noexcept { return ! slot.isEmpty(); }
    std::shared_ptr<const SpeechNetwork> getNetwork() const;

    // One hop (audio thread; no allocation, no lock, no exception). magnitudes: the frame's
    // magnitude spectrum (bins 0..393 are read). attenuations: 394 values, written only when
    // the network runs: bins 0 and 1 get `strength`, the others the band value of their band,
    // each limited to [0, strength] (a denoiser never boosts; a non-finite value gives 0).
    // speechPresence becomes 0.3 P + 0.7 max(0, presence of bands 5..99). From the tenth
    // silent frame in a row on the network is skipped, the states are zeroed and speech
    // presence is 0. Returns true when the network ran.
    bool process (const float* magnitudes, float* attenuations, float levelValue,
                  std::atomic<float>& speechPresence) noexcept;

    // Zero states and an empty feature history. The silent count is kept.
    void reset() noexcept;

    float strength = 8.0f;
    std::array<float, maxGru2Size> gru2State {};
    std::array<float, maxGru1Size> gru1State {};
    quenvald::SpectralFrameHistory featureHistory { 2, numBands };
    int silentFrameLimit = 10;
    int silentFrameCount = 10;

private:
    struct Installed;
    quenvald::NetworkSlot<Installed> slot;
    const Installed* lastUsed = nullptr;

    std::array<float, numBands> features {};
    std::array<float, 3 * numBands> frameInput {};
    std::array<float, 1> levelInput {};
    std::array<float, maxGru1Size> gru1Input {}, gru1Output {};
    std::array<float, maxGru2Size> gru2Input {}, gru2Output {};
    std::array<float, numBands> bandOutput {}, presenceOutput {};
};
} // namespace tarnavel
