/*
 * Builds the panel of four columns for noise, equaliser, dynamics and loudness, each with a
 * slider, an on/off toggle and an expert switch. Attachments tie the widgets to the parameters in
 * both directions, and the automatic and expert toggles also decide which widgets are visible,
 * enabled and where they sit. Toggle callbacks run for host changes as well as for clicks, so
 * UserToggleButton marks real presses, and only those may write other parameters.
 */
#include "tarnavel/ControlComponent.h"
#include "tarnavel/Parameters.h"

#include "tarnavel_resources.h"

namespace tarnavel
{
// The click callback runs inside the base call, so it sees userClick as true. A change coming from
// the attachment runs the same callback outside this scope and sees false.
void UserToggleButton::mouseUp (const juce::MouseEvent& e)
{
    const juce::ScopedValueSetter<bool> user (userClick, true);
    juce::ToggleButton::mouseUp (e);
}

void UserToggleButton::handleCommandMessage (int commandId)
{
    // triggerClick (return key, an accessibility client's press) arrives here.
    const juce::ScopedValueSetter<bool> user (userClick, true);
    juce::ToggleButton::handleCommandMessage (commandId);
}

//==============================================================================================
namespace
{
    juce::Image icon (const char* data, int size)
    {
        // The cache decodes an image once and shares it, so several open panels do not each decode
        // the icons.
        return juce::ImageCache::getFromMemory (data, size);
    }
} // namespace

ControlComponent::ControlComponent (juce::AudioProcessorValueTreeState& tree, SpeechChainEngine* chainEngine)
    : parameters (tree),
      engine (chainEngine),
      lufsSwitch (tree),
      noiseLevelSwitch ("strong", "medium", "subtle", ids::noiseExpert, tree),
      eqLevelSwitch ("bright", "neutral", "mellow", ids::eqExpert, tree),
      compLevelSwitch ("strong", "medium", "soft", ids::compExpert, tree),
      loudnessLevelSwitch ("fast", "medium", "slow", ids::loudnessExpert, tree)
{
    for (auto* c : std::initializer_list<juce::Component*> {
             &denoiseSwitch, &denoiseSlider, &compressorSwitch, &loudnessSwitch, &loudnessSlider, &compressorSlider,
             &eqSwitch, &lufsSwitch, &eqSlider, &noiseLevelSwitch, &eqLevelSwitch, &compLevelSwitch,
             &loudnessLevelSwitch, &noiseLabel, &dynamicLabel, &eqLabel, &loudnessLabel })
        addAndMakeVisible (c);

    const std::pair<juce::Label*, const char*> titles[] = { { &noiseLabel, "Noise Reduction" },
                                                            { &dynamicLabel, "Dynamic Reduction" },
                                                            { &eqLabel, "Automatic EQ" },
                                                            { &loudnessLabel, "Loudness Boost" } };
    for (auto& [label, text] : titles)
    {
        label->setText (text, juce::dontSendNotification);
        label->setJustificationType (juce::Justification::centred);
        label->setFont (regularFont (15.0f)); // the framework's label height, in the embedded face
        label->setColour (juce::Label::textColourId, juce::Colour (0xffffffff));
    }

    for (auto* s : { &denoiseSlider, &eqSlider, &compressorSlider, &loudnessSlider })
    {
        s->setSliderStyle (juce::Slider::LinearVertical);
        s->setLookAndFeel (&sliderLF);
        s->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 65, 13);
        s->setColour (juce::Slider::backgroundColourId, juce::Colour (0xff3a3a3a));
        s->setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
        s->setTextValueSuffix (s == &loudnessSlider ? "dB" : "%");
        s->setNumDecimalPlacesToDisplay (0);
    }

    autoLevelSwitch.setButtonText ("automatic");
    linkSwitch.setButtonText ("link left+right");
    expertSwitch.setButtonText ("Expert Mode");

