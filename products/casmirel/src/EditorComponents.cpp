#include "casmirel/EditorComponents.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace casmirel
{
quenvald::ui::KitConfig makeKitConfig()
{
    quenvald::ui::KitConfig config;
    config.product.identifier = "Casmirel";
    config.product.displayName = "Casmirel";
    config.product.version = "1.0.4";
    config.product.mailSubject = "Casmirel Version:";
    config.knob.fullRadiusBelowHeight = 40; // knobs below 40 pixels keep the full radius
    return config;
}

namespace
{
    int trunc (float v) noexcept { return (int) v; }

    void setPlain (juce::RangedAudioParameter& p, float plain)
    {
        p.beginChangeGesture();
        p.setValueNotifyingHost (p.convertTo0to1 (plain));
        p.endChangeGesture();
    }
} // namespace

//==============================================================================================
CasmirelTitle::CasmirelTitle()
{
    setJustificationType (juce::Justification::bottomLeft);
}

void CasmirelTitle::resized()
{
    const float height = juce::jlimit (20.0f, 40.0f, (float) getHeight() - 5.0f);
    setFont (getFont().withHeight (height));
    const int textWidth = (int) std::ceil (getFont().getStringWidthFloat (getText()));
    setVisible (textWidth <= getWidth());
}

//==============================================================================================
LearnComponent::LearnComponent (TamskVstAudioProcessor& p) : processor (p)
{
    addChildComponent (cancelButton);
    addChildComponent (progressBar);
    addChildComponent (statusLabel);
    statusLabel.setJustificationType (juce::Justification::centred);
    cancelButton.onClick = [this] { onCancelClicked(); };
}

LearnComponent::~LearnComponent()
{
    stopTimer();
    processor.cancelLearning();
}

void LearnComponent::startAnalysis()
{
    processor.startLearning();
    cancelButton.setButtonText ("Cancel");
    for (auto* c : std::initializer_list<juce::Component*> { &statusLabel, &progressBar, &cancelButton, this })
        c->setVisible (true);
    repaint();
    startTimer (100);
}

void LearnComponent::onCancelClicked()
{
    processor.cancelLearning();

    // A run that could not learn stays on show until it is dismissed.
    if (processor.getLearning().getPhase() == AnalyzeThread::Phase::failed)
        hidePanel();
}

void LearnComponent::hidePanel()
{
    statusLabel.setText ({}, juce::dontSendNotification);
    for (auto* c : std::initializer_list<juce::Component*> { &statusLabel, &progressBar, &cancelButton, this })
        c->setVisible (false);
    repaint();
    stopTimer();
}

void LearnComponent::timerCallback()
{
    auto& run = processor.getLearning();
    progress = run.getProgress();

    if (! isVisible())
        processor.cancelLearning();

    if (run.isFinished() && run.getPhase() == AnalyzeThread::Phase::failed)
    {
        // Nothing was learned and the curve is unchanged: say why, and let the user close it.
        statusLabel.setText (run.getStatusText(), juce::dontSendNotification);
        cancelButton.setButtonText ("Close");

        if (progressBar.isVisible())
        {
            progressBar.setVisible (false);
            repaint();
        }

        if (! isVisible())
            hidePanel();

        return;
    }

    statusLabel.setText (progress < 0.5 ? "Listening... please play audio!" : "Estimating EQ curve...", juce::dontSendNotification);

    if (run.isFinished())
        hidePanel();
}

void LearnComponent::paint (juce::Graphics& g)
{
    const float s = progressBar.isVisible() ? 0.0f : juce::jlimit (0.8f, 1.3f, (float) getHeight() / 60.0f);
    const auto area = juce::Rectangle<float> (0.0f, 12.0f * s, (float) getWidth(), (float) getHeight() - 24.0f * s);
    g.setColour (juce::Colour (0xff000000));
    g.fillRoundedRectangle (area, 12.0f);
    g.setColour (juce::Colour (0xffc8c8c8));
    g.drawRoundedRectangle (area, 12.0f, 1.0f);
}

void LearnComponent::resized()
{
    const float s = juce::jlimit (0.8f, 1.3f, (float) getHeight() / 85.0f);
    const int bh = juce::roundToInt (20.0f * s), bw = juce::roundToInt (120.0f * s);
    const int lh = juce::roundToInt (18.0f * s), ph = juce::roundToInt (22.0f * s);
    auto r = getLocalBounds();
    r.removeFromTop (std::min (r.getHeight(), 5));
    r.removeFromBottom (std::min (r.getHeight(), 5));
    const int row = std::min (r.getHeight(), (getHeight() - bh - 15) / 2);
    auto labelRow = r.removeFromTop (row);
    auto progressRow = r.removeFromTop (std::min (r.getHeight(), row));
    r.removeFromBottom (std::min (r.getHeight(), 3));
    statusLabel.setBounds (labelRow.withSizeKeepingCentre (getWidth() - 10, lh));
    progressBar.setBounds (progressRow.withSizeKeepingCentre (getWidth() - 10, ph));
    cancelButton.setBounds (r.withSizeKeepingCentre (bw, bh));
}

//==============================================================================================
StaticControlsComponent::StaticControlsComponent (TamskVstAudioProcessor& p, LearnComponent& learn)
    : processor (p), learnPanel (learn),
      attachment (p.params.staticMode, [this] (float v) { onStaticModeChanged (v); }, nullptr)
{
    addAndMakeVisible (analyzeButton);
    addAndMakeVisible (modifyButton);
    analyzeButton.setTitle ("Analyze");
    modifyButton.setTitle ("Modify");

    const auto analyze = icons::analyze (juce::Colour (0xff00ffff));
    auto over = analyze->createCopy(), down = analyze->createCopy();
    over->replaceColour (juce::Colour (0xff00ffff), juce::Colour (0xff00c8c8));
    down->replaceColour (juce::Colour (0xff00ffff), juce::Colour (0xff009696));
    analyzeButton.button.setDrawables (*analyze, *over, *down);
    analyzeButton.button.setTooltip ("Analyze audio and learn a new EQ curve.");
    analyzeButton.button.onClick = [this] { onAnalyzeClicked(); };

    const auto locked = icons::padlock (false, juce::Colour (0xff00ffff)), unlocked = icons::padlock (true, juce::Colour (0xffff0000));
    modifyButton.button.setImages (locked.get(), unlocked.get());
    modifyButton.button.setClickingTogglesState (true);
    modifyButton.button.setTooltip ("Lock/Unlock EQ curve for manual mouse editing.");
    modifyButton.button.onClick = [this] { onModifyClicked(); };
    setVisible (p.params.staticMode.get());
}

StaticControlsComponent::~StaticControlsComponent()
{
    stopTimer();
}

void StaticControlsComponent::onStaticModeChanged (float value)
{
    setVisible (value > 0.5f);
    if (lockFlagPtr != nullptr)
        *lockFlagPtr = true;
    modifyButton.button.setToggleState (false, juce::dontSendNotification);
}

void StaticControlsComponent::onModifyClicked()
{
    if (lockFlagPtr != nullptr)
        *lockFlagPtr = ! modifyButton.button.getToggleState();
}

void StaticControlsComponent::onAnalyzeClicked()
{
    if (lockFlagPtr != nullptr)
        *lockFlagPtr = true;
    modifyButton.button.setToggleState (false, juce::dontSendNotification);
    modifyButton.button.setEnabled (false);
    analyzeButton.button.setEnabled (false);
    learnPanel.startAnalysis();
    startTimer (100);
}

void StaticControlsComponent::timerCallback()
{
    if (processor.getLearning().isFinished())
    {
        modifyButton.button.setEnabled (true);
        analyzeButton.button.setEnabled (true);
        stopTimer();
    }
}

void StaticControlsComponent::resized()
{
    const int W = getWidth(), H = getHeight();
    const float s = juce::jlimit (0.7f, 1.5f, (float) H / 50.0f);
    modifyButton.button.lookAndFeel.margin = s;
    int x = W - std::min (W, (int) s);
    const float e = (float) H * 55.0f / 50.0f;
    const int modifyWidth = std::min (x, (int) (e / 2.5f + e));
    x -= modifyWidth;
    modifyButton.setBounds (x, 0, modifyWidth, H);
    const int analyzeWidth = std::min (x, (int) (e / 1.5f + e));
    x -= analyzeWidth;
    analyzeButton.setBounds (x, 0, analyzeWidth, H);
}

//==============================================================================================
StaticDynamicSwitchComponent::StaticDynamicSwitchComponent (TamskVstAudioProcessor& p)
    : processor (p), attachment (p.params.staticMode, [this] (float v) { onStaticModeChanged (v); }, nullptr)
{
    addAndMakeVisible (modeLabel);
    addAndMakeVisible (dynamicButton);
    addAndMakeVisible (staticButton);
    modeLabel.setText ("Mode", juce::dontSendNotification);
    modeLabel.setJustificationType (juce::Justification::centred);
    dynamicButton.setTooltip ("Dynamic Mode continuously listens, analyzes and shapes the spectrum.");
    staticButton.setTooltip ("Static Mode once listens and then applys a constant EQ curve.");
    dynamicButton.setText ("Dynamic");
    staticButton.setText ("Static");
    onStaticModeChanged (p.params.staticMode.get() ? 1.0f : 0.0f);
    dynamicButton.onClick = [this] { onDynamicClicked(); };
    staticButton.onClick = [this] { onStaticClicked(); };
}

StaticDynamicSwitchComponent::~StaticDynamicSwitchComponent() = default;

void StaticDynamicSwitchComponent::onStaticModeChanged (float value)
{
    staticButton.setToggleState (value > 0.5f, juce::dontSendNotification);
    dynamicButton.setToggleState (value < 0.5f, juce::dontSendNotification);
}

void StaticDynamicSwitchComponent::onStaticClicked()
{
    staticButton.setToggleState (true, juce::dontSendNotification);
    setPlain (processor.params.staticMode, 1.0f);
    onStaticModeChanged (1.0f);
}

void StaticDynamicSwitchComponent::onDynamicClicked()
{
    dynamicButton.setToggleState (true, juce::dontSendNotification);
    setPlain (processor.params.staticMode, 0.0f);
    processor.applyModeNow();
    onStaticModeChanged (0.0f);
}

void StaticDynamicSwitchComponent::paint (juce::Graphics& g)
{
    if (highlighted)
    {
        g.setColour (juce::Colour (0xffff0000));
        g.drawRect (getLocalBounds().toFloat(), 3.0f);
    }
}

void StaticDynamicSwitchComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    const float u = (float) h / 60.0f;
    const float f = ((float) h - u) / 3.2f;
    const int top = std::min (h, (int) (u * 0.3f));
    int rest = h - top;
    modeLabel.setFont (juce::Font ((float) juce::roundToInt (f), juce::Font::plain));
    const int lh = std::min (rest, (int) (f + 2.0f));
    modeLabel.setBounds (0, top, w, lh);
    rest -= lh;
    const int gap = std::min (rest, (int) ((double) u * 0.3));
    rest -= gap;
    const int bh = juce::jlimit (10, 25, (int) (((float) rest - u) * 0.5f));
    const int dh = std::min (rest, bh);
    dynamicButton.setBounds (0, top + lh + gap, w, dh);
    rest -= dh;
    const int gap2 = std::min (rest, (int) u);
    rest -= gap2;
    staticButton.setBounds (0, top + lh + gap + dh + gap2, w, std::min (rest, bh));
}

