/*
 * Lays out and runs the reduction knobs in two arrangements: four broadband knobs, or three band
 * columns of four knobs each. Attachments tie the knobs to the processor's parameter tree, and
 * ending a drag on a broadband knob copies its value to the bands. A timer polls the expert_mode
 * parameter and the master engine's solo flags; it updates expertShown or soloedBand before
 * calling resized(), because the layout code reads both.
 */
#include "brisquelpro/ControlsComponent.h"

#include <qv_ui/ThemeColours.h>

namespace brisquelpro
{
namespace
{
    using quenvald::ui::QuenvaldKnob;
    using quenvald::ui::ThemeColours;

    struct KnobSpec
    {
        const char* caption;
        const char* parameterId;
        const char* suffix;
        bool compact;
    };

    // Same order as getAllKnobs().
    constexpr KnobSpec knobSpecs[16] = {
        { "Sensitivity", "instat_sensitivity", "%", false },
        { "Reduction", "instat_max_red", "%", false },
        { "Attack", "broadband_attack", "ms", false },
        { "Release", "broadband_release", "ms", false },
        { "Sensitivity", "instat_sensitivity_low", "%", true },
        { "Reduction", "instat_max_red_low", "%", true },
        { "Attack", "low_attack", "ms", true },
        { "Release", "low_release", "ms", true },
        { "Sensitivity", "instat_sensitivity_mid", "%", true },
        { "Reduction", "instat_max_red_mid", "%", true },
        { "Attack", "mid_attack", "ms", true },
        { "Release", "mid_release", "ms", true },
        { "Sensitivity", "instat_sensitivity_high", "%", true },
        { "Reduction", "instat_max_red_high", "%", true },
        { "Attack", "high_attack", "ms", true },
        { "Release", "high_release", "ms", true },
    };

    // Caption label texts of one band column, in member order.
    constexpr const char* captionTexts[4] = { "Reduction", "Sensitivity", "Attack", "Release" };
    // Indexes captionTexts and captionLabels alike. The order differs from the knob table, where
    // sensitivity comes before reduction, so pick captions by these names and not by a knob's
    // index.
    enum CaptionIndex
    {
        reductionCaption = 0,
        sensitivityCaption,
        attackCaption,
        releaseCaption
    };

    // A w x h rectangle centred in cell at its own size, fractions truncated.
    juce::Rectangle<int> centredIn (juce::Rectangle<int> cell, int w, int h)
    {
        // A 60-wide box in a 91-wide cell starts 15 pixels in. A cell smaller than the box can
        // give a negative offset, so the box overhangs instead of shrinking.
        return { cell.getX() + (cell.getWidth() - w) / 2, cell.getY() + (cell.getHeight() - h) / 2, w, h };
    }