    // Creating an attachment immediately sets its widget to the parameter's current value, so the
    // toggle states read further down are already the real ones.
    denoiseAttachment = std::make_unique<SliderAttachment> (parameters, ids::denoisingAmount, denoiseSlider);
    eqAttachment = std::make_unique<SliderAttachment> (parameters, ids::eqAmount, eqSlider);
    loudnessAttachment = std::make_unique<SliderAttachment> (parameters, ids::loudnessAmount, loudnessSlider);
    compressorAttachment = std::make_unique<SliderAttachment> (parameters, ids::compressorAmount, compressorSlider);
    denoiseSwitchAttachment = std::make_unique<ButtonAttachment> (parameters, ids::denoisingToggle, denoiseSwitch);
    eqSwitchAttachment = std::make_unique<ButtonAttachment> (parameters, ids::eqToggle, eqSwitch);
    compressorSwitchAttachment = std::make_unique<ButtonAttachment> (parameters, ids::compressorToggle, compressorSwitch);
    loudnessSwitchAttachment = std::make_unique<ButtonAttachment> (parameters, ids::loudnessToggle, loudnessSwitch);
    autoLevelAttachment = std::make_unique<ButtonAttachment> (parameters, ids::autolevelToggle, autoLevelSwitch);
    linkAttachment = std::make_unique<ButtonAttachment> (parameters, ids::linkChannels, linkSwitch);
    expertAttachment = std::make_unique<ButtonAttachment> (parameters, ids::expertToggle, expertSwitch);

    // Set after the attachments, so their initial synchronisation does not run these handlers; the
    // starting state is applied directly below instead.
    autoLevelSwitch.onClick = [this] { onAutoLevelClicked(); };
    expertSwitch.onClick = [this] { onExpertModeClicked(); };

    // Visibility and enabling from the current values; opening the panel writes nothing.
    updateVisibility();
    updateLoudnessSliderEnabled();

    setOpaque (true);

    autoLevelSwitch.setLookAndFeel (&slimToggleLF);
    linkSwitch.setLookAndFeel (&slimToggleLF);
    expertSwitch.setLookAndFeel (&expertToggleLF);

    noiseIcon = icon (BinaryData::TN_noise_small_png, BinaryData::TN_noise_small_pngSize);
    eqIcon = icon (BinaryData::TN_eq_small_png, BinaryData::TN_eq_small_pngSize);
    compIcon = icon (BinaryData::TN_comp_small_png, BinaryData::TN_comp_small_pngSize);
    levelIcon = icon (BinaryData::TN_level_small_png, BinaryData::TN_level_small_pngSize);
    noiseIconView.setImage (noiseIcon, juce::RectanglePlacement::centred);
    eqIconView.setImage (eqIcon, juce::RectanglePlacement::centred);
    compIconView.setImage (compIcon, juce::RectanglePlacement::centred);
    levelIconView.setImage (levelIcon, juce::RectanglePlacement::centred);

    for (auto* c : std::initializer_list<juce::Component*> { &noiseIconView, &eqIconView, &compIconView, &levelIconView,
                                                             &autoLevelSwitch, &linkSwitch, &expertSwitch })
        addAndMakeVisible (c);
}

ControlComponent::~ControlComponent()
{
    // Attachments listen to their widgets and parameters, so they are released while both still
    // exist.
    denoiseAttachment.reset();
    eqAttachment.reset();
    compressorAttachment.reset();
    loudnessAttachment.reset();
    denoiseSwitchAttachment.reset();
    eqSwitchAttachment.reset();
    compressorSwitchAttachment.reset();
    loudnessSwitchAttachment.reset();
    autoLevelAttachment.reset();
    expertAttachment.reset();
    linkAttachment.reset();

    // Each widget drops its look-and-feel before the members that hold those objects are
    // destroyed.
    for (auto* s : { &denoiseSlider, &eqSlider, &compressorSlider, &loudnessSlider })
        s->setLookAndFeel (nullptr);
    autoLevelSwitch.setLookAndFeel (nullptr);
    expertSwitch.setLookAndFeel (nullptr);
    linkSwitch.setLookAndFeel (nullptr);
}

