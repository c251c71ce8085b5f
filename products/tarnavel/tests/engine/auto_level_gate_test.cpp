// Auto level with the embedded networks: the denoise network's speech-presence head is the gate
// that lets the automatic gain move. On music-like material and on noise alone, far from the
// target, the gain must hold still.

#include "tarnavel/EmbeddedNetworks.h"
#include "tarnavel/SpeechChainEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace tarnavel;

namespace
{
constexpr double rate = 48000.0;
constexpr double twoPi = 6.283185307179586;

// Arpeggiated three-note chords (triangle-ish tones with a little vibrato), a new chord every
// second and a new note every 250 ms: steady, tonal, nothing like a voice.
std::vector<float> musicLike (int n, float amplitude)
{
    const double chords[4][3] = { { 261.6, 329.6, 392.0 }, { 220.0, 261.6, 329.6 },
                                  { 174.6, 220.0, 261.6 }, { 196.0, 246.9, 293.7 } };
    std::vector<float> x ((size_t) n);
    double phase[3] = {};
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        const auto& chord = chords[(i / (int) rate) % 4];
        const int lead = (i / (int) (rate / 4)) % 3;
        double v = 0.0;
        for (int k = 0; k < 3; ++k)
        {
            phase[k] += chord[k] * (1.0 + 0.002 * std::sin (twoPi * 5.0 * t)) / rate;
            const double s = std::sin (twoPi * phase[k]) + 0.2 * std::sin (3.0 * twoPi * phase[k]);
            v += (k == lead ? 1.0 : 0.45) * s;
        }
        x[(size_t) i] = (float) (amplitude * v / 2.2);
    }
    return x;
}

// Pink-ish noise (white noise through a leaky integrator blend) with a slow fan-like swell.
std::vector<float> noiseOnly (int n, float amplitude)
{
    std::mt19937 gen (17);
    std::normal_distribution<float> g (0.0f, 1.0f);
    std::vector<float> x ((size_t) n);
    float low = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const float w = g (gen);
        low = 0.98f * low + 0.02f * w;
        const float swell = 1.0f + 0.2f * (float) std::sin (twoPi * 0.3 * i / rate);
        x[(size_t) i] = amplitude * swell * (0.3f * w + 4.0f * low);
    }
    return x;
}
} // namespace

TEST (TarnavelAutoLevelGate, HoldsStillOnMusicAndNoiseAlone)
{
    const auto networks = buildEmbeddedNetworks();
    if (networks.denoise == nullptr)
        GTEST_SKIP() << "the build embeds no denoise network: nothing opens the gate";

    struct Case
    {
        const char* name;
        std::vector<float> signal;
    };
    const int length = (int) (20.0 * rate);
    const Case cases[] = { { "music-like", musicLike (length, 0.03f) }, { "noise alone", noiseOnly (length, 0.01f) } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SpeechChainEngine engine;
        engine.denoiseModel.install (networks.denoise);
        engine.eqModel.install (networks.eq);
        SpeechChainSettings s; // every stage at its default, auto level on towards -16 LUFS
        s.autoLevelOn = true;
        s.lufsTargetDb = -16.0f;
        engine.settings = &s;
        engine.prepare (rate, 512);

        std::vector<float> block (512);
        float furthest = 0.0f;
        for (int pos = 0; pos + 512 <= length; pos += 512)
        {
            std::copy (c.signal.begin() + pos, c.signal.begin() + pos + 512, block.begin());
            engine.processBlock (block.data(), 512);
            furthest = std::max (furthest, std::abs (engine.autoGainDb.load()));
        }
        // The input sits some 10 to 20 dB below the target: a gate that let the level through
        // would have moved the gain by several dB in 20 s.
        EXPECT_LT (furthest, 1.0f) << "final momentary loudness " << engine.loudnessMeter.getMomentaryLoudness();
    }
}
