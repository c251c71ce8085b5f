#pragma once

namespace zerrina::ids
{
constexpr const char* inputGain = "input_gain";               // "Drive", 0 ... 10
constexpr const char* bypass = "bypass";                      // "Bypass", an engine switch
constexpr const char* noiseSuppression = "noise_suppression"; // "Noise Supression" (host-visible spelling)
constexpr const char* outputGain = "output_gain";             // "Output Gain", -15 ... 15 dB
} // namespace zerrina::ids