//==============================================================================================
void ControlComponent::updateVisibility()
{
    const bool automatic = autoLevelSwitch.getToggleState();
    const bool expert = expertSwitch.getToggleState();

    lufsSwitch.setVisible (automatic);
    noiseLevelSwitch.setVisible (expert);
    eqLevelSwitch.setVisible (expert);
    compLevelSwitch.setVisible (expert);
    // Needs both modes: it is an expert choice, and it sits above the LUFS switch, which is shown
    // only in automatic mode.
    loudnessLevelSwitch.setVisible (automatic && expert);
}

void ControlComponent::updateLoudnessSliderEnabled()
{
    // While auto level runs, the processor writes its gain into "loudness_amount" and the
    // disabled slider follows it.
    loudnessSlider.setEnabled (controlsEnabled && ! autoLevelSwitch.getToggleState());
}

void ControlComponent::onAutoLevelClicked()
{
    updateLoudnessSliderEnabled();
    updateVisibility();
}

void ControlComponent::onExpertModeClicked()
{
    updateVisibility();

    // Leaving expert mode hides the level switches, so a user's click puts them back to the middle
    // choice. When the host turns the toggle off, for instance through automation or a restored
    // state, the stored levels are kept.
    if (! expertSwitch.getToggleState() && expertSwitch.isReportingUserClick())
        resetLevelsToNormal();

    resized(); // the LUFS switch moves with expert mode
}

void ControlComponent::resetLevelsToNormal()
{
    for (auto* id : { ids::noiseExpert, ids::eqExpert, ids::compExpert, ids::loudnessExpert })
    {
        if (auto* p = parameters.getParameter (id))
        {
            p->beginChangeGesture();
            // Index 1 is the middle of the three choices in all four switches.
            p->setValueNotifyingHost (p->convertTo0to1 (1.0f));
            p->endChangeGesture();
        }
    }

    // Refreshes the buttons now rather than waiting for their own update.
    for (auto* s : { &noiseLevelSwitch, &eqLevelSwitch, &compLevelSwitch, &loudnessLevelSwitch })
        s->updateButtons();
}

// The loudness slider is left out of the list because it also depends on automatic mode;
// updateLoudnessSliderEnabled combines the two, and so must run after controlsEnabled is stored.
void ControlComponent::setControlsEnabled (bool shouldBeEnabled)
{
    controlsEnabled = shouldBeEnabled;

    for (auto* c : std::initializer_list<juce::Component*> {
             &denoiseSlider, &eqSlider, &compressorSlider, &denoiseSwitch, &eqSwitch, &compressorSwitch,
             &loudnessSwitch, &autoLevelSwitch, &expertSwitch, &linkSwitch, &lufsSwitch, &noiseLevelSwitch,
             &eqLevelSwitch, &compLevelSwitch, &loudnessLevelSwitch })
        c->setEnabled (shouldBeEnabled);

    updateLoudnessSliderEnabled();
}

//==============================================================================================
void ControlComponent::paint (juce::Graphics& g)
{
    // The component is declared opaque, so it has to fill the whole clip area itself.
    g.setColour (juce::Colour (0xff000000));
    g.fillRect (g.getClipBounds());
    g.setColour (juce::Colour (0xff8c8c8c));
    g.drawRect (getLocalBounds().toFloat(), 1.0f);
}

