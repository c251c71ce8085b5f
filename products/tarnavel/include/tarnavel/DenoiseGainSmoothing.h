#pragma once

// Smoothing of the per-bin denoise attenuations across frequency by limiting the length of the
// filter they describe.
//
// Usage (engine, once per hop on which the denoise holder ran, audio thread):
//
//     quenvald::RealFft fft { 11 };                 // the engine's 2048-point plans
//     tarnavel::DenoiseSmoothingBuffers smoothing;  // engine member, no allocation per call
//     tarnavel::smoothDenoiseGains (denoiseGains.data(), fft, smoothing);
//
// gains: 394 natural-log attenuations (bins 0..393, positive cuts), rewritten in place. Bins
// 394..1024 of the magnitude curve repeat bin 393. The impulse response keeps lags 0..63,
// fades lags 64..255 by (256 - n) / 192 and drops lags 256..1023. A bin whose smoothed
// magnitude is zero or not a number gets the attenuation 5.

namespace quenvald
{
class RealFft;
}

namespace tarnavel
{
constexpr int smoothingFftSize = 2048;
constexpr int smoothingNumBins = smoothingFftSize / 2 + 1; // 1025
constexpr int smoothedGainCount = 394;
constexpr float smoothingFallbackAttenuation = 5.0f;

struct DenoiseSmoothingBuffers
{
    float spectrum[2 * smoothingNumBins] {}; // interleaved (re, im)
    float impulse[smoothingFftSize] {};
};

// fft must be a 2048-point transform (order 11); otherwise the gains are left unchanged.
void smoothDenoiseGains (float* gains, quenvald::RealFft& fft, DenoiseSmoothingBuffers& work) noexcept;
} // namespace tarnavel