//==============================================================================================
NormalExpertSwitchComponent::NormalExpertSwitchComponent (TamskVstAudioProcessor& p)
    : processor (p), attachment (p.params.expertMode, [this] (float v) { onExpertModeChanged (v); }, nullptr)
{
    addAndMakeVisible (normalButton);
    addAndMakeVisible (expertButton);
    normalButton.setText ("Normal");
    expertButton.setText ("Expert");
    onExpertModeChanged (p.params.expertMode.get() ? 1.0f : 0.0f);
    normalButton.onClick = [this] { onNormalClicked(); };
    expertButton.onClick = [this] { onExpertClicked(); };
}

NormalExpertSwitchComponent::~NormalExpertSwitchComponent() = default;

void NormalExpertSwitchComponent::onExpertModeChanged (float value)
{
    expertButton.setToggleState (value > 0.5f, juce::dontSendNotification);
    normalButton.setToggleState (value < 0.5f, juce::dontSendNotification);
}

void NormalExpertSwitchComponent::onExpertClicked()
{
    expertButton.setToggleState (true, juce::dontSendNotification);
    setPlain (processor.params.expertMode, 1.0f);
    onExpertModeChanged (1.0f);
}

void NormalExpertSwitchComponent::onNormalClicked()
{
    normalButton.setToggleState (true, juce::dontSendNotification);
    setPlain (processor.params.expertMode, 0.0f);
    onExpertModeChanged (0.0f);
}

