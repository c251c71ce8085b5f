#pragma once

// Casmirel's test fixtures: small networks of the product's shapes (a constant cut, a
// long-term-spectrum matcher), a voice-like signal and its colourations, and spectrum measures.

#include "casmirel/PluginProcessor.h"

#include <array>
#include <string>
#include <vector>

namespace casmirel::test
{
// A network of the product's shapes whose "birds" are `cut` in every band (states pass through).
std::string constantCutNetwork (float cut);
// birds[b] = current feature[b] - reference[b] (64 values): a network that asks, frame by frame,
// for the cut that brings the band levels to the reference.
std::string matchingNetwork (const std::vector<float>& reference);
// The full-size network of the product's architecture with random weights (test fixture).
std::string fixtureNetwork();

// A voice-like signal: a glottal pulse train with a gliding pitch through three formant
// resonators, in syllables with pauses between words, plus a little breath noise.
std::vector<float> syntheticVoice (int numSamples, double rate, unsigned seed);
// The same through a peaking filter (+gainDb at freq, Q 1.2): "boxy" at 400 Hz, "thin" with a cut.
std::vector<float> coloured (const std::vector<float>& x, double rate, double freq, double gainDb);

// Mean natural-log band features (the estimator's 64 bands) of the frames of x: Hann 2048, hop
// 1024, the engine's scaling; silent frames skipped.
std::vector<float> meanBandFeatures (const std::vector<float>& x, int from, int to);

// What a learning run computes, written out step by step: 150 predictions of `estimator` (reset
// first) on the recorded frames (bins 0..308, oldest first) newest first and then silence,
// 1/100 of each from frame 51 on, the smoothing after every frame, the minimum taken afresh on
// every frame from 51 on and removed in ten steps when above 0, and the make-up in dB.
struct Learned
{
    std::vector<float> curve;
    float makeUpDb = 0.0f;
};
Learned referenceLearning (const std::vector<std::vector<float>>& recorded, EqEstimator& estimator);

// Runs a processor over the signal in blocks (mono). Returns the output.
std::vector<float> runMono (TamskVstAudioProcessor& p, const std::vector<float>& x, int block);
} // namespace casmirel::test
