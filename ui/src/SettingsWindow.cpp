#include "qv_ui/SettingsWindow.h"

namespace quenvald::ui
{
SettingsWindow::SettingsWindow (std::unique_ptr<juce::Component> content)
    : juce::DialogWindow ("Settings", juce::Colour (0xff0a0a0a), true, false)
{
    setTitleBarButtonsRequired (juce::DocumentWindow::closeButton, false);
    setSize (300, 200);
    setResizable (false, false);

    auto size = juce::Rectangle<int> (300, 200);
    if (content != nullptr)
    {
        if (content->getWidth() == 0 || content->getHeight() == 0)
            content->setSize (300, 200);
        size = content->getLocalBounds();
        setContentOwned (content.release(), true);
    }

    setTitleBarHeight (0);
    setSize (size.getWidth(), size.getHeight());
    setVisible (true);
}

SettingsWindow::SettingsWindow (AlgorithmSwitcher& processor, int scale, std::function<void (int)> onScaleChosen,
                                const KitConfig& config)
    : SettingsWindow (std::make_unique<SettingsComponent> (processor, scale, std::move (onScaleChosen), config))
{
}

void SettingsWindow::closeButtonPressed()
{
    delete this;
}

bool SettingsWindow::escapeKeyPressed()
{
    delete this;
    return true;
}

//==============================================================================
SettingsComponent::SettingsComponent (AlgorithmSwitcher& p, int scale, std::function<void (int)> scaleChosen,
                                      const KitConfig& config)
    : roomSizeSelector (p),
      automaticToggle (config.product.algorithmCaption),
      closeButton ("CloseRoomWindow", ThemeColours::foreground, ThemeColours::foreground.darker (0.7f),
                   ThemeColours::foreground.darker (0.5f)),
      processor (p),
      onScaleChosen (std::move (scaleChosen))
{
    setSize (300, 200);

    addAndMakeVisible (closeButton);
    addAndMakeVisible (automaticToggle);
    addAndMakeVisible (highPrecisionToggle);
    addAndMakeVisible (lowLatencyToggle);
    addAndMakeVisible (roomSizeSelector);
    addAndMakeVisible (uiSizeLabel);
    addAndMakeVisible (scale1xToggle);
    addAndMakeVisible (scale2xToggle);

    highPrecisionToggle.setText ("high precision");
    lowLatencyToggle.setText ("low latency");
    scale1xToggle.setText ("1x");
    scale2xToggle.setText ("2x");
    uiSizeLabel.setText ("UI Size", juce::dontSendNotification);
    uiSizeLabel.setJustificationType (juce::Justification::centred);
    uiSizeLabel.setFont (juce::Font (16.0f));

    const auto algorithm = processor.getSelectedAlgorithm();
    automaticToggle.setToggleState (algorithm == 0 || algorithm == 4, juce::dontSendNotification);
    roomSizeSelector.setManual (algorithm >= 1 && algorithm <= 3);

    automaticToggle.onClick = [this] { onAutomaticRoomSizeClicked(); };
    highPrecisionToggle.onClick = [this] { onHighPrecisionClicked(); };
    lowLatencyToggle.onClick = [this] { onLowLatencyClicked(); };
    scale1xToggle.onClick = [this] { onScale1xClicked(); };
    scale2xToggle.onClick = [this] { onScale2xClicked(); };
    closeButton.onClick = [this] { onCloseClicked(); };

    updateAlgorithmButtons();

    // An unknown stored scale leaves both scale toggles off.
    scale1xToggle.setToggleState (scale == 1, juce::dontSendNotification);
    scale2xToggle.setToggleState (scale == 2, juce::dontSendNotification);
}

SettingsComponent::~SettingsComponent() = default;

void SettingsComponent::updateAlgorithmButtons()
{
    const auto algorithm = processor.getSelectedAlgorithm();
    highPrecisionToggle.setToggleState (algorithm == 0, juce::dontSendNotification);
    lowLatencyToggle.setToggleState (algorithm == 4, juce::dontSendNotification);
    const auto usable = algorithm == 0 || algorithm == 4;
    highPrecisionToggle.setEnabled (usable);
    lowLatencyToggle.setEnabled (usable);
}

void SettingsComponent::onAutomaticRoomSizeClicked()
{
    if (automaticToggle.getToggleState())
    {
        processor.setSelectedAlgorithm (0);
        processor.loadAlgorithm (0);
        roomSizeSelector.setManual (false);
    }
    else
    {
        processor.setSelectedAlgorithm (2);
        roomSizeSelector.selectedIndex = 2;
        processor.loadAlgorithm (2);
        roomSizeSelector.updateLabel();
        roomSizeSelector.setManual (true);
    }

    processor.setLowLatency (false);
    processor.updateLatency();
    updateAlgorithmButtons();
}

void SettingsComponent::onHighPrecisionClicked()
{
    if (highPrecisionToggle.getToggleState())
    {
        processor.setSelectedAlgorithm (0);
        processor.loadAlgorithm (0);
        processor.setLowLatency (false);
        processor.updateLatency();
    }
    else
    {
        highPrecisionToggle.setToggleState (true, juce::dontSendNotification);
    }
    updateAlgorithmButtons();
}

void SettingsComponent::onLowLatencyClicked()
{
    if (lowLatencyToggle.getToggleState())
    {
        processor.setSelectedAlgorithm (4);
        processor.loadAlgorithm (4);
        processor.setLowLatency (true);
        processor.updateLatency();
    }
    else
    {
        lowLatencyToggle.setToggleState (true, juce::dontSendNotification);
    }
    updateAlgorithmButtons();
}

void SettingsComponent::onScale1xClicked()
{
    if (scale1xToggle.getToggleState())
    {
        if (onScaleChosen)
            onScaleChosen (1);
        scale2xToggle.setToggleState (false, juce::dontSendNotification);
    }
    else
    {
        scale1xToggle.setToggleState (true, juce::dontSendNotification);
    }
}

void SettingsComponent::onScale2xClicked()
{
    if (scale2xToggle.getToggleState())
    {
        if (onScaleChosen)
            onScaleChosen (2);
        scale1xToggle.setToggleState (false, juce::dontSendNotification);
    }
    else
    {
        scale2xToggle.setToggleState (true, juce::dontSendNotification);
    }
}

void SettingsComponent::onCloseClicked()
{
    if (auto* window = findParentComponentOfClass<SettingsWindow>())
        delete window;
}

void SettingsComponent::paint (juce::Graphics& g)
{
    g.setColour (ThemeColours::foreground);
    g.drawRect (getLocalBounds(), 1);
}

void SettingsComponent::resized()
{
    auto b = getLocalBounds();
    closeButton.setBounds (getWidth() - 16, 5, 12, 12);

    b.removeFromLeft (40);
    b.removeFromTop (25);
    b.removeFromRight (40);

    {
        auto row = b.removeFromTop (20);
        row.removeFromLeft (18);
        row.removeFromRight (15);
        automaticToggle.setBounds (row);
    }

    b.removeFromTop (5);
    {
        auto row = b.removeFromTop (14);
        row.removeFromLeft (30);
        highPrecisionToggle.setBounds (row.removeFromLeft (row.getWidth() / 2));
        lowLatencyToggle.setBounds (row);
    }

    b.removeFromTop (5);
    roomSizeSelector.setBounds (b.removeFromTop (50).reduced (5, 0));

    b.removeFromTop (20);
    uiSizeLabel.setBounds (b.removeFromTop (22));

    {
        auto row = b.removeFromTop (20);
        row.removeFromLeft (77);
        row.removeFromRight (40);
        scale1xToggle.setBounds (row.removeFromLeft (row.getWidth() / 2));
        scale2xToggle.setBounds (row);
    }
}

} // namespace quenvald::ui
