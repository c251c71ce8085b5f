#include "qv_ui/QuenvaldLookandFeel.h"
#include "qv_ui/Resources.h"

#include <algorithm>
#include <vector>

namespace quenvald::ui
{
QuenvaldLookandFeel::QuenvaldLookandFeel (const KitConfig& config)
    : theme (config.theme)
{
    typeface = getRegularTypeface();
    setDefaultSansSerifTypeface (typeface);

    if (theme.fullColourScheme)
    {
        setColour (juce::AlertWindow::backgroundColourId, ThemeColours::background);
        setColour (juce::ProgressBar::backgroundColourId, juce::Colour (0xff464646));
        setColour (juce::ProgressBar::foregroundColourId, juce::Colour (0xff00ffff));
    }

    setColour (juce::Slider::thumbColourId, juce::Colour (0xff00ffff));
    setColour (juce::TextButton::buttonColourId, juce::Colour (0xff000000));
    setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff000000));
    setColour (juce::TextEditor::outlineColourId, juce::Colour (0xffffffff));
    setColour (juce::ComboBox::outlineColourId, juce::Colour (0xff00ffff));
    setColour (juce::HyperlinkButton::textColourId, juce::Colour (0xff00c8e6));

    if (theme.fullColourScheme)
    {
        setColour (juce::ListBox::backgroundColourId, juce::Colour (0xff000000));
        setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff000000));
        setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xff141414));
        setColour (juce::PopupMenu::textColourId, ThemeColours::foreground);
        setColour (juce::TableHeaderComponent::textColourId, ThemeColours::foreground);
        setColour (juce::TableHeaderComponent::backgroundColourId, juce::Colour (0xff1e1e1e));
        setColour (juce::TableHeaderComponent::outlineColourId, ThemeColours::background);
        setColour (juce::TableHeaderComponent::highlightColourId, ThemeColours::background);
        setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xff00ffff));
    }
}

QuenvaldLookandFeel::~QuenvaldLookandFeel()
{
    releaseDefault();
    typeface = nullptr;
}

namespace
{
/** The installed themes of this module, oldest first, and the default that was in force before
    the first of them. Message thread only, like the framework's default itself. */
struct InstalledThemes
{
    std::vector<QuenvaldLookandFeel*> themes;
    juce::WeakReference<juce::LookAndFeel> before;
};

InstalledThemes& installedThemes()
{
    static InstalledThemes installed;
    return installed;
}

juce::LookAndFeel* currentDefault()
{
    return &juce::LookAndFeel::getDefaultLookAndFeel();
}
} // namespace

void QuenvaldLookandFeel::installAsDefault()
{
    auto& installed = installedThemes();
    auto& themes = installed.themes;

    if (themes.empty())
        installed.before = currentDefault();

    themes.erase (std::remove (themes.begin(), themes.end(), this), themes.end());
    themes.push_back (this);

    juce::LookAndFeel::setDefaultLookAndFeel (this);
    // Fonts resolve their typeface through the default look-and-feel; drop anything
    // resolved before this one was installed.
    juce::Typeface::clearTypefaceCache();
}

void QuenvaldLookandFeel::releaseDefault()
{
    auto& installed = installedThemes();
    auto& themes = installed.themes;
    const auto found = std::find (themes.begin(), themes.end(), this);

    if (found == themes.end())
        return;

    themes.erase (found);

    if (currentDefault() != this)
        return;

    if (! themes.empty())
    {
        juce::LookAndFeel::setDefaultLookAndFeel (themes.back());
    }
    else
    {
        auto* before = installed.before.get();
        installed.before = nullptr;
        // The framework's own default is made afresh when `before` was it and is gone.
        juce::LookAndFeel::setDefaultLookAndFeel (before != this ? before : nullptr);
    }

    juce::Typeface::clearTypefaceCache();
}

bool QuenvaldLookandFeel::isInstalledAsDefault() const
{
    const auto& themes = installedThemes().themes;
    return std::find (themes.begin(), themes.end(), this) != themes.end();
}

juce::Font QuenvaldLookandFeel::getLabelFont (juce::Label& label)
{
    return withEmbeddedTypeface (LookAndFeel_V4::getLabelFont (label));
}

juce::Font QuenvaldLookandFeel::getPopupMenuFont()
{
    return withEmbeddedTypeface (LookAndFeel_V4::getPopupMenuFont());
}