void NormalExpertSwitchComponent::paint (juce::Graphics& g)
{
    const auto r = getLocalBounds().toFloat();
    g.setColour (juce::Colour (0xff000000));
    g.fillRoundedRectangle (r, 6.0f);
    g.setColour (juce::Colour (0xfffafafa));
    g.drawRoundedRectangle (r, 6.0f, 1.0f);
}

void NormalExpertSwitchComponent::resized()
{
    const int half = (getWidth() - 2) / 2;
    normalButton.setBounds (1, 1, half, getHeight() - 2);
    expertButton.setBounds (half + 1, 1, half, getHeight() - 2);
}

//==============================================================================================
namespace
{
    // A knob keeps its size, centred in its cell (it may stick out of a cell that is too small).
    void centreIn (juce::Component& c, int width, int height, juce::Rectangle<int> cell)
    {
        c.setBounds ((int) ((float) cell.getX() + (float) (cell.getWidth() - width) * 0.5f),
                     (int) ((float) cell.getY() + (float) (cell.getHeight() - height) * 0.5f), width, height);
    }
} // namespace

DynamicBandControlComponent::DynamicBandControlComponent (TamskVstAudioProcessor& p, bool frame)
    : amountKnob (makeKitConfig()), limitKnob (makeKitConfig()), speedKnob (makeKitConfig()), thresholdKnob (makeKitConfig()),
      processor (p), drawFrame (frame),
      expertAttachment (p.params.expertMode, [this] (float v) { onExpertModeChanged (v); }, nullptr)
{
    struct Setup { quenvald::ui::QuenvaldKnob* knob; const char* caption; const char* tip; const char* suffix; };
    const Setup setups[] = {
        { &amountKnob, "Amount", "Amount of estimated correction to be applied.", "%" },
        { &limitKnob, "Limit", "Maximum of allowed gain correction.", "dB" },
        { &thresholdKnob, "Threshold", "All estimated gain values below will be ignored.", "dB" },
        { &speedKnob, "Speed", "Adjustment speed of the dynamic gain.", "%" },
    };

    for (const auto& s : setups)
    {
        addAndMakeVisible (*s.knob);
        s.knob->setLabelText (s.caption);
        s.knob->setTooltip (s.tip);
        s.knob->setDefaultLabelFont();
        s.knob->setTextValueSuffix (s.suffix);
        s.knob->setCompact (false);
    }

    isExpert = p.params.expertMode.get();
    speedKnob.setVisible (isExpert);
    thresholdKnob.setVisible (isExpert);
}

