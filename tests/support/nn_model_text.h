// Writes model texts in the Keras/frugally-deep JSON format for tests and benchmarks:
// an architecture built layer by layer, weights as base64 float32 strings of 1,024
// characters with "\/" escapes, optional reference cases.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace quenvald::test
{
std::string base64Encode (const void* data, std::size_t bytes);

struct WeightArray
{
    std::string name;
    std::vector<float> values;
};

struct ModelTextBuilder
{
    // Adds an input layer; shape without the batch axis.
    void input (const std::string& name, const std::vector<int>& shape);
    // Adds a layer; config is a JSON object text without "name" (added here);
    // inbound lists the producing layers as "name" or "name:tensor".
    void layer (const std::string& className, const std::string& name, const std::string& config,
                const std::vector<std::string>& inbound);
    void weights (const std::string& layerName, std::vector<WeightArray> arrays);
    // Output entries as "name" or "name:tensor".
    void outputs (const std::vector<std::string>& names);

    // Full text. inputShapes / outputShapes: JSON lists of shapes (written as given).
    std::string text (const std::string& inputShapes, const std::string& outputShapes, bool offsetFlags = false,
                      const std::string& testsJson = {}, const std::string& hash = "00") const;

    std::string modelName = "model";
    std::string className = "Functional";
    std::vector<std::string> layers, inputNames, outputEntries;
    std::vector<std::pair<std::string, std::vector<WeightArray>>> params;
};

// One reference case: input tensors and expected output tensors, each as (shape, values).
using ShapedValues = std::pair<std::vector<int>, std::vector<float>>;
std::string testsJson (const std::vector<std::pair<std::vector<ShapedValues>, std::vector<ShapedValues>>>& cases);

std::vector<float> randomValues (std::mt19937& rng, std::size_t n, float scale);

// The reverberation network (five inputs, outputs [birds, GRU1 state, GRU2s state])
// with random weights.
std::string reverbModelText (std::uint32_t seed);
} // namespace quenvald::test
