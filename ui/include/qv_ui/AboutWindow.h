#pragma once

#include "KitConfig.h"
#include "ThemeColours.h"

namespace quenvald::ui
{
/** Heading label in the embedded bold typeface, 25 pixels. It lets clicks through to the
    component below it (an editor's title area). */
class TitleComponent : public juce::Label
{
public:
    TitleComponent();
    ~TitleComponent() override;

private:
    juce::Typeface::Ptr typeface;
};

/** Content of the About window: product and version, notice, contact and web links. */
class AboutSection : public juce::Component
{
public:
    AboutSection (const juce::String& version, const KitConfig& config = {});
    void resized() override;

    juce::Label versionLabel;
    juce::HyperlinkButton contactLink;
    juce::Label noticeLabel;
    juce::HyperlinkButton webLink;

    const int fontHeight = 12, rowHeight = 12, topMargin = 10;
};

/** Borderless 200 x 160 dialog the editor adds as a child; deletes itself on Escape, on
    its close action, and when focus moves to the product's own top-level window. */
class AboutWindow : public juce::DialogWindow
{
public:
    AboutWindow (const juce::String& title, const juce::String& version, const KitConfig& config = {});
    ~AboutWindow() override;

    void focusLost (FocusChangeType) override;
    void closeButtonPressed() override;
    juce::BorderSize<int> getBorderThickness() override { return {}; }
    juce::BorderSize<int> getContentComponentBorder() override { return {}; }
    bool escapeKeyPressed() override;

private:
    juce::String productIdentifier;
    bool ruleOnFocusedComponent = false;
};

/** Translucent white veil over the editor while the About window is open, and the keeper of
    that window: it opens the window as a child of the editor (or of the editor's content), a
    second request closes it, focus leaving for anything outside the window closes it, a click
    on the veil closes it, and the window goes with the veil. The veil hides itself whenever the
    window goes, by whichever route (its own Escape, close or focus rules included). */
class OverlayComponent : public juce::Component, private juce::ComponentListener
{
public:
    OverlayComponent();
    ~OverlayComponent() override;

    /** Opens the About window for `version` and `config` as a child of `parent` at `bounds`
        and shows the veil; when the window is open already, closes it instead. Returns the
        window it opened, or null when it closed one. The caller arranges the order of its
        children afterwards if anything must stay above the veil. */
    AboutWindow* toggleAboutWindow (juce::Component& parent, juce::Rectangle<int> bounds,
                                    const juce::String& version, const KitConfig& config);

    /** Opens a window of the caller's making (an About window of its own look) the same way;
        a window already open is closed first. */
    AboutWindow* openAboutWindow (juce::Component& parent, juce::Rectangle<int> bounds,
                                  std::unique_ptr<AboutWindow> window);

    /** Deletes the About window if it is open and hides the veil. */
    void closeAboutWindow();

    /** For the editor's focus callbacks: closes the window unless keyboard focus is on the
        window or inside it (its links). */
    void closeAboutWindowUnlessFocused();

    AboutWindow* getAboutWindow() const noexcept { return aboutWindow.getComponent(); }

    /** Starts watching a window so the veil disappears with it. */
    void watchWindow (juce::Component* window);

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

private:
    void componentBeingDeleted (juce::Component&) override;
    juce::Component::SafePointer<AboutWindow> aboutWindow;
    juce::Component::SafePointer<juce::Component> watched;
};

} // namespace quenvald::ui
