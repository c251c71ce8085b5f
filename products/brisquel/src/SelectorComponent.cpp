#include "brisquel/SelectorComponent.h"
#include "brisquel/Parameters.h"
#include "brisquel/PluginProcessor.h"

#include <qv_ui/Resources.h>
#include <qv_ui/SelectorComponent.h>

namespace brisquel
{
SelectorComponent::SelectorComponent (TamskVstAudioProcessor& p)
    : processor (p)
{
    addAndMakeVisible (roomLabel);
    addAndMakeVisible (leftArrow);
    addAndMakeVisible (rightArrow);

    roomLabel.setText ({}, juce::dontSendNotification);
    roomLabel.setJustificationType (juce::Justification::centred);
    roomLabel.setFont (juce::Font (13.0f));

    quenvald::ui::setRoomSizeArrowImage (leftArrow, quenvald::ui::getResourceImage ("arrow_left_png"));
    quenvald::ui::setRoomSizeArrowImage (rightArrow, quenvald::ui::getResourceImage ("arrow_right_png"));

    selectedIndex = readRoomType();
    updateLabel();

    rightArrow.onClick = [this] { stepRight(); };
    leftArrow.onClick = [this] { stepLeft(); };

    startTimer (followIntervalMs);
}

SelectorComponent::~SelectorComponent()
{
    stopTimer();
}

int SelectorComponent::readRoomType() const
{
    if (auto* raw = processor.parameters.getRawParameterValue (ids::roomType))
        return (int) raw->load(); // truncation, as the parameter holds whole numbers

    return selectedIndex;
}

void SelectorComponent::updateLabel()
{
    static const char* const names[] = { "small", "medium", "large" };

    if (selectedIndex >= 0 && selectedIndex <= 2)
        roomLabel.setText (names[selectedIndex], juce::dontSendNotification);
}

void SelectorComponent::stepRoomType (int d)
{
    auto n = selectedIndex + d;

    if (n > 2)
        n = 0;
    else if (n < 0)
        n = 2;

    // One complete gesture, so a host that records automation takes the step as one edit.
    if (auto* parameter = processor.parameters.getParameter (ids::roomType))
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) n));
        parameter->endChangeGesture();
    }

    // Two clicks within one follow period step twice: the next step starts from here.
    selectedIndex = n;
    updateLabel();
}

void SelectorComponent::stepLeft() { stepRoomType (-1); }
void SelectorComponent::stepRight() { stepRoomType (1); }

void SelectorComponent::timerCallback()
{
    const auto v = readRoomType();

    if (v != selectedIndex)
    {
        selectedIndex = v;
        updateLabel();
    }
}

void SelectorComponent::paint (juce::Graphics& g)
{
    quenvald::ui::paintRoomSizeBox (g, getWidth(), getHeight());
}

void SelectorComponent::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    roomLabel.setBounds (0, 19, w, juce::jmax (0, h - 19));

    // The arrow row runs from y = 23 to 4 pixels above the bottom, one arrow at each end.
    const auto bottom = h - juce::jmin (h, 4);
    const auto top = juce::jmin (bottom, 23);
    leftArrow.setBounds (0, top, arrowWidth, bottom - top);
    rightArrow.setBounds (w - arrowWidth, top, arrowWidth, bottom - top);
}
} // namespace brisquel
