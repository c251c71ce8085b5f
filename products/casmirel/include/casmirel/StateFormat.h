#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace casmirel
{
// The static curve as it travels in the saved state: the bytes of its floats (IEEE-754 single
// precision, little-endian) as two lower-case hexadecimal digits each, high nibble first.
std::string toHexString (const void* data, std::size_t numBytes);

// Reads a "gains" text back into `numValues` floats. Accepted: hexadecimal digits only (either
// case), exactly the length that holds numValues floats (a trailing odd part of up to one
// float less than a whole is tolerated, as the writer's readers always have), every value finite
// and within [minValue, maxValue]. Anything else returns false and leaves `out` alone.
bool parseCurveHex (const juce::String& text, int numValues, float minValue, float maxValue, std::vector<float>& out);
} // namespace casmirel
