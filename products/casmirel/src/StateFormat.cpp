/*
 * Writes memory as lowercase hex text and reads such text back as a curve of floats. The parser
 * takes each group of 8 digits as a little-endian float, which fits toHexString() output on
 * little-endian machines, and fills its result only when the whole text has passed the checks.
 */
#include "casmirel/StateFormat.h"

#include <cmath>
#include <cstring>

namespace casmirel
{
std::string toHexString (const void* data, std::size_t numBytes)
{
    static const char* digits = "0123456789abcdef";
    const auto* p = static_cast<const unsigned char*> (data);
    std::string s;
    s.resize (2 * numBytes);

    for (std::size_t i = 0; i < numBytes; ++i)
    {
        s[2 * i] = digits[p[i] >> 4];
        s[2 * i + 1] = digits[p[i] & 15];
    }

    return s;
}

namespace
{
    int hexDigit (juce::juce_wchar c) noexcept
    {
        if (c >= '0' && c <= '9') return (int) (c - '0');
        if (c >= 'a' && c <= 'f') return (int) (c - 'a' + 10);
        if (c >= 'A' && c <= 'F') return (int) (c - 'A' + 10);
        return -1;
    }
} // namespace

bool parseCurveHex (const juce::String& text, int numValues, float minValue, float maxValue, std::vector<float>& out)
{
    const int wanted = 8 * numValues;
    const int length = text.length();

    // 8 characters per float: the decoded byte count divided by 4 must be numValues.
    if (numValues <= 0 || length < wanted || length > wanted + 7)
        return false;

    auto chars = text.getCharPointer();

    // Surplus digits, up to 7 beyond the last float, must be hex too but are otherwise ignored.
    // After this pass hexDigit() can't return -1 in the decoding loop.
    for (int i = 0; i < length; ++i)
        if (hexDigit (chars.getAndAdvance()) < 0)
            return false;

    std::vector<unsigned char> bytes ((size_t) (4 * numValues));
    chars = text.getCharPointer();

    for (auto& b : bytes)
    {
        const int hi = hexDigit (chars.getAndAdvance());
        const int lo = hexDigit (chars.getAndAdvance());
        b = (unsigned char) (16 * hi + lo);
    }

    std::vector<float> values ((size_t) numValues);

    for (int i = 0; i < numValues; ++i)
    {
        const unsigned char* p = bytes.data() + 4 * i;
        // The digits 0000803f give 0x3f800000, which is 1.0.
        const uint32_t bits = (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
        float v;
        std::memcpy (&v, &bits, sizeof (v));

        // NaN needs its own test because it compares false with both limits.
        if (! std::isfinite (v) || v < minValue || v > maxValue)
            return false;

        values[(size_t) i] = v;
    }

    out = std::move (values);
    return true;
}
} // namespace casmirel