DynamicBandControlComponent::~DynamicBandControlComponent() = default;

void DynamicBandControlComponent::attachParameters (const juce::String& sensitivity, const juce::String& speed,
                                                    const juce::String& maxReduction, const juce::String& offset)
{
    attachments.clear();
    const std::pair<quenvald::ui::QuenvaldKnob*, juce::String> bindings[] = {
        { &amountKnob, sensitivity }, { &speedKnob, speed }, { &limitKnob, maxReduction }, { &thresholdKnob, offset } };

    for (const auto& b : bindings)
    {
        b.first->setComponentID (b.second);
        if (auto* param = processor.parameters.getParameter (b.second))
            attachments.push_back (std::make_unique<juce::SliderParameterAttachment> (*param, *b.first, nullptr));
    }

    if (sensitivity == ids::sensitivity && ! isBroadband)
    {
        isBroadband = true;
        copyToBands (amountKnob, ids::sensitivityLow, ids::sensitivityMid, ids::sensitivityHigh);
        copyToBands (limitKnob, ids::maxReductionLow, ids::maxReductionMid, ids::maxReductionHigh);
        copyToBands (speedKnob, ids::speedLow, ids::speedMid, ids::speedHigh);
        copyToBands (thresholdKnob, ids::offsetLow, ids::offsetMid, ids::offsetHigh);
    }
}

void DynamicBandControlComponent::copyToBands (quenvald::ui::QuenvaldKnob& knob, const char* low, const char* mid, const char* high)
{
    // Every change the user makes on the knob (a drag, the mouse wheel, the double-click reset, a
    // typed value) is framed by the slider's drag notifications; a value arriving from the
    // parameter (automation, a restored state, the editor opening) is not.
    knob.onDragStart = [this, &knob] { userKnob = &knob; };
    knob.onDragEnd = [this, &knob]
    {
        if (userKnob == &knob)
            userKnob = nullptr;
    };

    knob.onValueChange = [this, &knob, low, mid, high]
    {
        if (! isBroadband || userKnob != &knob)
            return;

        // Through the parameter tree's values, like the other writes of the panels: the tree
        // updates the parameter and tells the host, without a gesture of its own.
        const float value = processor.parameters.getRawParameterValue (knob.getComponentID())->load();

        for (const char* id : { low, mid, high })
            processor.parameters.getParameterAsValue (id).setValue (value);
    };
}

