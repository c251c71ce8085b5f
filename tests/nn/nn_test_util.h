#pragma once

#include "fdeep/fdeep.hpp"
#include "nn_model_text.h"

#include <random>
#include <string>
#include <vector>

namespace quenvald::test
{
inline void silentLogger (const std::string&) {}

fdeep::model loadModel (const std::string& text, bool verify = false);

std::string shapeList (const std::vector<std::vector<int>>& shapes);

// A model of one input layer "in" and one layer "L" under test.
std::string singleLayerText (const std::string& cls, const std::string& config, const std::vector<int>& inShape,
                             const std::vector<int>& outShape, std::vector<WeightArray> weights);

// Evaluates through predict() and returns the values of each output.
std::vector<std::vector<float>> evaluate (const fdeep::model& m, const std::vector<std::vector<float>>& inputs);

// Largest |a-b| / max(1, |b|).
double maxRelError (const std::vector<float>& a, const std::vector<float>& b);
} // namespace quenvald::test
