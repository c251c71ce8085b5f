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
};

/** Translucent white veil over the editor while the About window is open; a click on it
    closes the window and hides the veil. The veil also hides itself when the watched
    window goes away by any other route. */
class OverlayComponent : public juce::Component, private juce::ComponentListener
{
public:
    OverlayComponent();
    ~OverlayComponent() override;

    /** Owner's weak reference to the open About window (may be null). */
    juce::Component::SafePointer<AboutWindow>* aboutWindow = nullptr;

    /** Starts watching a newly opened window so the veil disappears with it. */
    void watchWindow (juce::Component* window);

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

private:
    void componentBeingDeleted (juce::Component&) override;
    juce::Component::SafePointer<juce::Component> watched;
};

} // namespace quenvald::ui
