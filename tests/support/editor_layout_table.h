#pragma once

// Editor tests' shared pieces: a table of where each child component must lie, and a count of
// the bright pixels that shows a picture was actually drawn.

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace quenvald::test
{
template <typename Editor>
struct ExpectedBounds
{
    const char* name;
    std::function<juce::Component&(Editor&)> get;
    juce::Rectangle<int> bounds;
};

// The editor's own bounds, then every row's component at its logical bounds.
template <typename Editor>
void expectBoundsTable (Editor& editor, juce::Rectangle<int> editorBounds, const std::vector<ExpectedBounds<Editor>>& table)
{
    EXPECT_EQ (editor.getBounds(), editorBounds);

    for (const auto& row : table)
        EXPECT_EQ (row.get (editor).getBounds(), row.bounds) << row.name;
}

// Pixels brighter than half, sampling every `step`-th pixel of every `step`-th row.
inline int countBrightPixels (const juce::Image& image, int step)
{
    int bright = 0;
    for (int y = 0; y < image.getHeight(); y += step)
        for (int x = 0; x < image.getWidth(); x += step)
            bright += image.getPixelAt (x, y).getBrightness() > 0.5f ? 1 : 0;
    return bright;
}
} // namespace quenvald::test
