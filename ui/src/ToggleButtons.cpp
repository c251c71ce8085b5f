/*
 * Draws toggle buttons through custom look-and-feel classes, and supplies a cross-shaped button, a
 * filled rectangle and image scaling. For a toggle, drawToggleButton passes the full button size
 * and state to drawTickBox, which the styles define to paint text, images or icons. The text and
 * drawable buttons own their look and feel and keep their text or images in it. Drawables are
 * rendered at native size, then shrunk by createDesktopScaledImage to suit the display's pixels.
 */
#include "qv_ui/ToggleButtons.h"
#include "qv_ui/Resources.h"

namespace quenvald::ui
{
void ToggleFaceLF::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    if (! button.isEnabled())
        g.setOpacity (0.5f);

    drawTickBox (g, button, 0.0f, 0.0f, (float) button.getWidth(), (float) button.getHeight(), button.getToggleState(),
                 button.isEnabled(), highlighted, down);
}

//==============================================================================
void ToggleTextButton::ToggleTextButtonLF::drawTickBox (juce::Graphics& g, juce::Component& component, float, float,
                                                        float w, float h, bool ticked, bool, bool highlighted, bool)
{
    g.setFont (0.9f * (float) component.getHeight());
    // Ticked wins over hover, so a selected button stays white under the mouse.
    const auto colour = ticked ? juce::Colour (0xffffffff) : highlighted ? juce::Colour (0xff00ffff) : juce::Colour (0xffb4b4b4);
    // Keep the opacity the shared drawing set for disabled buttons.
    g.setColour (colour.withMultipliedAlpha (component.isEnabled() ? 1.0f : 0.5f));
    g.drawText (text, juce::Rectangle<float> (0.0f, 0.0f, w, h), juce::Justification::left, true);
}

ToggleTextButton::ToggleTextButton()
{
    setLookAndFeel (&lookAndFeel);
}

ToggleTextButton::~ToggleTextButton()
{
    // The look and feel is a member and is destroyed before the Component base, so it must be
    // detached first.
    setLookAndFeel (nullptr);
}

void ToggleTextButton::setText (const juce::String& newText)
{
    lookAndFeel.text = newText;
}

//==============================================================================
void ToggleDrawableButton::ToggleDrawableButtonLF::drawTickBox (juce::Graphics& g, juce::Component&, float, float,
                                                                float width, float height, bool ticked, bool,
                                                                bool highlighted, bool down)
{
    auto* d = ticked ? onImage.get() : offImage.get();
    if (d == nullptr)
        return;

    // -1 means no override: without hover or press, the opacity set in drawToggleButton stays.
    // Press is tested last and wins over hover.
    float opacity = -1.0f;
    if (highlighted)
        opacity = 0.9f;
    if (down)
        opacity = 0.8f;
    if (opacity >= 0.0f)
        g.setOpacity (opacity);

    const auto b = d->getDrawableBounds();
    // Bounds under one pixel would give an empty image and, at zero, a division by zero below.
    if (b.getWidth() < 1.0f || b.getHeight() < 1.0f)
        return;

    juce::Image rendered (juce::Image::ARGB, (int) b.getWidth(), (int) b.getHeight(), true);
    {
        juce::Graphics ig (rendered);
        d->drawWithin (ig, { 0.0f, 0.0f, b.getWidth(), b.getHeight() }, juce::RectanglePlacement::centred, 1.0f);
    }

    // The smaller ratio keeps the proportions: 64 by 32 in a 32 by 32 button gives 0.5, so it is
    // drawn 32 by 16, 8 pixels from the top.
    const auto s = juce::jmin (width / b.getWidth(), height / b.getHeight());
    const auto dw = (int) std::round (b.getWidth() * s);
    const auto dh = (int) std::round (b.getHeight() * s);
    // The context's scale covers the desktop's factor, the component's own transforms and the
    // display's density; createDesktopScaledImage adds the density itself.
    const auto G = (float) (g.getInternalContext().getPhysicalPixelScaleFactor() / getDesktopDisplayScale());
    // With a context scale of 3 and a display scale of 2, G is 1.5: a dw of 32 asks for 48, which
    // the display scale turns into 96 pixels, 3 per unit.
    const auto scaled = createDesktopScaledImage (rendered, (int) ((float) dw * G), (int) ((float) dh * G));

    g.drawImage (scaled, (int) ((width - (float) dw) * 0.5f), (int) ((height - (float) dh) * 0.5f), dw, dh,
                 0, 0, scaled.getWidth(), scaled.getHeight());
}

ToggleDrawableButton::ToggleDrawableButton()
{
    setLookAndFeel (&lookAndFeel);
}

ToggleDrawableButton::~ToggleDrawableButton()
{
    setLookAndFeel (nullptr);
}

void ToggleDrawableButton::setImages (const juce::Drawable* off, const juce::Drawable* on)
{
    // The button keeps its own copies, so the caller still owns the originals. Null clears that
    // state, and nothing is drawn for it.
    lookAndFeel.offImage = off != nullptr ? off->createCopy() : nullptr;
    lookAndFeel.onImage = on != nullptr ? on->createCopy() : nullptr;
}

//==============================================================================
SwitchButtonLF::SwitchButtonLF (const KitConfig& config)
    : geometry (config.bypassSwitch)
{
    iconOff = getResourceDrawable ("power_off_png");
    iconOffHover = getResourceDrawable ("power_off_hover_png");
    iconOn = getResourceDrawable ("power_on_png");
    iconOnHover = getResourceDrawable ("power_on_hover_png");
}

