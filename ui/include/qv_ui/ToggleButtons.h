#pragma once

#include "KitConfig.h"
#include "ThemeColours.h"

namespace quenvald::ui
{
/** Base of the toggle look-and-feels: the whole face of the button is what drawTickBox draws. */
class ToggleFaceLF : public juce::LookAndFeel_V3
{
public:
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;
};

/** Toggle whose face is a text: white when on, cyan under the mouse, light grey otherwise. */
class ToggleTextButton : public juce::ToggleButton
{
public:
    class ToggleTextButtonLF : public ToggleFaceLF
    {
    public:
        void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h,
                          bool ticked, bool enabled, bool highlighted, bool down) override;
        juce::String text;
    };

    ToggleTextButton();
    ~ToggleTextButton() override;

    void setText (const juce::String& newText);
    const juce::String& getText() const noexcept { return lookAndFeel.text; }

private:
    ToggleTextButtonLF lookAndFeel;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ToggleTextButton)
};

/** Toggle whose face is one of two drawables, centred and scaled to fit. */
class ToggleDrawableButton : public juce::ToggleButton
{
public:
    class ToggleDrawableButtonLF : public ToggleFaceLF
    {
    public:
        void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h,
                          bool ticked, bool enabled, bool highlighted, bool down) override;
        std::unique_ptr<juce::Drawable> offImage, onImage;
    };

    ToggleDrawableButton();
    ~ToggleDrawableButton() override;

    /** Stores copies of both drawables; the caller keeps its own. */
    void setImages (const juce::Drawable* off, const juce::Drawable* on);

private:
    ToggleDrawableButtonLF lookAndFeel;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ToggleDrawableButton)
};

/** Power switch with a caption above: cyan symbol when off, red when on, darker under the mouse.
    The caption's font and strip and the icon's top come from the product's kit settings. */
class SwitchButtonLF : public ToggleFaceLF
{
public:
    explicit SwitchButtonLF (const KitConfig& config = {});
    ~SwitchButtonLF() override;

    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h,
                      bool ticked, bool enabled, bool highlighted, bool down) override;

    /** The icon rectangle for a button of the given size: a square of side trunc(height - top)
        at (width / 2 - trunc(side / 2) + 2, top). */
    juce::Rectangle<float> getIconArea (float width, float height) const;
    const KitConfig::Switch& getGeometry() const noexcept { return geometry; }

    juce::String labelText { "Bypass" };
    std::unique_ptr<juce::Drawable> iconOff, iconOffHover, iconOn, iconOnHover;

private:
    KitConfig::Switch geometry;
};

/** UI-size switch: "+" (toggle off, 1x) or "-" (toggle on, 2x), with a hint band under the mouse. */
class ScaleButtonLF : public ToggleFaceLF
{
public:
    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h,
                      bool ticked, bool enabled, bool highlighted, bool down) override;
};

/** Cross-shaped shape button. */
class CloseButton : public juce::ShapeButton
{
public:
    CloseButton (const juce::String& name, juce::Colour normal, juce::Colour over, juce::Colour down);
    void resized() override;
};

/** A plain coloured rectangle, used as a veil. */
class RectangleComponent : public juce::Component
{
public:
    RectangleComponent();
    void paint (juce::Graphics&) override;
    juce::Colour colour { ThemeColours::background };
};

/** A copy of image resampled to width x height multiplied by the display scale
    (halving steps first, then one final rescale). A source smaller than the target is
    returned unscaled. */
juce::Image createDesktopScaledImage (const juce::Image& image, int width, int height);

/** The display scale createDesktopScaledImage uses. */
double getDesktopDisplayScale();

} // namespace quenvald::ui
