/*
 * Fills four colour tables at construction and turns a row index into an opaque colour. Lookup
 * does not interpolate between rows, so a table of nine rows yields nine colours.
 */
#include "qv_ui/ColourMaps.h"
#include "ColourMapData.h"

namespace quenvald::ui
{
// An index outside the table takes the nearest end: with 9 rows, -3 gives row 0 and 20 gives row
// 8. The table needs at least one row.
juce::Colour ColourTable::toColour (int index) const
{
    const auto& e = entries[(size_t) juce::jlimit (0, (int) entries.size() - 1, index)];
    return juce::Colour::fromFloatRGBA (juce::jlimit (0.0f, 1.0f, e.r), juce::jlimit (0.0f, 1.0f, e.g),
                                        juce::jlimit (0.0f, 1.0f, e.b), 1.0f);
}

namespace
{
void fill (ColourTable& table, const float (*rows)[3], int count)
{
    // Rows are appended, so the table must start empty for size to match the entries.
    table.entries.reserve ((size_t) count);
    for (int i = 0; i < count; ++i)
        table.entries.push_back ({ rows[i][0], rows[i][1], rows[i][2] });
    table.size = count;
}
} // namespace

ColourMaps::ColourMaps()
{
    fill (inferno, colourmapdata::infernoData, 256);
    fill (magma, colourmapdata::magmaData, 256);

    static const float jetRows[9][3] = { { 0.0f, 0.0f, 0.5f }, { 0.0f, 0.0f, 1.0f }, { 0.0f, 0.5f, 1.0f },
                                         { 0.0f, 1.0f, 1.0f }, { 0.5f, 1.0f, 0.5f }, { 1.0f, 1.0f, 0.0f },
                                         { 1.0f, 0.5f, 0.0f }, { 1.0f, 0.0f, 0.0f }, { 0.5f, 0.0f, 0.0f } };
    fill (jet, jetRows, 9);

    static const float rampRows[3][3] = { { 0.0f, 0.0f, 0.0f }, { 0.0f, 0.5f, 0.7f }, { 0.0f, 1.0f, 1.0f } };
    fill (ramp, rampRows, 3);
}

ColourMaps::~ColourMaps() = default;

} // namespace quenvald::ui
