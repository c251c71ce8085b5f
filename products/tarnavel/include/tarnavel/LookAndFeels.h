#pragma once

#include <qv_ui/AboutWindow.h>
#include <qv_ui/QuenvaldLookandFeel.h>
#include <qv_ui/Resources.h>
#include <qv_ui/ToggleButtons.h>

namespace tarnavel
{
// Fonts in the embedded Montserrat faces. Every font here names its typeface itself, so that the
// editor's texts do not depend on which look-and-feel is the framework's default when they draw.
juce::Font regularFont (float height);
juce::Font boldFont (float height);

// `font` with the embedded face when it names the default sans-serif face (bold for bold), else
// unchanged; height, horizontal scale and kerning are kept (the kit's).
using quenvald::ui::withEmbeddedTypeface;

// The kit's About window names only a height for its links; this gives them the embedded face
// (its labels get it from the look-and-feel). Does nothing to a window without the kit's section.
void useEmbeddedFaceForLinks (quenvald::ui::AboutWindow& window);

// The editor-wide look-and-feel: the kit's theme with Tarnavel's kit values (the full colour
// scheme, check-box toggles) drawing its texts in the embedded face. The editor sets it on
// itself (its children inherit it) and installs it as the framework's default while it is open;
// the standalone application makes it the default of the whole application.
class QuenvaldLookandFeel : public quenvald::ui::QuenvaldLookandFeel
{
public:
    QuenvaldLookandFeel();

    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;
    juce::Font getLabelFont (juce::Label&) override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
};

// The UI-size toggle: the kit's "+" / "-" glyph and hover hint, in the embedded face.
class ScaleButtonLF : public quenvald::ui::ScaleButtonLF
{
public:
    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h,
                      bool ticked, bool enabled, bool highlighted, bool down) override;
};

// The panel's vertical amount sliders: a track in the slider's background colour, a cyan value
// track, a light round thumb with a black centre, and white value text at 14 pixels.
class QuenvaldMakeUpSliderLF : public juce::LookAndFeel_V4
{
public:
    void drawLabel (juce::Graphics&, juce::Label&) override;
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawLinearSliderThumb (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                                float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
};

// Small toggles ("automatic", "link left+right", the LUFS targets, the level selectors): a small
// round-cornered box with a cyan disc when on, and the button text in white to its right.
class SlimToggleLF : public juce::LookAndFeel_V3
{
public:
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;
    void changeToggleButtonWidthToFitText (juce::ToggleButton&) override;
    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h,
                      bool ticked, bool enabled, bool highlighted, bool down) override;

    static float fontHeightFor (float buttonHeight) noexcept { return juce::jmin (12.0f, 0.9f * buttonHeight); }
    static float tickSizeFor (float buttonHeight) noexcept { return 0.8f * fontHeightFor (buttonHeight); }
};

// The "Expert Mode" toggle drawn as the two words "Normal" and "Expert", the current one in cyan.
class ExpertToggleLF : public juce::LookAndFeel_V3
{
public:
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;

    // The colours of the two words for a toggle state and hover.
    static std::pair<juce::Colour, juce::Colour> wordColours (bool on, bool highlighted) noexcept;
};
} // namespace tarnavel
