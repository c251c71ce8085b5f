#pragma once

// Deterministic test signals: sines, pink noise and a speech-like voice (pulse train through
// moving formants, with syllables).

#include <cmath>
#include <cstdint>
#include <vector>

namespace tarnavel::test
{
constexpr double pi = 3.14159265358979323846;

class Random
{
public:
    explicit Random (std::uint64_t seed) : state (seed * 2862933555777941757ULL + 3037000493ULL) {}
    double uniform() // [-1, 1)
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return (double) (state >> 11) * (2.0 / 9007199254740992.0) - 1.0;
    }

private:
    std::uint64_t state;
};

inline std::vector<float> sine (double freq, double rate, int n, double amplitude)
{
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = (float) (amplitude * std::sin (2.0 * pi * freq * i / rate));
    return x;
}

// Pink noise (Paul Kellet's filter on white noise), peak about `amplitude`.
inline std::vector<float> pinkNoise (double /*rate*/, int n, double amplitude, std::uint64_t seed = 7)
{
    Random r (seed);
    std::vector<float> x ((size_t) n);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (int i = 0; i < n; ++i)
    {
        const double w = r.uniform();
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        x[(size_t) i] = (float) (amplitude * 0.11 * (b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362));
        b6 = w * 0.115926;
    }
    return x;
}

// A voice-like signal: a glottal pulse train (pitch gliding 95..150 Hz) through three formant
// resonators that move from syllable to syllable (4 per second), with a syllabic envelope
// (depth set by `envelopeFloor`, 0..1) and a little breath noise.
// With steadyVowel the formants only wobble around one vowel, so that the loudness over 400 ms
// stays nearly constant (a steady talker for closed-loop level tests).
inline std::vector<float> speechLike (double rate, int n, double amplitude, double envelopeFloor = 0.2,
                                      std::uint64_t seed = 11, bool steadyVowel = false)
{
    Random r (seed);
    static const double vowels[5][3] = { { 730, 1090, 2440 }, { 270, 2290, 3010 }, { 530, 1840, 2480 },
                                         { 570, 840, 2410 }, { 300, 870, 2240 } };
    const double bandwidths[3] = { 80, 100, 140 };
    double s1[3] = {}, s2[3] = {};
    double phase = 0;
    std::vector<float> x ((size_t) n);
    const int syllable = (int) (rate / 4.0);

    for (int i = 0; i < n; ++i)
    {
        const int syl = i / syllable;
        const double t = (double) (i % syllable) / syllable;
        const double f0 = 95.0 + 55.0 * (0.5 + 0.5 * std::sin (2.0 * pi * 0.37 * i / rate));
        phase += f0 / rate;
        double source = 0.0;
        if (phase >= 1.0)
        {
            phase -= 1.0;
            source = 1.0;
        }
        source += 0.02 * r.uniform();

        const int v = steadyVowel ? 0 : (syl * 3 + 1) % 5;
        const double wobble = steadyVowel ? 1.0 + 0.08 * std::sin (2.0 * pi * 0.7 * i / rate) : 1.0;
        double y = 0.0;
        for (int f = 0; f < 3; ++f)
        {
            const double fc = vowels[v][f] * wobble;
            const double rr = std::exp (-pi * bandwidths[f] / rate);
            const double a1 = -2.0 * rr * std::cos (2.0 * pi * fc / rate);
            const double a2 = rr * rr;
            const double out = (1.0 - rr) * source - a1 * s1[f] - a2 * s2[f];
            s2[f] = s1[f];
            s1[f] = out;
            y += out / (f + 1);
        }

        const double env = envelopeFloor + (1.0 - envelopeFloor) * std::pow (std::sin (pi * t), 2.0);
        x[(size_t) i] = (float) (amplitude * env * y * 8.0);
    }
    return x;
}

inline void scale (std::vector<float>& x, double gain)
{
    for (auto& v : x)
        v = (float) (v * gain);
}

inline double dbToGain (double db) { return std::pow (10.0, db / 20.0); }
inline double gainToDb (double g) { return 20.0 * std::log10 (g); }
} // namespace tarnavel::test