    juce::Rectangle<int> takeLeft (juce::Rectangle<int>& r, int amount)
    {
        return r.removeFromLeft (juce::jlimit (0, r.getWidth(), amount));
    }
} // namespace

ControlsComponent::ControlsComponent (TamskVstAudioProcessor& p)
    : processor (p)
{
    for (auto& veil : veils)
    {
        veil.colour = ThemeColours::background.withAlpha ((juce::uint8) 0x8c);
        veil.repaint();
    }

    auto knobs = getAllKnobs();

    for (size_t i = 0; i < knobs.size(); ++i)
        knobs[i]->setComponentID (knobSpecs[i].parameterId);

    for (size_t i = 0; i < knobs.size(); ++i)
    {
        auto& knob = *knobs[i];
        const auto& spec = knobSpecs[i];
        knob.setLabelText (spec.caption);

        if (! spec.compact)
            knob.setDefaultLabelFont();

        knob.setCompact (spec.compact);
        knob.setTextValueSuffix (spec.suffix);
    }

    broadbandSensitivity.setNumDecimalPlacesToDisplay (1);
    broadbandReduction.setNumDecimalPlacesToDisplay (1);

    for (size_t i = 0; i < knobs.size(); ++i)
        if (processor.parameters.getParameter (knobSpecs[i].parameterId) != nullptr)
            attachments[i] = std::make_unique<SliderAttachment> (processor.parameters, knobSpecs[i].parameterId, *knobs[i]);

    // Copying waits for the end of a drag, so the bands do not change with every mouse move. Host
    // automation moves a broadband knob without a drag and leaves the bands alone.
    broadbandSensitivity.onDragEnd = [this] { copyBroadbandSensitivityToBands(); };
    broadbandReduction.onDragEnd = [this] { copyBroadbandReductionToBands(); };
    broadbandAttack.onDragEnd = [this] { copyBroadbandAttackToBands(); };
    broadbandRelease.onDragEnd = [this] { copyBroadbandReleaseToBands(); };

    static const char* const bandNames[3] = { "Low", "Mid", "High" };

    for (int b = 0; b < 3; ++b)
    {
        auto& label = bandLabels[(size_t) b];
        label.setText (bandNames[b], juce::dontSendNotification);
        label.setFont (juce::Font (16.0f, juce::Font::bold));
        label.setColour (juce::Label::textColourId, juce::Colour (0xff00ffff).withAlpha ((juce::uint8) 0xe6));
        label.setJustificationType (juce::Justification::centred);
        // Each name label later covers its whole column interior, so it must let clicks through to
        // what lies behind it.
        label.setInterceptsMouseClicks (false, false);

        for (int c = 0; c < 4; ++c)
        {
            auto& caption = captionLabels[(size_t) b][(size_t) c];
            caption.setText (captionTexts[c], juce::dontSendNotification);
            caption.setFont (juce::Font (12.0f));
            caption.setJustificationType (juce::Justification::centred);
        }
    }

    // Stacking, bottom to top: broadband knobs, labels, band knobs, veils.
    addAndMakeVisible (broadbandSensitivity);
    addAndMakeVisible (broadbandReduction);
    addAndMakeVisible (broadbandAttack);
    addAndMakeVisible (broadbandRelease);

    for (auto& label : bandLabels)
        addAndMakeVisible (label);

    for (auto& column : captionLabels)
        for (auto& caption : column)
            addAndMakeVisible (caption);

    for (auto& band : bands)
    {
        addAndMakeVisible (band.attack);
        addAndMakeVisible (band.release);
    }

    for (auto& band : bands)
        addAndMakeVisible (band.sensitivity);

    for (auto& band : bands)
        addAndMakeVisible (band.reduction);

    for (auto& veil : veils)
        addAndMakeVisible (veil);

    showLayout (false);
    startTimer (100);
}

ControlsComponent::~ControlsComponent()
{
    stopTimer();

    // Released here so that the attachments go while the knobs and parameters they listen to still
    // exist, whatever the order of the members.
    for (auto& a : attachments)
        a.reset();
}

// The position in this list is also the index into knobSpecs and attachments, so the three must
// change together: entry 9, for instance, is the mid band's reduction knob, and knobSpecs[9] names
// instat_max_red_mid.
std::array<quenvald::ui::QuenvaldKnob*, 16> ControlsComponent::getAllKnobs()
{
    return { &broadbandSensitivity, &broadbandReduction, &broadbandAttack, &broadbandRelease,
             &bands[0].sensitivity, &bands[0].reduction, &bands[0].attack, &bands[0].release,
             &bands[1].sensitivity, &bands[1].reduction, &bands[1].attack, &bands[1].release,
             &bands[2].sensitivity, &bands[2].reduction, &bands[2].attack, &bands[2].release };
}

//==============================================================================================
void ControlsComponent::copyBroadbandToBands (const char* broadbandId, const char* lowId, const char* midId, const char* highId)
{
    auto* source = processor.parameters.getParameter (broadbandId);

    if (source == nullptr)
        return;

    // The parameter itself is current as soon as the knob has moved; the tree's copy of it is
    // only brought up to date by the tree's own timer, so it is not read here.
    const float value = source->convertFrom0to1 (source->getValue());

    for (auto* id : { lowId, midId, highId })
    {
        if (auto* target = processor.parameters.getParameter (id))
        {
            // The value travels in real units and is normalised again by the target, so 20 ms
            // stays 20 ms even where the two ranges differ, within the target's limits. The
            // gesture pair brackets the change so that the host can record it as automation.
            target->beginChangeGesture();
            target->setValueNotifyingHost (target->convertTo0to1 (value));
            target->endChangeGesture();
        }
    }
}

void ControlsComponent::copyBroadbandSensitivityToBands()
{
    copyBroadbandToBands ("instat_sensitivity", "instat_sensitivity_low", "instat_sensitivity_mid", "instat_sensitivity_high");
}

void ControlsComponent::copyBroadbandReductionToBands()
{
    copyBroadbandToBands ("instat_max_red", "instat_max_red_low", "instat_max_red_mid", "instat_max_red_high");
}

void ControlsComponent::copyBroadbandAttackToBands()
{
    copyBroadbandToBands ("broadband_attack", "low_attack", "mid_attack", "high_attack");
}

void ControlsComponent::copyBroadbandReleaseToBands()
{
    copyBroadbandToBands ("broadband_release", "low_release", "mid_release", "high_release");
}

//==============================================================================================
void ControlsComponent::clearAllSoloFlags()
{
    processor.setBandSolo (false, false, false);
}

// Switches visibility only and sets no bounds, so resized() must follow when the arrangement
// changes.
void ControlsComponent::showLayout (bool expert)
{
    for (auto* k : { &broadbandSensitivity, &broadbandReduction, &broadbandAttack, &broadbandRelease })
        k->setVisible (! expert);

    for (auto& band : bands)
        for (auto* k : { &band.sensitivity, &band.reduction, &band.attack, &band.release })
            k->setVisible (expert);

    for (auto& label : bandLabels)
        label.setVisible (expert);

    for (auto& column : captionLabels)
        for (auto& caption : column)
            caption.setVisible (expert);

    // Veils are hidden but not shown here, since which of them appear depends on soloedBand, which
    // layOutExpert() evaluates.
    if (! expert)
        for (auto& veil : veils)
            veil.setVisible (false);
}

void ControlsComponent::timerCallback()
{
    const auto* raw = processor.parameters.getRawParameterValue ("expert_mode");
    const bool expert = raw != nullptr && raw->load() >= 0.5f;

    if (expert != expertShown)
    {
        expertShown = expert;
        showLayout (expert);

        // Without veils a remaining solo would have nothing on this panel to show it. soloedBand
        // keeps its old value until the expert arrangement returns; the checks further down,
        // finding no flag set, then bring it back to -1 in the same tick.
        if (! expert)
            clearAllSoloFlags();

        resized();
        repaint();
    }

    if (! expertShown)
        return;

    const auto& m = processor.masterEngine;
    const bool lowOn = m.soloLowBand.load(), midOn = m.soloMidBand.load(), highOn = m.soloHighBand.load();
    int wanted = soloedBand;

    // Compares the engine's flags with the band last laid out; when nothing changed, the final
    // return avoids a layout and repaint on every tick. Going from low to mid, soloedBand is 0 and
    // only midOn is set: the first two tests fail and the third gives 1.
    if (soloedBand != -1 && ! lowOn && ! midOn && ! highOn)
        wanted = -1;
    else if (soloedBand != 0 && lowOn)
        wanted = 0;
    else if (soloedBand != 1 && midOn)
        wanted = 1;
    else if (soloedBand != 2 && highOn)
        wanted = 2;
    else
        return;

    soloedBand = wanted;
    resized();
    repaint();
}

//==============================================================================================
void ControlsComponent::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();
    g.setColour (ThemeColours::foreground.withAlpha ((juce::uint8) 0x66));
    g.drawRect (0, 0, w, h, 1);

