/*
 * Draws the bar through the base class with an empty text, then draws the text twice at the same
 * place, each pass clipped to one side of the edge of progress.
 */
#include "ApplicationLookAndFeel.h"

namespace tarnavel::standalone
{
void ApplicationLookAndFeel::drawProgressBar (juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                                              double progress, const juce::String& textToShow)
{
    QuenvaldLookandFeel::drawProgressBar (g, bar, width, height, progress, {});

    if (textToShow.isEmpty())
        return;

    g.setFont (regularFont ((float) height * 0.6f));
    // A width of 200 at 0.25 gives 50. Progress outside 0..1 gives 0, so the whole text is white.
    const int done = (progress >= 0.0 && progress <= 1.0) ? juce::roundToInt (width * progress) : 0;

    const std::pair<juce::Rectangle<int>, juce::Colour> parts[] = {
        { { 0, 0, done, height }, juce::Colours::black },
        { { done, 0, width - done, height }, juce::Colours::white },
    };

    for (const auto& [area, colour] : parts)
    {
        if (area.isEmpty())
            continue;

        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (area);
        g.setColour (colour);
        g.drawText (textToShow, 0, 0, width, height, juce::Justification::centred, false);
    }
}
} // namespace tarnavel::standalone