float QuenvaldLookandFeel::getToggleFontHeight (float h) const
{
    auto f = theme.toggleFontScale * h;
    if (theme.toggleFontCap > 0.0f)
        f = juce::jmin (f, theme.toggleFontCap);
    return f;
}

float QuenvaldLookandFeel::getToggleTickSize (float h) const
{
    return juce::jmin (getToggleFontHeight (h), 12.0f) * 1.1f;
}

void QuenvaldLookandFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    const auto w = button.getWidth();
    const auto h = (float) button.getHeight();
    const auto f = getToggleFontHeight (h);
    const auto t = getToggleTickSize (h);

    drawTickBox (g, button, 4.0f, (h - t) * 0.5f, t, t, button.getToggleState(), button.isEnabled(), highlighted, down);

    g.setColour (button.findColour (juce::ToggleButton::textColourId));
    g.setFont (withEmbeddedTypeface (g.getCurrentFont().withHeight (f)));

    if (! button.isEnabled())
        g.setOpacity (0.5f);

    const auto textX = juce::roundToInt (t) + 10;
    const auto textW = juce::jmax (0, juce::jmax (w - textX, 0) - 2);
    g.drawFittedText (button.getButtonText(), textX, 0, textW, button.getHeight(),
                      juce::Justification::centredLeft, 10, 0.0f);
}

void QuenvaldLookandFeel::changeToggleButtonWidthToFitText (juce::ToggleButton& button)
{
    const auto f = juce::jmin (0.75f * (float) button.getHeight(), 15.0f);
    const auto t = 1.1f * f;
    juce::Font font (f);
    const auto textW = (int) std::ceil (font.getStringWidthFloat (button.getButtonText()));
    button.setSize (textW + juce::roundToInt (t) + 14, button.getHeight());
}

void QuenvaldLookandFeel::drawTickBox (juce::Graphics& g, juce::Component& component, float x, float y, float w, float h,
                                       bool ticked, bool, bool, bool)
{
    g.setColour (component.findColour (juce::ToggleButton::tickDisabledColourId));
    g.drawRoundedRectangle (x, y, w, h, 4.0f, 1.0f);

    if (ticked)
    {
        g.setColour (ThemeColours::accent);
        g.fillEllipse (x + 3.0f, y + 3.0f, juce::jmax (w - 6.0f, 0.0f), juce::jmax (h - 6.0f, 0.0f));
    }
}

juce::Typeface::Ptr QuenvaldLookandFeel::getTypefaceForFont (const juce::Font& font)
{
    if (font.getTypefaceName() == juce::Font::getDefaultSansSerifFontName() && font.isBold())
        return getBoldTypeface();
    return LookAndFeel_V4::getTypefaceForFont (font);
}

juce::Font QuenvaldLookandFeel::getAlertWindowTitleFont()
{
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), 17.0f, juce::Font::bold);
}

juce::Font QuenvaldLookandFeel::getAlertWindowMessageFont() { return juce::Font (14.0f); }
juce::Font QuenvaldLookandFeel::getAlertWindowFont() { return juce::Font (16.0f); }

void QuenvaldLookandFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                             bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                             const juce::String& text, const juce::String& shortcutKeyText,
                                             const juce::Drawable* icon, const juce::Colour* textColourToUse)
{
    if (! theme.styledComboAndPopup)
    {
        LookAndFeel_V4::drawPopupMenuItem (g, area, isSeparator, isActive, isHighlighted, isTicked, hasSubMenu, text,
                                           shortcutKeyText, icon, textColourToUse);
        return;
    }

    if (isSeparator)
    {
        auto r = area.reduced (5, 0);
        r.removeFromTop (juce::roundToInt ((float) r.getHeight() * 0.5f - 0.5f));
        g.setColour (findColour (juce::PopupMenu::textColourId).withAlpha ((juce::uint8) 0x4c));
        g.fillRect (r.removeFromTop (1));
        return;
    }

    auto textColour = textColourToUse != nullptr ? *textColourToUse : findColour (juce::PopupMenu::textColourId);
    auto r = area.reduced (1);

    if (isHighlighted && isActive)
    {
        g.setColour (findColour (juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect (r);
        g.setColour (findColour (juce::PopupMenu::highlightedTextColourId));
    }
    else
    {
        g.setColour (textColour.withMultipliedAlpha (isActive ? 1.0f : 0.5f));
    }

    r.reduce (juce::jmin (5, area.getWidth() / 20), 0);

    auto font = getPopupMenuFont();
    const auto maxFontHeight = (float) r.getHeight();
    if (font.getHeight() > maxFontHeight)
        font.setHeight (maxFontHeight);
    g.setFont (font);

    auto iconArea = r.removeFromLeft (juce::roundToInt (maxFontHeight)).toFloat();

    if (icon != nullptr)
    {
        icon->drawWithin (g, iconArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
        r.removeFromLeft (juce::roundToInt (maxFontHeight * 0.5f));
    }
    else if (isTicked)
    {
        auto tick = getTickShape (1.0f);
        g.fillPath (tick, tick.getTransformToScaleToFit (iconArea.reduced (iconArea.getWidth() / 5, 0).toFloat(), true));
    }

    if (hasSubMenu)
    {
        const auto arrowH = 0.6f * getPopupMenuFont().getAscent();
        const auto x = (float) r.removeFromRight ((int) arrowH).getX();
        const auto halfH = (float) r.getCentreY();

        juce::Path p;
        p.startNewSubPath (x, halfH - arrowH * 0.5f);
        p.lineTo (x + arrowH * 0.6f, halfH);
        p.lineTo (x, halfH + arrowH * 0.5f);
        g.strokePath (p, juce::PathStrokeType (2.0f));
    }

    r.removeFromRight (3);
    g.drawFittedText (text, r, juce::Justification::centredLeft, 1);

    if (shortcutKeyText.isNotEmpty())
    {
        auto f2 = font;
        f2.setHeight (f2.getHeight() * 0.75f);
        f2.setHorizontalScale (0.95f);
        g.setFont (f2);
        g.drawText (shortcutKeyText, r, juce::Justification::centredRight, true);
    }
}

void QuenvaldLookandFeel::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                                     int& idealWidth, int& idealHeight)
{
    if (! theme.styledComboAndPopup)
    {
        LookAndFeel_V4::getIdealPopupMenuItemSize (text, isSeparator, standardMenuItemHeight, idealWidth, idealHeight);
        return;
    }

    if (isSeparator)
    {
        idealWidth = 50;
        idealHeight = standardMenuItemHeight > 0 ? standardMenuItemHeight / 10 : 10;
        return;
    }

    auto font = getPopupMenuFont();
    if (standardMenuItemHeight > 0 && font.getHeight() > (float) standardMenuItemHeight)
        font.setHeight ((float) standardMenuItemHeight);

    idealHeight = standardMenuItemHeight > 0 ? standardMenuItemHeight : juce::roundToInt (font.getHeight());
    idealWidth = (int) std::ceil (font.getStringWidthFloat (text)) + idealHeight * 2;
}

void QuenvaldLookandFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX,
                                        int buttonY, int buttonW, int buttonH, juce::ComboBox& box)
{
    if (! theme.styledComboAndPopup)
    {
        LookAndFeel_V4::drawComboBox (g, width, height, isButtonDown, buttonX, buttonY, buttonW, buttonH, box);
        return;
    }

    const auto index = box.getSelectedItemIndex();
    const auto s = index >= 0 ? box.getItemText (index) : juce::String();
    const auto t = (float) ((int) std::ceil (juce::Font (10.0f).getStringWidthFloat (s)) + 9);
    const auto cy = (float) (height / 2);

    juce::Path chevron;
    chevron.startNewSubPath (t + 1.0f, cy - 1.0f);
    chevron.lineTo (t + 5.0f, cy + 3.0f);
    chevron.lineTo (t + 9.0f, cy - 1.0f);

    g.setColour (ThemeColours::foreground);
    g.strokePath (chevron, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

juce::Font QuenvaldLookandFeel::getComboBoxFont (juce::ComboBox& box)
{
    if (! theme.styledComboAndPopup)
        return LookAndFeel_V4::getComboBoxFont (box);
    return juce::Font (10.0f);
}

void QuenvaldLookandFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    if (! theme.styledComboAndPopup)
    {
        LookAndFeel_V4::positionComboBoxText (box, label);
        return;
    }

    label.setBounds (1, box.getHeight() - 11, box.getWidth() - 12, 12);
    label.setJustificationType (juce::Justification::bottomLeft);
    label.setColour (juce::Label::textColourId, juce::Colour (0xff00ffff));
    label.setFont (getComboBoxFont (box));
}

} // namespace quenvald::ui
