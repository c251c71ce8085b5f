#include "qv_ui/SelectorComponent.h"
#include "qv_ui/Resources.h"

namespace quenvald::ui
{
void paintRoomSizeBox (juce::Graphics& g, int w, int h)
{
    g.setColour (ThemeColours::foreground);
    g.setFont (14.0f);
    g.drawText ("Room Size", 2, 2, w, 15, juce::Justification::centred, true);

    const auto top = juce::jmin (h, 19);
    g.setColour (ThemeColours::foreground.withAlpha ((juce::uint8) 0x66));
    g.drawRect (0, top, w, h - top, 1);
}

void setRoomSizeArrowImage (juce::ImageButton& b, const juce::Image& img)
{
    b.setImages (false, true, true, img, 1.0f, juce::Colour(), img, 1.0f, juce::Colour (0xff00ffff), img, 0.7f,
                 juce::Colour(), 0.0f);
}

SelectorComponent::SelectorComponent (AlgorithmSwitcher& p)
    : processor (p)
{
    roomLabel.setText ({}, juce::dontSendNotification);
    roomLabel.setJustificationType (juce::Justification::centred);
    roomLabel.setFont (juce::Font (13.0f));

    addAndMakeVisible (roomLabel);
    addAndMakeVisible (leftArrow);
    addAndMakeVisible (rightArrow);
    addAndMakeVisible (veil);

    setRoomSizeArrowImage (leftArrow, getResourceImage ("arrow_left_png"));
    setRoomSizeArrowImage (rightArrow, getResourceImage ("arrow_right_png"));

    selectedIndex = processor.getSelectedAlgorithm();
    updateLabel();

    leftArrow.onClick = [this] { stepLeft(); };
    rightArrow.onClick = [this] { stepRight(); };

    veil.colour = juce::Colour (0xff0a0a0a).withAlpha ((juce::uint8) 0x80);
    veil.setVisible (false);
    startTimer (200);
}

SelectorComponent::~SelectorComponent()
{
    stopTimer();
}

void SelectorComponent::setManual (bool m)
{
    manual = m;
    if (m)
    {
        leftArrow.setEnabled (true);
        rightArrow.setEnabled (true);
        veil.setVisible (false);
    }
    else
    {
        roomLabel.setText ("automatic", juce::dontSendNotification);
        leftArrow.setEnabled (false);
        rightArrow.setEnabled (false);
        veil.setVisible (true);
    }
}

void SelectorComponent::updateLabel()
{
    static const char* const names[] = { nullptr, "small", "medium", "large" };
    if (selectedIndex >= 1 && selectedIndex <= 3)
        roomLabel.setText (names[selectedIndex], juce::dontSendNotification);
}

void SelectorComponent::step (int d)
{
    auto i = selectedIndex + d;
    if (i > 3)
        i = 1;
    if (i < 1)
        i = 3;

    selectedIndex = i;
    processor.loadRoomSize (i);
    updateLabel();
}

void SelectorComponent::stepLeft() { step (-1); }
void SelectorComponent::stepRight() { step (1); }

void SelectorComponent::timerCallback()
{
    const auto current = processor.getSelectedAlgorithm();
    if (current != selectedIndex)
    {
        selectedIndex = current;
        updateLabel();
    }
}

void SelectorComponent::paint (juce::Graphics& g)
{
    paintRoomSizeBox (g, getWidth(), getHeight());
}

void SelectorComponent::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    roomLabel.setBounds (0, 19, w, juce::jmax (0, h - 19));
    const auto arrowH = juce::jmax (0, h - 27);
    leftArrow.setBounds (3, 23, juce::jmax (0, juce::jmin (14, w - 3)), arrowH);
    rightArrow.setBounds (w - 17, 23, juce::jmax (0, juce::jmin (14, w)), arrowH);
    veil.setBounds (0, 0, w, h);
}

} // namespace quenvald::ui