SwitchButtonLF::~SwitchButtonLF() = default;

juce::Rectangle<float> SwitchButtonLF::getIconArea (float width, float height) const
{
    // A square as tall as the space below iconTop, 2 right of centre: 60 by 50 with iconTop 14
    // gives side 36 at x = 30 - 18 + 2 = 14.
    const auto s = (int) (height - geometry.iconTop);
    return { 0.5f * width - (float) (s / 2) + 2.0f, geometry.iconTop, (float) s, (float) s };
}

void SwitchButtonLF::drawTickBox (juce::Graphics& g, juce::Component&, float, float, float width, float height,
                                  bool ticked, bool enabled, bool highlighted, bool)
{
    // drawWithin takes its own opacity, so a disabled icon is dimmed through this value.
    const auto opacity = enabled ? 1.0f : 0.5f;

    g.setColour (ThemeColours::foreground);
    g.setFont (geometry.captionFontHeight);
    g.drawText (labelText, juce::Rectangle<float> (0.0f, 0.0f, width, geometry.captionBand), juce::Justification::centred, true);

    auto* icon = ticked ? (highlighted ? iconOnHover.get() : iconOn.get())
                        : (highlighted ? iconOffHover.get() : iconOff.get());
    if (icon != nullptr)
        icon->drawWithin (g, getIconArea (width, height), juce::RectanglePlacement::fillDestination, opacity);
}

//==============================================================================
void ScaleButtonLF::drawTickBox (juce::Graphics& g, juce::Component&, float, float, float width, float,
                                 bool ticked, bool, bool highlighted, bool)
{
    const juce::Rectangle<float> band (0.0f, 0.0f, width, 13.0f);
    g.setColour (ThemeColours::foreground);
    g.setFont (13.0f);

    // Hovering replaces the sign with a hint naming what a click will do, so the ticked state
    // offers 1x.
    if (highlighted)
    {
        g.setColour (juce::Colour (0xff000000));
        g.fillRect (band);
        g.setColour (juce::Colour (0xff00ffff));
        g.drawText (ticked ? "switch to 1x UI size" : "switch to 2x UI size", band, juce::Justification::left, true);
        return;
    }

    g.setFont (23.0f);
    g.setColour (ThemeColours::foreground);
    g.drawText (ticked ? "-" : "+", band, juce::Justification::left, true);
}

//==============================================================================
CloseButton::CloseButton (const juce::String& name, juce::Colour normal, juce::Colour over, juce::Colour down)
    : juce::ShapeButton (name, normal, over, down)
{
}

void CloseButton::resized()
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    juce::Path p;
    // Two thin four-sided strips form the cross, their corners set one pixel apart to give them
    // width. At 10 by 10 the first runs (0,1), (9,10), (10,9), (1,0).
    p.startNewSubPath (0.0f, 1.0f);
    p.lineTo (w - 1.0f, h);
    p.lineTo (w, h - 1.0f);
    p.lineTo (1.0f, 0.0f);
    p.closeSubPath();
    p.startNewSubPath (0.0f, h - 1.0f);
    p.lineTo (w - 1.0f, 0.0f);
    p.lineTo (w, 1.0f);
    p.lineTo (1.0f, h);
    p.closeSubPath();

    // The first flag stays false because fitting the button to the shape would change its size
    // from within resized().
    setShape (p, false, true, true);
}

//==============================================================================
RectangleComponent::RectangleComponent() = default;

void RectangleComponent::paint (juce::Graphics& g)
{
    g.setColour (colour);
    g.fillRect (getLocalBounds());
}

//==============================================================================
double getDesktopDisplayScale()
{
    auto& desktop = juce::Desktop::getInstance();
    juce::Point<int> p;
    // The origin of the first desktop component picks the display; without one, (0,0) does.
    if (desktop.getNumComponents() > 0)
        p = desktop.getComponent (0)->localPointToGlobal (juce::Point<int>());

    if (auto* display = desktop.getDisplays().getDisplayForPoint (p))
        return display->scale;
    return 1.0;
}

juce::Image createDesktopScaledImage (const juce::Image& image, int width, int height)
{
    auto copy = image.createCopy();
    if (! copy.isValid())
        return copy;

    const auto k = getDesktopDisplayScale();
    const auto tw = (int) (width * k);
    const auto th = (int) (height * k);

    // Never enlarges: if either side is already below the target, the copy comes back at its own
    // size, so callers must read the size from the result.
    if (tw <= 0 || th <= 0 || copy.getWidth() < tw || copy.getHeight() < th)
        return copy;

    // Halves step by step, clamped at the target, so no single step shrinks far beyond half: from
    // 100 to 20 it goes 100, 50, 25, and the last rescale below gives 20.
    while (copy.getWidth() > 2 * tw || copy.getHeight() > 2 * th)
    {
        const auto nw = juce::jmax (tw, copy.getWidth() / 2);
        const auto nh = juce::jmax (th, copy.getHeight() / 2);
        if (nw == copy.getWidth() && nh == copy.getHeight())
            break;
        copy = copy.rescaled (nw, nh, juce::Graphics::mediumResamplingQuality);
    }

    if (copy.getWidth() != tw || copy.getHeight() != th)
        copy = copy.rescaled (juce::jmax (1, tw), juce::jmax (1, th), juce::Graphics::mediumResamplingQuality);

    return copy;
}

} // namespace quenvald::ui