void DynamicBandControlComponent::onExpertModeChanged (float value)
{
    isExpert = value > 0.5f;
    speedKnob.setVisible (isExpert);
    thresholdKnob.setVisible (isExpert);
    resized();
    repaint();
}

void DynamicBandControlComponent::paint (juce::Graphics& g)
{
    if (! drawFrame)
        return;

    g.setColour (juce::Colour (0xff000000));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 12.0f);
    g.setColour (juce::Colour (0xfffafafa));
    g.drawRoundedRectangle (getLocalBounds().toFloat(), 12.0f, 1.0f);
}

void DynamicBandControlComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    const int kw = (w - 20) / 2;
    const int leftW = std::min (w, w / 2), rightW = std::min (w - leftW, w / 2);

    if (! isExpert)
    {
        const int top = std::min (h, 2), rest = h - top;
        const int kh = std::min ((int) ((float) h / 1.5f), 77);
        const float f = juce::jlimit (13.0f, 20.0f, (float) h / 80.0f * 12.0f);
        amountKnob.getCaption().setFont (juce::Font (f));
        limitKnob.getCaption().setFont (juce::Font (f));
        const int gap = std::min (rest, 15);
        centreIn (amountKnob, kw, kh, { 0, top + gap, leftW, rest - gap });
        centreIn (limitKnob, kw, kh, { leftW, top + gap, rightW, rest - gap });
        return;
    }

    const int kh = juce::jlimit (38, 77, (int) ((float) h / 3.2f));
    const float f = juce::jlimit (10.0f, 18.0f, (float) h / 110.0f * 10.0f);
    for (auto* k : { &amountKnob, &limitKnob, &speedKnob, &thresholdKnob })
        k->getCaption().setFont (juce::Font (f));
    const int top = std::min (h, (int) ((float) (int) (f - 7.0f) + f + 4.0f));
    int rest = h - top;
    const int r1 = std::min (rest, kh);
    centreIn (amountKnob, kw, kh, { 0, top, leftW, r1 });
    centreIn (limitKnob, kw, kh, { leftW, top, rightW, r1 });
    rest -= r1;
    const int gap = std::min (rest, (int) (f + 14.0f));
    rest -= gap;
    const int r2 = std::min (rest, kh);
    centreIn (speedKnob, kw, kh, { 0, top + r1 + gap, leftW, r2 });
    centreIn (thresholdKnob, kw, kh, { leftW, top + r1 + gap, rightW, r2 });
}

//==============================================================================================
SpectralFocusControlComponent::SpectralFocusControlComponent (TamskVstAudioProcessor& p)
    : low (p, false), mid (p, false), high (p, false)
{
    addAndMakeVisible (low);
    addAndMakeVisible (mid);
    addAndMakeVisible (high);
}

void SpectralFocusControlComponent::paint (juce::Graphics& g)
{
    const auto r = getLocalBounds().toFloat();
    g.setColour (juce::Colour (0xff000000));
    g.fillRoundedRectangle (r, 12.0f);
    g.setColour (juce::Colour (0xffc8c8c8));
    g.drawRoundedRectangle (r, 12.0f, 1.0f);
    g.setColour (juce::Colour (0xff787878));
    g.fillRect (getWidth() / 3, 6, 1, getHeight() - 12);
    g.fillRect ((2 * getWidth()) / 3, 6, 1, getHeight() - 12);
}

void SpectralFocusControlComponent::mouseDown (const juce::MouseEvent& e)
{
    if (dragEnabled)
        dragger.startDraggingComponent (this, e);
}

void SpectralFocusControlComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (dragEnabled)
        dragger.dragComponent (this, e, nullptr);
}

void SpectralFocusControlComponent::resized()
{
    const int c = getWidth() / 3, h = getHeight();
    low.setBounds (0, 0, c, h);
    mid.setBounds (c, 0, c, h);
    high.setBounds (2 * c, 0, c, h);
}

