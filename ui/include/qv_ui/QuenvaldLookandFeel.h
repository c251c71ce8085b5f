#pragma once

#include "KitConfig.h"
#include "ThemeColours.h"

namespace quenvald::ui
{
/** The maker's dark theme: embedded Montserrat as default sans-serif, the theme colours,
    and its own toggle, tick box, combo box and popup-menu item drawing. */
class QuenvaldLookandFeel : public juce::LookAndFeel_V4
{
public:
    explicit QuenvaldLookandFeel (const KitConfig& config = {});
    ~QuenvaldLookandFeel() override;

    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;
    void changeToggleButtonWidthToFitText (juce::ToggleButton&) override;
    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h,
                      bool ticked, bool enabled, bool highlighted, bool down) override;

    /** Bold default sans-serif fonts use the embedded bold weight. */
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

    /** Labels (captions among them) and popup-menu items draw in the embedded faces directly
        (withEmbeddedTypeface), whichever look-and-feel is the default when they are drawn. */
    juce::Font getLabelFont (juce::Label&) override;
    juce::Font getPopupMenuFont() override;

    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;

    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    /** Installs this object as the framework's default look-and-feel, so that fonts
        resolve to the embedded typeface, and drops typefaces resolved before.

        Several editors of a plug-in can be open at once, each with its own theme, and the
        framework has only one default. Every installed theme is remembered: when the one that
        is the default is released, the most recently installed theme still alive becomes the
        default again, and only when the last one goes does the default return to what it was
        before the first (the framework's own when that is gone). Closing one editor therefore
        never changes how another open editor draws. */
    void installAsDefault();

    /** Gives up the default (see installAsDefault). An editor calls it in its destructor while
        its components still exist, because changing the default tells every component on the
        desktop; the theme's destructor releases it too when the editor did not. Does nothing
        when this theme was not installed. */
    void releaseDefault();

    /** True while this theme is installed (the default, or waiting to become it again). */
    bool isInstalledAsDefault() const;


    /** Font height and tick size the toggle drawing uses for a button of height h. */
    float getToggleFontHeight (float h) const;
    float getToggleTickSize (float h) const;

    const KitConfig::Theme& getThemeConfig() const noexcept { return theme; }

private:
    KitConfig::Theme theme;
    juce::Typeface::Ptr typeface;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuenvaldLookandFeel)
};

} // namespace quenvald::ui
