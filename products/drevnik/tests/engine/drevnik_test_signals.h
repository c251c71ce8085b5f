#pragma once

// Drevnik's synthetic fixtures: speech-like material with pauses, and the steady noises the
// plug-in is for (mains hum with harmonics, hiss, fan noise).

#include "drevnik/NoiseReductionEngine.h"
#include "drevnik/PluginProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace drevnik::test
{
inline constexpr double pi = 3.14159265358979323846;

// Voiced speech: words of three syllables (pitch glide around 120 Hz, harmonics shaped by three
// moving formants, a short gap between syllables), separated by pauses. `speechMask` marks the
// samples inside words.
struct SpeechSignal
{
    std::vector<float> samples;
    std::vector<bool> speechMask;
};

inline SpeechSignal makeSpeech (int length, double rate, int leadIn, unsigned seed = 3, float level = 0.1f)
{
    SpeechSignal s;
    s.samples.assign ((size_t) length, 0.0f);
    s.speechMask.assign ((size_t) length, false);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> u (0.0, 1.0);

    const int syllable = (int) (0.22 * rate), gap = (int) (0.04 * rate), pause = (int) (1.0 * rate);
    double phase = 0.0;

    for (int start = leadIn; start + 3 * (syllable + gap) < length; start += 3 * (syllable + gap) + pause)
    {
        for (int syl = 0; syl < 3; ++syl)
        {
            const double f1 = 350.0 + 500.0 * u (rng), f2 = 1000.0 + 1300.0 * u (rng), f3 = 2400.0 + 800.0 * u (rng);
            const double f0a = 100.0 + 40.0 * u (rng), f0b = 100.0 + 40.0 * u (rng);
            const int s0 = start + syl * (syllable + gap);

            for (int i = 0; i < syllable; ++i)
            {
                const double t = (double) i / syllable;
                const double f0 = f0a + (f0b - f0a) * t;
                phase += 2.0 * pi * f0 / rate;
                const double env = std::sin (pi * t) * std::sin (pi * t);
                double v = 0.0;

                for (int h = 1; h * f0 < 0.45 * rate && h <= 60; ++h)
                {
                    const double f = h * f0;
                    auto formant = [f] (double fc, double bw) { return 1.0 / (1.0 + std::pow ((f - fc) / bw, 2.0)); };
                    const double a = (formant (f1, 120.0) + 0.6 * formant (f2, 180.0) + 0.3 * formant (f3, 250.0) + 0.02) / std::sqrt ((double) h);
                    v += a * std::sin (h * phase);
                }

                s.samples[(size_t) (s0 + i)] = (float) (level * env * v);
                s.speechMask[(size_t) (s0 + i)] = env > 0.5;
            }
        }
    }

    return s;
}

// Mains hum at `mains` Hz with seven harmonics falling off.
inline std::vector<float> makeHum (int length, double rate, double mains, float amplitude)
{
    std::vector<float> v ((size_t) length);
    for (int i = 0; i < length; ++i)
    {
        double x = 0.0;
        for (int h = 1; h <= 8; ++h)
            x += std::sin (2.0 * pi * mains * h * i / rate + 0.3 * h) / h;
        v[(size_t) i] = (float) (amplitude * x);
    }
    return v;
}

// White noise (hiss).
inline std::vector<float> makeHiss (int length, float amplitude, unsigned seed = 9)
{
    std::vector<float> v ((size_t) length);
    std::mt19937 rng (seed);
    std::normal_distribution<float> d (0.0f, amplitude);
    for (auto& x : v)
        x = d (rng);
    return v;
}

// Fan noise: low-passed noise (one-pole at about 800 Hz) with a blade tone at 180 Hz.
inline std::vector<float> makeFan (int length, double rate, float amplitude, unsigned seed = 5)
{
    std::vector<float> v ((size_t) length);
    std::mt19937 rng (seed);
    std::normal_distribution<float> d (0.0f, 1.0f);
    const float a = (float) std::exp (-2.0 * pi * 800.0 / rate);
    float y = 0.0f;
    for (int i = 0; i < length; ++i)
    {
        y = a * y + (1.0f - a) * d (rng);
        v[(size_t) i] = amplitude * (4.0f * y + 0.3f * (float) std::sin (2.0 * pi * 180.0 * i / rate));
    }
    return v;
}

inline std::vector<float> add (const std::vector<float>& a, const std::vector<float>& b)
{
    std::vector<float> r (a.size());
    for (size_t i = 0; i < a.size(); ++i)
        r[i] = a[i] + b[i];
    return r;
}

inline double energy (const std::vector<float>& v, int from, int to)
{
    double e = 0.0;
    for (int i = std::max (0, from); i < std::min<int> (to, (int) v.size()); ++i)
        e += (double) v[(size_t) i] * v[(size_t) i];
    return e;
}

inline double db (double ratio) { return 10.0 * std::log10 (ratio); }

// Runs a signal through one engine in blocks of `block` samples.
inline std::vector<float> runEngine (NoiseReductionEngine& engine, std::vector<float> x, const EngineSettings& s, int block = 512)
{
    for (int pos = 0; pos < (int) x.size(); pos += block)
        engine.process (x.data() + pos, std::min (block, (int) x.size() - pos), s);
    return x;
}

// Settings with every reduction off (the impulse maxima at 0, expert mode off).
inline EngineSettings noReduction()
{
    EngineSettings s;
    for (auto* b : { &s.broadband, &s.low, &s.mid, &s.high })
        b->instatMaxRed = 0.0f;
    return s;
}

// The steady estimator alone: expert mode, steady maximum at its top (15 dB), networks off.
inline EngineSettings steadyOnly (float maxDb = 15.0f)
{
    auto s = noReduction();
    s.expertMode = true;
    for (auto* b : { &s.broadband, &s.low, &s.mid, &s.high })
        b->statMaxRed = maxDb;
    return s;
}

inline std::string fixturePath (const char* name) { return std::string (QV_NN_FIXTURES_DIR) + "/" + name; }

inline std::string readText (const std::string& path)
{
    return juce::File (path).loadFileAsString().toStdString();
}
} // namespace drevnik::test
