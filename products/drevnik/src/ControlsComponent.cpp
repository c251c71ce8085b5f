/*
 * Runs the knob panel: sixteen knobs tied to parameters, of which 2, 4, 6 or 12 are visible
 * depending on spectral and expert mode. Attachments carry values both ways between knobs and
 * parameters. Callbacks add two effects: a changed reduction knob sets the top of the gain
 * display, and a finished gesture on a broadband knob copies its value to the three bands. A timer
 * polls the two mode parameters and stores them in appliedSpectralMode and appliedExpertMode;
 * applyModes(), resized() and paint() read only these flags, so the flags must be updated before
 * any of them runs.
 */
#include "drevnik/ControlsComponent.h"
#include "drevnik/EditorFonts.h"

#include <qv_ui/ThemeColours.h>

#include <cmath>

namespace drevnik
{
namespace
{
    using quenvald::ui::QuenvaldKnob;

    // Turns decibels into natural-log amplitude units: 12 dB * 0.11513 = 1.38.
    constexpr double dbToNeper = 0.11512925464970229; // ln(10) / 20

    // A w x h rectangle centred in a cell at its own size (fractions toward zero); a cell smaller
    // than the knob leaves it overlapping the cell's edges.
    juce::Rectangle<int> centredIn (int cx, int cy, int cw, int ch, int w, int h)
    {
        // The sum is truncated, not the offset alone: a 49-pixel knob in an 80-pixel cell at x =
        // 10 lands at 10 + 15.5 = 25.5, so 25.
        return { (int) ((double) cx + (double) (cw - w) / 2.0), (int) ((double) cy + (double) (ch - h) / 2.0), w, h };
    }
} // namespace

// The display may be null, in which case the panel works without setting a range; otherwise it
// must outlive this component, which keeps the bare pointer.
ControlsComponent::ControlsComponent (TamskVstAudioProcessor& p, quenvald::ui::GainVisualizerComponent* display,
                                      const quenvald::ui::KitConfig& config)
    : instatSensitivity (config), statMaxRed (config), statSensitivity (config), instatMaxRed (config),
      instatSensitivityLow (config), statMaxRedLow (config), statSensitivityLow (config), instatMaxRedLow (config),
      instatSensitivityMid (config), statMaxRedMid (config), statSensitivityMid (config), instatMaxRedMid (config),
      instatSensitivityHigh (config), statMaxRedHigh (config), statSensitivityHigh (config), instatMaxRedHigh (config),
      processor (p),
      gainDisplay (display)
{
    // Paired by index with getAllKnobs(), so both lists must keep the same order; a swap in one
    // would attach a knob to another knob's parameter. Entries 0 to 3 are the broadband knobs,
    // then come four each for low, mid and high, and the loops below rely on that split at 4.
    static constexpr const char* knobIds[16] = {
        ids::instatSensitivity,     ids::statMaxRed,     ids::statSensitivity,     ids::instatMaxRed,
        ids::instatSensitivityLow,  ids::statMaxRedLow,  ids::statSensitivityLow,  ids::instatMaxRedLow,
        ids::instatSensitivityMid,  ids::statMaxRedMid,  ids::statSensitivityMid,  ids::instatMaxRedMid,
        ids::instatSensitivityHigh, ids::statMaxRedHigh, ids::statSensitivityHigh, ids::instatMaxRedHigh,
    };

    auto knobs = getAllKnobs();

    for (size_t i = 0; i < knobs.size(); ++i)
    {
        auto& knob = *knobs[i];
        const juce::String id (knobIds[i]);
        addAndMakeVisible (knob);
        knob.setComponentID (id);
        const bool reduction = id.contains ("max_red");
        knob.setTextValueSuffix (reduction ? "dB" : "%");

        // Together the two branches caption the broadband knobs and the impulse knobs of the
        // bands. The steady band knobs get no caption, since they only appear next to the row
        // labels that name them.
        if (id.startsWith ("instat"))
            knob.setLabelText (reduction ? "Max Reduction" : "Sensitivity");
        else if (i < 4)
            knob.setLabelText (reduction ? "Max Reduction" : "Sensitivity");
    }

    for (auto* label : { &stabilizationTitle, &noiseReductionTitle, &steadyReductionLabel, &steadySensitivityLabel,
                         &impulseReductionLabel, &impulseSensitivityLabel, &lowLabel, &midLabel, &highLabel })
        addAndMakeVisible (*label);

    auto title = [] (juce::Label& l, const char* text, juce::Colour colour)
    {
        l.setText (text, juce::dontSendNotification);
        l.setFont (boldFont (16.0f));
        l.setColour (juce::Label::textColourId, colour);
        l.setJustificationType (juce::Justification::centred);
    };

    title (stabilizationTitle, "Stabilization", juce::Colours::white);
    title (noiseReductionTitle, "Noise Reduction", juce::Colours::white);
    title (lowLabel, "Low", juce::Colour (0xff00ffff).withAlpha (0.9f));
    title (midLabel, "Mid", juce::Colour (0xff00ffff).withAlpha (0.9f));
    title (highLabel, "High", juce::Colour (0xff00ffff).withAlpha (0.9f));

    for (auto* l : { &steadyReductionLabel, &impulseReductionLabel })
        l->setText ("Reduction:", juce::dontSendNotification);
    for (auto* l : { &steadySensitivityLabel, &impulseSensitivityLabel })
        l->setText ("Sensitivity:", juce::dontSendNotification);
    for (auto* l : { &steadyReductionLabel, &steadySensitivityLabel, &impulseReductionLabel, &impulseSensitivityLabel })
    {
        l->setFont (regularFont (12.0f));
        l->setColour (juce::Label::textColourId, juce::Colours::white);
        l->setJustificationType (juce::Justification::centredLeft);
    }

    // Band knobs start compact; applyModes() switches the impulse ones to full size when spectral
    // mode runs without expert mode.
    for (size_t i = 4; i < knobs.size(); ++i)
        knobs[i]->setCompact (true);

    for (size_t i = 0; i < 4; ++i)
    {
        knobs[i]->setDefaultLabelFont();
        knobs[i]->setCompact (false);
    }

    // Value-change callbacks before their attachments: the attachment's first update already
    // reaches them (and the display pointer is set).
    statMaxRed.onValueChange = [this] { updateDisplayRangeFromBroadband(); };
    instatMaxRed.onValueChange = [this] { updateDisplayRangeFromBroadband(); };

    // All six share one callback because the range depends on the largest of them, not on the one
    // that moved.
    for (auto* k : { &instatMaxRedLow, &instatMaxRedMid, &instatMaxRedHigh, &statMaxRedLow, &statMaxRedMid, &statMaxRedHigh })
        k->onValueChange = [this] { updateDisplayRangeFromBands(); };

    // Only a user's gesture on a broadband knob ends in onDragEnd (drag, wheel, double-click
    // reset or typed value); automation never does.
    instatSensitivity.onDragEnd = [this] { copyBroadbandSensitivityToBands(); };
    // The copy waits for the end of the gesture, so the bands receive one value and one host
    // gesture each instead of a stream during the drag.
    instatMaxRed.onDragEnd = [this] { copyBroadbandReductionToBands(); };
    statMaxRed.onDragEnd = [this] { copyBroadbandSteadyReductionToBands(); };
    statSensitivity.onDragEnd = [this] { copyBroadbandSteadySensitivityToBands(); };

    // Creating an attachment gives the knob its parameter's range and current value, which can
    // already fire the callbacks set above.
    for (size_t i = 0; i < knobs.size(); ++i)
        attachments[i] = std::make_unique<SliderAttachment> (processor.parameters, knobIds[i], *knobs[i]);

    // The panel starts in the plain broadband layout whatever the parameters say; if a mode is on,
    // the first timer tick sees the difference and switches over.
    appliedSpectralMode = false;
    appliedExpertMode = false;
    // Needed here because timerCallback() returns early while the flags match the parameters, so
    // in plain broadband mode it would never hide the other knobs.
    applyModes();

    // Polling every 100 ms keeps the layout change on the message thread, even when the host
    // automates a mode from another thread.
    startTimer (100);

    // The callbacks fired while attaching each looked at one group of knobs only, so the starting
    // range is taken again over broadband and bands together. With 12 dB as the largest reduction
    // the top is 1.38 - 12 = -10.62; below about 8.7 dB the floor of 1.0 applies and the top stays
    // at -11.
    const double broadband = juce::jmax (1.0, (double) statMaxRed.getValue() * dbToNeper,
                                         (double) instatMaxRed.getValue() * dbToNeper) - 12.0;
    if (gainDisplay != nullptr)
        gainDisplay->topValue = juce::jmax ((float) broadband, getLargestBandReduction() - 12.0f);
}

ControlsComponent::~ControlsComponent()
{
    // The timer stops first so that no tick can arrive during teardown.
    stopTimer();

    // Each attachment refers to its knob and listens to it, so it has to go while the knobs still
    // exist; resetting here makes that independent of the order in which the members are declared.
    for (auto& a : attachments)
        a.reset();
}

// The order is a contract with knobIds in the constructor: within each group of four come impulse
// sensitivity, steady reduction, steady sensitivity and impulse reduction.
std::array<quenvald::ui::QuenvaldKnob*, 16> ControlsComponent::getAllKnobs()
{
    return { &instatSensitivity,     &statMaxRed,     &statSensitivity,     &instatMaxRed,
             &instatSensitivityLow,  &statMaxRedLow,  &statSensitivityLow,  &instatMaxRedLow,
             &instatSensitivityMid,  &statMaxRedMid,  &statSensitivityMid,  &instatMaxRedMid,
             &instatSensitivityHigh, &statMaxRedHigh, &statSensitivityHigh, &instatMaxRedHigh };
}

// Reports the layout on screen, which can trail the mode parameters until the next timer tick.
ControlsComponent::Layout ControlsComponent::getAppliedLayout() const noexcept
{
    if (appliedSpectralMode)
        return appliedExpertMode ? Layout::bandsExpert : Layout::bands;

    return appliedExpertMode ? Layout::broadbandExpert : Layout::broadband;
}

//==============================================================================================
float ControlsComponent::getLargestBandReduction() const
{
    // Starting at 1.0 keeps the display from collapsing when all reductions are small or zero. The
    // result is in natural-log units, not dB.
    double largest = 1.0;

    for (auto* k : { &instatMaxRedLow, &instatMaxRedMid, &instatMaxRedHigh, &statMaxRedLow, &statMaxRedMid, &statMaxRedHigh })
        largest = juce::jmax (largest, k->getValue() * dbToNeper);

    return (float) largest;
}

void ControlsComponent::updateDisplayRangeFromBroadband()
{
    if (gainDisplay == nullptr)
        return;

    // The steady knob counts even while it is hidden outside expert mode. Both knobs are compared
    // in dB and converted once: 20 dB gives 2.30 - 12 = -9.70.
    const double top = juce::jmax (1.0, juce::jmax (statMaxRed.getValue(), instatMaxRed.getValue()) * dbToNeper) - 12.0;
    gainDisplay->topValue = (float) top;
    gainDisplay->repaint();
}

// Runs for band changes from any source, including the values copyToBands() writes, so after a
// broadband gesture that changes the bands the range comes from their largest value.
void ControlsComponent::updateDisplayRangeFromBands()
{
    if (gainDisplay == nullptr)
        return;

    gainDisplay->topValue = getLargestBandReduction() - 12.0f;
    gainDisplay->repaint();
}

// Writes through the parameters rather than the knobs, so the host is told and the band knobs
// follow through their attachments. An unknown source does nothing; an unknown target is skipped
// and the others are still written.
void ControlsComponent::copyToBands (const char* source, const char* low, const char* mid, const char* high)
{
    auto* from = processor.parameters.getParameter (source);

    if (from == nullptr)
        return;

    for (auto* id : { low, mid, high })
    {
        if (auto* to = processor.parameters.getParameter (id))
        {
            // Broadband and band parameters share their ranges, so the value carries over as it is.
            const float value = from->convertFrom0to1 (from->getValue());
            // The begin and end calls bracket the change as one user gesture, which hosts need to
            // record it as automation; each begin must have its end.
            to->beginChangeGesture();
            to->setValueNotifyingHost (to->convertTo0to1 (value));
            to->endChangeGesture();
        }
    }
}

// Overwrites whatever the three bands were set to individually, so spectral mode starts from the
// last broadband setting. The band knobs have no counterpart that writes back, so the copy cannot
// loop.
void ControlsComponent::copyBroadbandSensitivityToBands()
{
    copyToBands (ids::instatSensitivity, ids::instatSensitivityLow, ids::instatSensitivityMid, ids::instatSensitivityHigh);
}

void ControlsComponent::copyBroadbandReductionToBands()
{
    copyToBands (ids::instatMaxRed, ids::instatMaxRedLow, ids::instatMaxRedMid, ids::instatMaxRedHigh);
}

void ControlsComponent::copyBroadbandSteadyReductionToBands()
{
    copyToBands (ids::statMaxRed, ids::statMaxRedLow, ids::statMaxRedMid, ids::statMaxRedHigh);
}

void ControlsComponent::copyBroadbandSteadySensitivityToBands()
{
    copyToBands (ids::statSensitivity, ids::statSensitivityLow, ids::statSensitivityMid, ids::statSensitivityHigh);
}

//==============================================================================================
void ControlsComponent::timerCallback()
{
    // A switch is on at a raw value of 0.5 or more, as everywhere in the family.
    const bool spectral = processor.parameters.getRawParameterValue (ids::spectralMode)->load() >= 0.5f;
    const bool expert = processor.parameters.getRawParameterValue (ids::expertMode)->load() >= 0.5f;

    // Without this return the panel would be laid out and redrawn ten times a second.
    if (spectral == appliedSpectralMode && expert == appliedExpertMode)
        return;

    // Stored before the calls below, because visibility, positions and divider lines are all
    // worked out from these flags.
    appliedSpectralMode = spectral;
    appliedExpertMode = expert;
    applyModes();
    resized();
    repaint();
}

// Sets visibility, captions and knob size only; the bounds come from resized(), which has to
// follow whenever the modes change. Each path sets the visibility of all knobs and labels
// explicitly, so any layout can follow any other.
void ControlsComponent::applyModes()
{
    const bool spectral = appliedSpectralMode, expert = appliedExpertMode;

    stabilizationTitle.setVisible (expert);
    noiseReductionTitle.setVisible (expert);

    // Reductions first, sensitivities last: the caption loop at the end of this method tells them
    // apart by i < 3.
    std::array<QuenvaldKnob*, 6> impulseBands { &instatMaxRedLow, &instatMaxRedMid, &instatMaxRedHigh,
                                                &instatSensitivityLow, &instatSensitivityMid, &instatSensitivityHigh };
    std::array<QuenvaldKnob*, 6> steadyBands { &statMaxRedLow, &statMaxRedMid, &statMaxRedHigh,
                                               &statSensitivityLow, &statSensitivityMid, &statSensitivityHigh };
    std::array<juce::Label*, 4> rowLabels { &steadyReductionLabel, &steadySensitivityLabel, &impulseReductionLabel,
                                            &impulseSensitivityLabel };

    if (! spectral)
    {
        for (auto* k : impulseBands) k->setVisible (false);
        for (auto* k : steadyBands) k->setVisible (false);
        for (auto* l : rowLabels) l->setVisible (false);
        for (auto* l : { &lowLabel, &midLabel, &highLabel }) l->setVisible (false);

        instatMaxRed.setVisible (true);
        instatSensitivity.setVisible (true);
        statMaxRed.setVisible (expert);
        statSensitivity.setVisible (expert);
        return;
    }

    for (auto* k : { &instatMaxRed, &instatSensitivity, &statMaxRed, &statSensitivity })
        k->setVisible (false);
    for (auto* k : impulseBands)
        k->setVisible (true);

    if (expert)
    {
        for (auto* l : rowLabels) l->setVisible (true);
        for (auto* k : steadyBands) k->setVisible (true);
        // Twelve knobs leave no room for captions of their own, so the row labels take over and
        // the captions are cleared.
        for (auto* k : impulseBands)
        {
            k->setCompact (true);
            k->setLabelText ({});
        }
        for (auto* l : { &lowLabel, &midLabel, &highLabel }) l->setVisible (false);
    }
    else
    {
        for (auto* l : rowLabels) l->setVisible (false);
        for (auto* k : steadyBands) k->setVisible (false);
        // Restores the captions and full size that the expert branch removes; otherwise the knobs
        // would stay blank after expert mode is switched off.
        for (int i = 0; i < 6; ++i)
        {
            impulseBands[(size_t) i]->setLabelText (i < 3 ? "Max Reduction" : "Sensitivity");
            impulseBands[(size_t) i]->setCompact (false);
        }
        for (auto* l : { &lowLabel, &midLabel, &highLabel }) l->setVisible (true);
    }
}

//==============================================================================================
void ControlsComponent::paint (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    g.setColour (juce::Colour (0x66ffffff));
    g.drawRect (0, 0, W, H, 1);

    // In expert mode the line separates the steady half from the impulse half, with or without
    // spectral mode.
    if (appliedExpertMode)
        g.drawVerticalLine (W / 2, 1.0f, (float) (H - 1));
    else if (appliedSpectralMode)
    {
        // Rounds the thirds down just as resized() does, so the lines fall on the column edges: a
        // width of 500 gives 166 and 332.
        g.drawVerticalLine (W / 3, 1.0f, (float) (H - 1));
        g.drawVerticalLine (2 * (W / 3), 1.0f, (float) (H - 1));
    }
}

void ControlsComponent::resized()
{
    const int W = getWidth(), H = getHeight();
    // G takes the odd pixel, so the right half always ends at the panel's edge: a width of 501
    // gives half = 250 and G = 251.
    const int half = W / 2, G = W - half;
    const bool spectral = appliedSpectralMode, expert = appliedExpertMode;

    const int T = spectral ? 23 : 26;
    stabilizationTitle.setBounds (0, 0, G, T);
    noiseReductionTitle.setBounds (half, 0, G, T);

    if (! spectral)
    {
        // Limiting the top to the height keeps the cell height from going negative in a very low
        // panel.
        const int top = juce::jmin (H, expert ? 32 : 20);
        const int cellH = H - top;

        // Puts two knobs side by side inside margins of up to 20 pixels. For R = 250, Rp is 210,
        // so the cells are 105 wide and start 20 and 125 pixels into the region. An odd Rp makes
        // both cells the larger half, overlapping by one pixel. In a narrow region the margins
        // shrink first, so Rp never drops below zero.
        auto placeRegion = [&] (int x0, int R, QuenvaldKnob& maxKnob, QuenvaldKnob& sensKnob)
        {
            const int m1 = juce::jmin (20, R), m2 = juce::jmin (20, R - m1), Rp = R - m1 - m2;
            maxKnob.setBounds (centredIn (x0 + m1, top, Rp - Rp / 2, cellH, 100, 65));
            sensKnob.setBounds (centredIn (x0 + m1 + Rp / 2, top, Rp - Rp / 2, cellH, 100, 65));
        };

        // Placed even when expert mode is off and the knobs are hidden; applyModes() alone decides
        // what is seen.
        placeRegion (0, G, statMaxRed, statSensitivity);

        if (expert)
            placeRegion (half, G, instatMaxRed, instatSensitivity);
        else
            placeRegion (100, juce::jmax (0, W - 200), instatMaxRed, instatSensitivity);
        return;
    }

    if (! expert)
    {
        const int top = juce::jmin (H, 5);
        const int Lh = juce::jmin (H - top, 25);
        const int cellY = top + Lh, cellH = H - top - Lh;
        const int t = W / 3;
        // Each column takes at most what the previous ones left. With a width of 500 all three are
        // 166 wide, and the 2 remaining pixels stay empty at the right.
        const int c1 = juce::jmin (W, t), c2 = juce::jmin (W - c1, t), c3 = juce::jmin (W - c1 - c2, t);
        const int xs[3] = { 0, c1, c1 + c2 }, ws[3] = { c1, c2, c3 };
        juce::Label* labels[3] = { &lowLabel, &midLabel, &highLabel };
        QuenvaldKnob* maxKnobs[3] = { &instatMaxRedLow, &instatMaxRedMid, &instatMaxRedHigh };
        QuenvaldKnob* sensKnobs[3] = { &instatSensitivityLow, &instatSensitivityMid, &instatSensitivityHigh };

        for (int b = 0; b < 3; ++b)
        {
            const int x = xs[b], cw = ws[b];
            labels[b]->setBounds (x, top, cw, Lh);
            maxKnobs[b]->setBounds (centredIn (x, cellY, cw - cw / 2, cellH, 74, 50));
            // Here the second cell is the smaller half and starts where the first ends: a column
            // of 167 splits into 84 and 83.
            sensKnobs[b]->setBounds (centredIn (x + cw - cw / 2, cellY, cw / 2, cellH, 74, 50));
        }
        return;
    }

    const int top = juce::jmin (H, 30);
    const int C = H - top;
    // The larger half of the area under the titles, from which the row labels take their heights;
    // jmax keeps those at zero or more in a low panel.
    const int Rh = C - C / 2;

    steadyReductionLabel.setBounds (2, top, 68, juce::jmax (0, Rh - 25));
    steadySensitivityLabel.setBounds (2, top + C / 2, 68, juce::jmax (0, Rh - 15));
    impulseReductionLabel.setBounds (half + 2, top, 68, juce::jmax (0, Rh - 25));
    impulseSensitivityLabel.setBounds (half + 2, top + C / 2, 68, juce::jmax (0, Rh - 15));

    const int Lw = juce::jmin (G, 70);
    // Width left for three columns after the label strip and a gap of up to 5 pixels: G = 250
    // gives 250 - 70 - 5 = 175. The inner jmin stops it at zero.
    const int U = (G - Lw) - juce::jmin (G - Lw, 5);
    // Offsets round down and widths make up the difference, so the last column ends exactly at U.
    // For U = 175 the offsets are 0, 58 and 116 and each width is 59, which lets neighbours
    // overlap by one pixel.
    const int colOffset[3] = { 0, (int) std::trunc ((double) U / 3.0), (int) std::trunc (2.0 * U / 3.0) };
    const int colWidth[3] = { U - (int) std::trunc (2.0 * U / 3.0), U - 2 * (int) std::trunc ((double) U / 3.0),
                              U - (int) std::trunc (2.0 * U / 3.0) };
    const int maxRowY = top, maxRowH = juce::jmax (0, C - H / 2);
    // The sensitivity row starts 20 pixels higher than half the height would put it and grows by
    // the same 20, so it still ends at the bottom. A height of 150 gives reductions from 30 to 75
    // and sensitivities from 85 to 150.
    const int sensRowY = top + H / 2 - 20, sensRowH = juce::jmax (0, C + 20 - H / 2);

    auto placeGroup = [&] (int areaX, std::array<QuenvaldKnob*, 3> maxKnobs, std::array<QuenvaldKnob*, 3> sensKnobs)
    {
        for (int b = 0; b < 3; ++b)
        {
            const int x = areaX + colOffset[b], cw = colWidth[b];
            maxKnobs[(size_t) b]->setBounds (centredIn (x, maxRowY, cw, maxRowH, 49, 40));
            sensKnobs[(size_t) b]->setBounds (centredIn (x, sensRowY, cw, sensRowH, 49, 40));
        }
    };

    // Steady knobs go left and impulse knobs right, under the titles set above; both groups start
    // Lw pixels in, leaving the strip for the row labels.
    placeGroup (Lw, { &statMaxRedLow, &statMaxRedMid, &statMaxRedHigh },
                { &statSensitivityLow, &statSensitivityMid, &statSensitivityHigh });
    placeGroup (half + Lw, { &instatMaxRedLow, &instatMaxRedMid, &instatMaxRedHigh },
                { &instatSensitivityLow, &instatSensitivityMid, &instatSensitivityHigh });
}
} // namespace drevnik