//==============================================================================================
ControlsWrapperComponent::ControlsWrapperComponent (TamskVstAudioProcessor& p)
    : broadbandPanel (p, true), spectralFocusPanel (p), normalExpertSwitch (p), processor (p),
      staticAttachment (p.params.staticMode, [this] (float v) { setVisible (v < 0.5f); }, nullptr),
      spectralAttachment (p.params.spectralMode, [this] (float v)
                          {
                              if (processor.params.staticMode.get())
                                  return;
                              broadbandPanel.setVisible (v < 0.5f);
                              spectralFocusPanel.setVisible (v > 0.5f);
                              resized();
                          }, nullptr),
      expertAttachment (p.params.expertMode, [this] (float v) { isExpert = v > 0.5f; resized(); repaint(); }, nullptr)
{
    addAndMakeVisible (broadbandPanel);
    addAndMakeVisible (spectralFocusPanel);
    addAndMakeVisible (normalExpertSwitch);

    const bool spectral = p.params.spectralMode.get();
    broadbandPanel.setVisible (! spectral);
    spectralFocusPanel.setVisible (spectral);
    setVisible (! p.params.staticMode.get());
    isExpert = p.params.expertMode.get();

    broadbandPanel.attachParameters (ids::sensitivity, ids::speed, ids::maxReduction, ids::offset);
    spectralFocusPanel.low.attachParameters (ids::sensitivityLow, ids::speedLow, ids::maxReductionLow, ids::offsetLow);
    spectralFocusPanel.mid.attachParameters (ids::sensitivityMid, ids::speedMid, ids::maxReductionMid, ids::offsetMid);
    spectralFocusPanel.high.attachParameters (ids::sensitivityHigh, ids::speedHigh, ids::maxReductionHigh, ids::offsetHigh);
    setInterceptsMouseClicks (false, true);
}

ControlsWrapperComponent::~ControlsWrapperComponent() = default;

void ControlsWrapperComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    const bool E = isExpert;
    const int top = E ? 0 : 45;
    const int hh = E ? h : h - std::min (h, 45);
    const int sh = juce::jlimit (14, 20, (int) ((float) (h - 60) * 14.0f / 80.0f));
    const int sw = (int) ((float) (h - 60) * 78.0f / 80.0f);
    const int pw = juce::jlimit (180, 310, w / 3);
    const int a = hh - sh;
    const int bh = E ? a : (a < 0 ? 0 : std::min (a, pw / 2));
    const int bw = std::min (pw, (int) ((float) bh * 2.5f));
    broadbandPanel.setBounds (w / 2 - bw / 2, top + hh - bh, bw, bh);
    const int fw = juce::jlimit (375, 680, (int) ((float) w / 1.4f));
    const int fh = E ? a : (a < 0 ? 0 : std::min (a, bw / 2));
    spectralFocusPanel.setBounds (w / 2 - fw / 2, top + hh - fh, fw, fh);

    int y = 0;
    if (! E)
    {
        if (broadbandPanel.isVisible())
            y = h - bh - sh - 45;
        if (spectralFocusPanel.isVisible())
            y = h - fh - sh - 45;
    }
    normalExpertSwitch.setBounds (w / 2 - sw / 2, y + top, sw, sh);
}

