/*
 * Builds the audio device window from the inside out: the selector sits in a component that
 * follows its height, and that component sits in a viewport that fills the window. The window owns
 * both layers, while the viewport and the window's content slot only refer to them, so they are
 * taken apart in the opposite order.
 */
#include "ConfigWindow.h"

namespace tarnavel::standalone
{
ConfigComponent::ConfigComponent (juce::AudioDeviceManager& deviceManager)
{
    selector = std::make_unique<juce::AudioDeviceSelectorComponent> (deviceManager, 0, 0, 0, 256, false, false, false,
                                                                     false);
    addAndMakeVisible (*selector);
    setSize (480, juce::jmax (300, selector->getHeight() - 10));
}

void ConfigComponent::resized()
{
    selector->setBounds (0, 5, getWidth(), getHeight() - 5);
}

void ConfigComponent::childBoundsChanged (juce::Component*)
{
    // A selector 400 pixels high gives 410; up to 290 the floor of 300 holds.
    setSize (480, juce::jmax (300, selector->getHeight() + 10));
}

//==============================================================================================
ViewPortComponent::ViewPortComponent (juce::Component& content)
{
    viewport.setViewedComponent (&content, false);
    viewport.setBoundsRelative (0.0f, 0.0f, 1.0f, 1.0f);
    addAndMakeVisible (viewport);
}

void ViewPortComponent::resized()
{
    viewport.setBoundsRelative (0.0f, 0.0f, 1.0f, 1.0f);
}

//==============================================================================================
ConfigWindow::ConfigWindow (const juce::String& title, juce::AudioDeviceManager& deviceManager)
    : juce::DocumentWindow (title, juce::Colour (0xff0f0f0f), juce::DocumentWindow::closeButton, true)
{
    configComponent = std::make_unique<ConfigComponent> (deviceManager);
    const int w = configComponent->getWidth(), h = configComponent->getHeight();
    setSize (w, h);

    setResizable (true, true);
    // Equal width limits leave only the height adjustable: for h = 300, from 200 to 600.
    setResizeLimits (w, 200, w, 2 * h);
    centreWithSize (w, h);
    setUsingNativeTitleBar (true);

    viewPortComponent = std::make_unique<ViewPortComponent> (*configComponent);
    setContentNonOwned (viewPortComponent.get(), false);
    viewPortComponent->resized();
    setVisible (true);
}

ConfigWindow::~ConfigWindow()
{
    // The window drops its reference first, then the viewport goes before the component it shows.
    clearContentComponent();
    viewPortComponent.reset();
    configComponent.reset();
}

void ConfigWindow::closeButtonPressed()
{
    // Needs a window made with new; no member may be touched after this.
    delete this;
}
} // namespace tarnavel::standalone