    if (expertShown)
    {
        // The separators start one pixel in and stop one short, because the colour is translucent
        // and would look stronger where it crossed the border line. A width of 550 puts them at x
        // 183 and 366.
        g.fillRect (w / 3, 1, 1, juce::jmax (0, h - 2));
        g.fillRect (2 * w / 3, 1, 1, juce::jmax (0, h - 2));
    }
}

void ControlsComponent::resized()
{
    if (expertShown)
        layOutExpert();
    else
        layOutBroadband();
}

void ControlsComponent::layOutBroadband()
{
    auto b = getLocalBounds();
    b.removeFromTop (juce::jmin (24, b.getHeight()));
    takeLeft (b, 20);
    b.removeFromRight (juce::jmin (20, b.getWidth()));

    // At a width of 550 the margins leave 510, so each cell is 127 wide and the first knob starts
    // at 20 + 13 = 33. The division drops 2 pixels, which stay empty at the right.
    const int d = b.getWidth() / 4;

    for (auto* knob : { &broadbandSensitivity, &broadbandReduction, &broadbandAttack, &broadbandRelease })
        knob->setBounds (centredIn (takeLeft (b, d), 100, 65));
}

void ControlsComponent::layOutExpert()
{
    auto b = getLocalBounds();
    b.removeFromTop (juce::jmin (1, b.getHeight()));
    const int columnWidth = getWidth() / 3;

    std::array<juce::Rectangle<int>, 3> columns;
    for (auto& c : columns)
        c = takeLeft (b, columnWidth);

    const int halfWidth = columns[0].getWidth() / 2;

    for (int i = 0; i < 3; ++i)
    {
        auto& veil = veils[(size_t) i];

        if (soloedBand < 0 || soloedBand == i)
        {
            veil.setVisible (false);
        }
        else
        {
            veil.setBounds (columns[(size_t) i].reduced (1));
            veil.setVisible (true);
        }
    }

    for (int i = 0; i < 3; ++i)
    {
        auto interior = columns[(size_t) i];

        // Keeps the contents off the separators that paint() draws. At a width of 550 they fall on
        // the first pixel of columns 1 and 2; at 551 the second one moves to x 367 while column 2
        // still starts at 366, which the two-pixel trim also covers.
        if (i == 0)
            interior.removeFromRight (juce::jmin (2, interior.getWidth()));
        else if (i == 1)
        {
            takeLeft (interior, 1);
            interior.removeFromRight (juce::jmin (1, interior.getWidth()));
        }
        else
            takeLeft (interior, 2);

        // Must come before interior is split: the label takes the full height, so its centred text
        // sits in the middle of the column, where the two halves meet.
        bandLabels[(size_t) i].setBounds (interior);

        auto upper = interior.removeFromTop (juce::jmin (interior.getHeight(), columns[(size_t) i].getHeight() / 2));
        auto lower = interior;

        auto& band = bands[(size_t) i];
        auto& captions = captionLabels[(size_t) i];

        // Places a row of two captions with two knobs under it. With a component height of 150 the
        // columns are 149 high and the upper half 74; margins of 3 and 4 leave 67, the captions
        // take 12, and the 45-high knobs are centred in the remaining 55.
        auto placeRow = [halfWidth] (juce::Rectangle<int> area, int top, int bottom, juce::Label& leftCaption, juce::Label& rightCaption,
                                     QuenvaldKnob& leftKnob, QuenvaldKnob& rightKnob)
        {
            area.removeFromTop (juce::jmin (top, area.getHeight()));
            area.removeFromBottom (juce::jmin (bottom, area.getHeight()));

            auto captionRow = area.removeFromTop (juce::jmin (12, area.getHeight()));
            leftCaption.setBounds (takeLeft (captionRow, halfWidth));
            rightCaption.setBounds (captionRow);

            leftKnob.setBounds (centredIn (takeLeft (area, halfWidth), 60, 45));
            rightKnob.setBounds (centredIn (area, 60, 45));
        };

        placeRow (upper, 3, 4, captions[sensitivityCaption], captions[reductionCaption], band.sensitivity, band.reduction);
        placeRow (lower, 5, 2, captions[attackCaption], captions[releaseCaption], band.attack, band.release);
    }
}
} // namespace brisquelpro
