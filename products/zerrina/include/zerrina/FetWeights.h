#pragma once

#include <array>

namespace zerrina
{
// The FET network's trained weights: 72 input-kernel values (columns z, r, candidate), the
// 24 x 72 recurrent kernel row by row, then the 24 output weights.
constexpr int fetWeightCount = 72 + 24 * 72 + 24;
extern const std::array<float, fetWeightCount> fetWeights;
} // namespace zerrina
