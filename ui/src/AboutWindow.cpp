/*
 * Builds the About box and the translucent veil that goes with it. AboutSection lays out the texts
 * and links, AboutWindow hosts one section, and OverlayComponent opens and closes the window and
 * shows itself for as long as the window lives. The window can delete itself (Escape, close
 * button, focus rule) or be deleted by the overlay, so the overlay holds it through safe pointers
 * and listens for its deletion to hide the veil.
 */
#include "qv_ui/AboutWindow.h"
#include "qv_ui/Resources.h"

namespace quenvald::ui
{
TitleComponent::TitleComponent()
{
    typeface = getBoldTypeface();
    setFont (juce::Font (typeface).withHeight (25.0f));
    setColour (juce::Label::textColourId, ThemeColours::foreground);
    // A heading takes no clicks: a click on it reaches the editor below, whose title area
    // opens the About window.
    setInterceptsMouseClicks (false, false);
}

TitleComponent::~TitleComponent()
{
    typeface = nullptr;
}

//==============================================================================
namespace
{
    juce::URL makeMailLink (const KitConfig::Product& p, const juce::String& version)
    {
        // The address is assembled by hand and not parsed, so the "?subject=" part stays as
        // written. With escaping on, a subject "A 1" becomes "A%201"; otherwise it goes in
        // unchanged.
        const auto subject = p.mailSubject + version;
        return juce::URL::createWithoutParsing ("mailto:" + p.contactAddress + "?subject="
                                                + (p.escapeMailSubject ? juce::URL::addEscapeChars (subject, true) : subject));
    }
} // namespace

// The links get their addresses at construction: assigning a URL later (setURL) copies an
// empty post-data block through memcpy from a null pointer inside the framework.
AboutSection::AboutSection (const juce::String& version, const KitConfig& config)
    : contactLink (config.product.contactAddress, makeMailLink (config.product, version)),
      webLink (config.product.webHost, juce::URL::createWithoutParsing ("https://" + config.product.webHost))
{
    const auto& p = config.product;
    const juce::Font font ((float) fontHeight);

    // Without a display name the maker stands alone, with no trailing blank. The text has two
    // lines, which resized() matches with a label two rows high.
    const auto maker = p.displayName.isEmpty() ? juce::String ("Quenvald") : "Quenvald " + p.displayName;
    versionLabel.setText (maker + "\nVersion: " + version, juce::dontSendNotification);
    versionLabel.setFont (font);

    contactLink.setFont (font, false, juce::Justification::left);

    noticeLabel.setText (p.noticeLines.joinIntoString ("\n"), juce::dontSendNotification);
    noticeLabel.setFont (font);

    webLink.setFont (font, false, juce::Justification::left);

    addAndMakeVisible (versionLabel);
    addAndMakeVisible (contactLink);
    addAndMakeVisible (noticeLabel);
    addAndMakeVisible (webLink);
}

// Counted in rows from topMargin: version in 0 and 1, notice in 3 to 7, contact link in 9, web
// link in 10, with rows 2 and 8 left blank. A sixth notice line would need the links moved down.
void AboutSection::resized()
{
    const auto w = getWidth();
    const auto r = rowHeight;
    const auto t = topMargin;
    versionLabel.setBounds (10, t, w - 20, 2 * r);
    noticeLabel.setBounds (10, t + 3 * r, w - 20, 5 * r);
    contactLink.setBounds (15, t + 9 * r, w - 20, r);
    webLink.setBounds (15, t + 10 * r, w - 20, r);
}

//==============================================================================
AboutWindow::AboutWindow (const juce::String& title, const juce::String& version, const KitConfig& config)
    : juce::DialogWindow (title, juce::Colour (0xff141414), true, false),
      productIdentifier (config.product.identifier),
      ruleOnFocusedComponent (config.product.aboutFocusRuleOnFocusedComponent)
{
    setTitleBarButtonsRequired (juce::DocumentWindow::closeButton, false);
    setSize (200, 160);
    setResizable (false, false);

    // The section needs its size first, because setContentOwned() with true fits the window to its
    // content. Ownership passes to the window through release().
    auto section = std::make_unique<AboutSection> (version, config);
    section->setSize (200, 160);
    setContentOwned (section.release(), true);

    // Removing the title bar changes the room around the content, so the window size is set once
    // more afterwards.
    setTitleBarHeight (0);
    setSize (200, 160);
    setVisible (true);
}

AboutWindow::~AboutWindow() = default;

// The product setting picks whether the focused component or the active top-level window is
// examined. The window closes only if that component bears the product identifier as its name;
// with an empty identifier, or nothing focused or active, it stays open.
void AboutWindow::focusLost (FocusChangeType)
{
    juce::Component* now = ruleOnFocusedComponent ? juce::Component::getCurrentlyFocusedComponent()
                                                  : juce::TopLevelWindow::getActiveTopLevelWindow();

    if (auto* active = now)
    {
        if (productIdentifier.isNotEmpty() && active->getName() == productIdentifier)
        {
            // Deleted from the message loop, not from inside the focus callback.
            juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<AboutWindow> (this)]
                                             { delete safe.getComponent(); });
        }
    }
}

