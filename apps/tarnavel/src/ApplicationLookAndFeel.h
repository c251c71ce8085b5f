#pragma once

#include "tarnavel/LookAndFeels.h"

namespace tarnavel::standalone
{
// The application's look-and-feel: Tarnavel's, with progress bars whose percentage reads on
// both parts of the bar (black over the cyan part that is done, white over the dark rest; the
// framework picks one tint for both, which disappears into the cyan).
class ApplicationLookAndFeel : public QuenvaldLookandFeel
{
public:
    void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int width, int height, double progress,
                          const juce::String& textToShow) override;
};
} // namespace tarnavel::standalone
