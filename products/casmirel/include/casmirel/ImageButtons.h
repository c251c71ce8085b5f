#pragma once

#include "casmirel/PluginProcessor.h"

#include <qv_ui/QuenvaldLookandFeel.h>
#include <qv_ui/ToggleButtons.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace casmirel
{
// A copy of the image re-rendered at the pixel size that width x height occupy on the display:
// halving steps while it is more than twice the target, then one final rescale to exactly the
// target (a small source is enlarged). An empty image stays empty.
juce::Image createDesktopScaledImage (const juce::Image& image, int width, int height);

// Renders a drawable into an ARGB image of its own bounds' size.
juce::Image renderDrawable (const juce::Drawable& drawable);

// The editor's look: the kit's theme with this product's toggle (text at 0.9 of the height after a
// tick box that fills with a cyan dot), a bold 20 px alert title and alert windows with 10 more
// pixels above and below their message and buttons.
class QuenvaldLookandFeel : public quenvald::ui::QuenvaldLookandFeel
{
public:
    using quenvald::ui::QuenvaldLookandFeel::QuenvaldLookandFeel;

    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;
    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked, bool enabled,
                      bool highlighted, bool down) override;
    juce::Font getAlertWindowTitleFont() override;
    juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message, const juce::String& button1,
                                          const juce::String& button2, const juce::String& button3, juce::MessageBoxIconType iconType,
                                          int numButtons, juce::Component* associatedComponent) override;
};

// Text toggle of the mode switches: the text centred at 0.9 of the button height, cyan when on,
// white under the mouse, light grey otherwise.
class ToggleTextButton : public juce::ToggleButton
{
public:
    class ToggleTextButtonLF : public quenvald::ui::ToggleFaceLF
    {
    public:
        void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked, bool enabled,
                          bool highlighted, bool down) override;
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

// Two-state icon toggle: the off or on drawable fitted (proportions kept) into the button less
// `margin` pixels, centred; 0.9 opacity under the mouse, 0.8 while held down.
class ToggleDrawableButton : public juce::ToggleButton
{
public:
    class ToggleDrawableButtonLF : public quenvald::ui::ToggleFaceLF
    {
    public:
        void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked, bool enabled,
                          bool highlighted, bool down) override;
        std::unique_ptr<juce::Drawable> offImage, onImage;
        float margin = 0.0f;
    };

    ToggleDrawableButton();
    ~ToggleDrawableButton() override;

    // Stores copies of both drawables; the caller keeps its own.
    void setImages (const juce::Drawable* off, const juce::Drawable* on);

    ToggleDrawableButtonLF lookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ToggleDrawableButton)
};

// Momentary icon button: the image of its state (normal, over, down) fitted into the button less
// `margin` pixels, centred; half opacity while it or a parent is disabled. Its whole bounds react.
class RescaleImageButton : public juce::ImageButton
{
public:
    class RescaleImageButtonLF : public juce::LookAndFeel_V3
    {
    public:
        void drawImageButton (juce::Graphics&, juce::Image*, int imageX, int imageY, int imageW, int imageH,
                              const juce::Colour& overlayColour, float imageOpacity, juce::ImageButton&) override;
        float margin = 0.0f;
    };

    RescaleImageButton();
    ~RescaleImageButton() override;

    // Renders each drawable to an image and installs the three (the drawables are not kept).
    void setDrawables (const juce::Drawable& normal, const juce::Drawable& over, const juce::Drawable& down);

    RescaleImageButtonLF lookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RescaleImageButton)
};

// An icon button with a small title above it (font 10 px per 35 px of height, at least 10).
template <typename Inner>
class TitledButton : public juce::Component
{
public:
    TitledButton()
    {
        title.setText ({}, juce::dontSendNotification);
        title.setFont (juce::Font (11.0f, juce::Font::plain));
        title.setJustificationType (juce::Justification::centred);
        title.setInterceptsMouseClicks (false, false);
        addAndMakeVisible (title);
        addAndMakeVisible (button);
    }

    void setTitle (const juce::String& text) { title.setText (text, juce::dontSendNotification); }

    void resized() override
    {
        const float s = juce::jmax ((float) getHeight() / 35.0f, 1.0f);
        title.setFont (juce::Font (s * 10.0f, juce::Font::plain));
        title.setBounds (0, 0, getWidth(), (int) std::round (s * 12.0f));
        const int q = (int) std::round (s * 15.0f);
        button.setBounds (0, q, getWidth(), getHeight() - q);
    }

    Inner button;
    juce::Label title;
};

using TitledToggleDrawableButton = TitledButton<ToggleDrawableButton>;
using TitledRescaleImageButton = TitledButton<RescaleImageButton>;

// The three buttons of the header that exist only in dynamic mode: each shows itself exactly
// while "static_mode" is off.
class SnapshotButton : public TitledRescaleImageButton
{
public:
    explicit SnapshotButton (TamskVstAudioProcessor& processor);
    ~SnapshotButton() override;

private:
    juce::ParameterAttachment attachment;
};

class SpectralFocusButton : public TitledToggleDrawableButton
{
public:
    explicit SpectralFocusButton (TamskVstAudioProcessor& processor);
    ~SpectralFocusButton() override;

private:
    juce::ParameterAttachment attachment;
};

// The eye also turns itself on (with its click action) when static mode begins, so the control
// panel is shown again on the way back to dynamic mode.
class EyeButton : public TitledToggleDrawableButton
{
public:
    explicit EyeButton (TamskVstAudioProcessor& processor);
    ~EyeButton() override;

    void onStaticModeChanged (float value);

private:
    juce::ParameterAttachment attachment;
};

// The product's icons, drawn here as vector paths (view box 100 x 100 unless stated).
namespace icons
{
    std::unique_ptr<juce::Drawable> power (juce::Colour stroke);
    std::unique_ptr<juce::Drawable> ear (juce::Colour colour);
    std::unique_ptr<juce::Drawable> eye (juce::Colour fill);
    std::unique_ptr<juce::Drawable> spectralFocus (juce::Colour fill);
    std::unique_ptr<juce::Drawable> camera (juce::Colour fill);
    std::unique_ptr<juce::Drawable> analyze (juce::Colour fill);
    std::unique_ptr<juce::Drawable> padlock (bool open, juce::Colour fill);
    // View box 28 x 28.
    std::unique_ptr<juce::Drawable> undo (juce::Colour fill);
} // namespace icons
} // namespace casmirel