//==============================================================================================
MakeUpGainComponent::MakeUpGainComponent (TamskVstAudioProcessor& p)
    : processor (p),
      modeWatch (p.params.staticMode, [this] (float v) { onStaticModeChanged (v); }, nullptr),
      autoWatch (p.params.autoMakeUp, [this] (float v) { onAutoMakeUpChanged (v); }, nullptr)
{
    for (auto* c : std::initializer_list<juce::Component*> { &inputMeter, &outputMeter, &dynamicSlider, &staticSlider, &caption,
                                                             &inputCaption, &outputCaption, &autoButton })
        addAndMakeVisible (c);

    inputMeter.levelProvider = [&p] { return p.getInputLevel(); };
    outputMeter.levelProvider = [&p] { return p.getOutputLevel(); };
    autoButton.setButtonText ("auto");
    autoButton.setClickingTogglesState (true);
    autoAttachment = std::make_unique<juce::ButtonParameterAttachment> (p.params.autoMakeUp, autoButton, nullptr);

    // The inner thumb disc turns dark grey while a slider (or a parent) is disabled.
    sliderLookAndFeel.disabledThumbCentre = juce::Colour (0xff333333);

    const std::pair<juce::Slider*, juce::RangedAudioParameter*> sliders[] = { { &dynamicSlider, &p.params.makeupGain },
                                                                             { &staticSlider, &p.params.makeupGainStatic } };
    for (const auto& [slider, param] : sliders)
    {
        slider->setLookAndFeel (&sliderLookAndFeel);
        slider->setComponentID (param->getParameterID());
        slider->setSliderStyle (juce::Slider::LinearVertical);
        slider->setTextBoxStyle (juce::Slider::TextBoxBelow, true, 35, 12);
        slider->setTextValueSuffix ("dB");
        slider->setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0xff000000));
        slider->setColour (juce::Slider::backgroundColourId, juce::Colour (0xff303030));
        slider->setColour (juce::Slider::trackColourId, juce::Colour (0xff00ffff));
    }
    dynamicAttachment = std::make_unique<juce::SliderParameterAttachment> (p.params.makeupGain, dynamicSlider, nullptr);
    staticAttachment = std::make_unique<juce::SliderParameterAttachment> (p.params.makeupGainStatic, staticSlider, nullptr);

    const bool isStatic = p.params.staticMode.get();
    dynamicSlider.setVisible (! isStatic);
    autoButton.setVisible (! isStatic);
    staticSlider.setVisible (isStatic);
    dynamicSlider.setEnabled (! p.params.autoMakeUp.get());

    for (const auto& [label, text] : { std::pair { &caption, "Make-Up" }, std::pair { &inputCaption, "In" }, std::pair { &outputCaption, "Out" } })
    {
        label->setText (text, juce::dontSendNotification);
        label->setColour (juce::Label::textColourId, juce::Colour (0xffffffff));
        label->setJustificationType (juce::Justification::centred);
        label->setBorderSize ({ 0, 0, 0, 0 });
    }
}

MakeUpGainComponent::~MakeUpGainComponent()
{
    dynamicAttachment.reset();
    staticAttachment.reset();
    dynamicSlider.setLookAndFeel (nullptr);
    staticSlider.setLookAndFeel (nullptr);
}

void MakeUpGainComponent::onStaticModeChanged (float value)
{
    const bool isStatic = value > 0.5f;
    dynamicSlider.setVisible (! isStatic);
    staticSlider.setVisible (isStatic);
    autoButton.setVisible (! isStatic);
    resized();
}

void MakeUpGainComponent::onAutoMakeUpChanged (float value)
{
    dynamicSlider.setEnabled (value <= 0.5f);
}

void MakeUpGainComponent::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0x66ffffff));
    g.drawRect (getLocalBounds());
}

void MakeUpGainComponent::resized()
{
    const float W = (float) getWidth(), H = (float) getHeight();
    const float u = W / 68.0f;

    caption.setBounds (trunc (u), 0, getWidth(), trunc (15.0f * u));
    caption.setFont (juce::Font (13.0f * u, juce::Font::plain));

    const int T = autoButton.isVisible() ? trunc (17.0f * u) : trunc (15.0f * u - 14.0f);
    const float hx = (W - 52.0f * W / 80.0f) * 0.5f;
    autoButton.setBounds (trunc (hx), trunc (6.0f * u + 9.0f), trunc (W - 2.0f * hx), trunc ((float) T - 3.0f * W / 80.0f));

    const int A = trunc (12.0f * u), C = trunc (4.0f * u);
    const int B = getWidth() - 2 * A - 2 * C + 4;
    inputCaption.setBounds (C, trunc (H - 20.0f), trunc (10.0f * u), 20);
    inputCaption.setFont (juce::Font (10.0f * u, juce::Font::plain));
    outputCaption.setBounds (trunc ((float) (B + 2 * C + A) - 4.0f * u - 4.0f), trunc (H - 20.0f), trunc (13.0f * u), 20);
    outputCaption.setFont (juce::Font (10.0f * u, juce::Font::plain));

    const int h = getHeight();
    inputMeter.setBounds (C, T + 15, A, h - T - 35);
    dynamicSlider.setBounds (A + C - 2, T + 15, B, h - T - 20);
    staticSlider.setBounds (A + C - 2, T + 15, B, h - T - 20);
    outputMeter.setBounds (B - 4 + C + A, T + 15, A, h - T - 35);
}
} // namespace casmirel