// Lays out a 17-pixel header and four equal columns below it. With a panel of 400 by 200, each
// column is 100 wide and, for noise, stacks an 18-pixel title, a 13-pixel strip, a 121-pixel
// slider and a toggle in the remaining 31 pixels, ending exactly at 200. It must run again
// whenever expert mode changes, because the LUFS switch position depends on it.
void ControlComponent::resized()
{
    const int W = getWidth(), H = getHeight();
    const bool expert = expertSwitch.getToggleState();

    expertSwitch.setBounds (W / 2 - 45, 0, 90, 14);

    const int Hc = juce::jmax (0, H - 17);
    // Integer division can leave up to three pixels unused at the right edge: a width of 402 still
    // gives columns of 100.
    const int q = W / 4, hq = q / 2;

    struct Column
    {
        juce::Label& label;
        juce::Slider& slider;
        juce::ToggleButton& toggle;
        juce::ImageComponent& iconView;
        ExpertControlsSwitchComponent& levels;
        bool hasStrip; // the noise and loudness columns carry a 13-pixel switch strip under the title
    };
    // The order here is the order on screen. The loop below singles out index 0 (link switch) and
    // index 3 (automatic and LUFS switches), so moving a row means changing those tests too.
    Column columns[] = { { noiseLabel, denoiseSlider, denoiseSwitch, noiseIconView, noiseLevelSwitch, true },
                         { eqLabel, eqSlider, eqSwitch, eqIconView, eqLevelSwitch, false },
                         { dynamicLabel, compressorSlider, compressorSwitch, compIconView, compLevelSwitch, false },
                         { loudnessLabel, loudnessSlider, loudnessSwitch, levelIconView, loudnessLevelSwitch, true } };

    int remainingWidth = W;
    int x = 0;

    for (int k = 0; k < 4; ++k)
    {
        auto& c = columns[k];
        const int cw = juce::jmin (q, remainingWidth);
        remainingWidth -= cw;

        int y = 17;
        int rest = Hc;
        // Each part takes its height from what is left, so in a short panel the lower parts shrink
        // first.
        const int lh = juce::jmin (Hc, 18);
        c.label.setBounds (x, y, cw, lh);
        y += lh;
        rest -= lh;

        const int strip = juce::jmin (rest, c.hasStrip ? 13 : 11);
        const int stripY = y;
        y += strip;
        rest -= strip;

        const int sh = juce::jmin (rest, H - 79);
        c.slider.setBounds (x, y, cw, juce::jmax (0, sh));
        y += sh;
        rest -= sh;

        // Leaves a toggle about 20 pixels wide in the middle: a 100-pixel column gets an inset of
        // 40 on both sides.
        const int inset = (q - 20) / 2;
        c.toggle.setBounds (x + inset, y, juce::jmax (0, cw - 2 * inset), juce::jmax (0, rest));

        if (c.hasStrip)
        {
            // The cast gives both arms of the conditional one common type, the component base
            // class.
            auto& strippedSwitch = (k == 0) ? static_cast<juce::Component&> (linkSwitch) : autoLevelSwitch;
            const int sw = (k == 0) ? 74 : 66;
            // Centred in the column: a 74-pixel switch in 100 pixels starts 13 pixels in.
            strippedSwitch.setBounds ((int) ((float) x + (float) (cw - sw) * 0.5f),
                                      (int) ((float) stripY + (float) (strip - 13) * 0.5f), sw, 13);
        }

        // The icon keeps to the left half, beside the level switch: a 100-pixel column with hq =
        // 50 leaves it 14 pixels, starting at 19.
        c.iconView.setBounds (x + 19, 17, juce::jmax (0, juce::jmax (0, cw - hq - 17) - 19), Hc);

        // Once Hc reaches 45 it cancels out, and the height is a fixed 50, or 40 in the loudness
        // column. Three button rows need 12 * 3 + 2 * 2 = 40, so the loudness switch fits exactly
        // and ends at 102, clear of the LUFS switch at 112.
        const int levelHeight = juce::jmax (0, juce::jmax (0, Hc - 45) - Hc + (k == 3 ? 85 : 95));
        const juce::Rectangle<int> levelBounds (x + hq + 10, 62, juce::jmax (0, juce::jmax (0, cw - hq - 10) - 5), levelHeight);
        // Outside expert mode the loudness level switch is hidden and keeps its old bounds; the
        // layout run that follows switching expert mode on places it.
        if (k < 3 || expert)
            c.levels.setBounds (levelBounds);

        if (k == 3)
        {
            const int lx = x + hq + 12;
            const int lw = juce::jmax (0, juce::jmax (0, cw - hq - 12) - 31);
            // Expert mode moves the LUFS switch down to make room for the level switch above it.
            // In a tall enough panel its height is 70 there and 75 otherwise, both above the 68
            // pixels that its label and four rows take.
            if (expert)
                lufsSwitch.setBounds (lx, 112, lw, juce::jmax (0, juce::jmax (0, Hc - 95) - Hc + 165));
            else
                lufsSwitch.setBounds (lx, 90, lw, juce::jmax (0, juce::jmax (0, Hc - 73) - Hc + 148));
        }

        x += cw;
    }
}
} // namespace tarnavel