// The window must come from new, and nothing may touch its members after this call.
void AboutWindow::closeButtonPressed()
{
    delete this;
}

bool AboutWindow::escapeKeyPressed()
{
    delete this;
    return true;
}

//==============================================================================
OverlayComponent::OverlayComponent() = default;

OverlayComponent::~OverlayComponent()
{
    // Unregistering comes first, so deleting the window below does not call back into an overlay
    // that is being destroyed.
    if (auto* w = watched.getComponent())
        w->removeComponentListener (this);

    delete aboutWindow.getComponent();
}

AboutWindow* OverlayComponent::toggleAboutWindow (juce::Component& parent, juce::Rectangle<int> bounds,
                                                  const juce::String& version, const KitConfig& config)
{
    // The safe pointer turns null when the window deletes itself, so the next toggle opens a new
    // one instead of closing.
    if (aboutWindow != nullptr)
    {
        closeAboutWindow();
        return nullptr;
    }

    return openAboutWindow (parent, bounds, std::make_unique<AboutWindow> ("About", version, config));
}

AboutWindow* OverlayComponent::openAboutWindow (juce::Component& parent, juce::Rectangle<int> bounds,
                                                std::unique_ptr<AboutWindow> made)
{
    // Keeps it to one window at a time, and leaves the veil hidden if no new window was passed in.
    closeAboutWindow();

    if (made == nullptr)
        return nullptr;

    // Owned through the parent's children and this safe pointer: deleted by the veil (a click,
    // its own destruction), by the owner's closing paths or by its own Escape/close/focus rules.
    auto* window = made.release();
    aboutWindow = window;
    window->setBounds (bounds);
    window->setResizable (false, false);
    window->setUsingNativeTitleBar (false);
    window->setVisible (true);
    parent.addAndMakeVisible (window);

    setVisible (true);
    watchWindow (window);
    // Raised after the veil became visible, and without taking the keyboard focus.
    window->toFront (false);
    return window;
}

void OverlayComponent::closeAboutWindow()
{
    // Deleting null does nothing. With a live window the deletion reaches componentBeingDeleted(),
    // which hides the veil too; the next line also covers the case without a window.
    delete aboutWindow.getComponent();
    setVisible (false);
}

void OverlayComponent::closeAboutWindowUnlessFocused()
{
    auto* w = aboutWindow.getComponent();

    if (w == nullptr)
        return;

    auto* focused = juce::Component::getCurrentlyFocusedComponent();

    // Focus on a child of the window, such as a link, counts as focus on the window. If nothing
    // has the focus, the window is closed.
    if (focused != nullptr && (focused == w || w->isParentOf (focused)))
        return;

    closeAboutWindow();
}

// Leaves the previous window before joining the new one, so the overlay listens to one at most.
// Null just ends the watching.
void OverlayComponent::watchWindow (juce::Component* window)
{
    if (auto* w = watched.getComponent())
        w->removeComponentListener (this);

    watched = window;

    if (window != nullptr)
        window->addComponentListener (this);
}

// Reached however the window dies, so the veil does not outlast it even when the window deletes
// itself.
void OverlayComponent::componentBeingDeleted (juce::Component& c)
{
    c.removeComponentListener (this);
    setVisible (false);
}

void OverlayComponent::mouseDown (const juce::MouseEvent&)
{
    closeAboutWindow();
}

void OverlayComponent::paint (juce::Graphics& g)
{
    // White at alpha 0x33, 51 of 255, lightens what lies beneath by a fifth.
    g.setColour (juce::Colour (0x33ffffff));
    g.fillRect (g.getClipBounds());
}

} // namespace quenvald::ui
