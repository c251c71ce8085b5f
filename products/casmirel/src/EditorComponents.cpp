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
    return config;
}

namespace
{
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
EngineFrameSource::EngineFrameSource (const quenvald::SpectralFrameHistory& h)
    : history (h), scratch ((size_t) h.getNumBins(), 0.0f)
{
}

bool EngineFrameSource::copyMagnitudes (int age, float* dest, int numBins) const
{
    if (dest == nullptr || numBins <= 0 || age < 0 || age >= history.getNumFrames())
        return false;

    history.copyFrame (-age, scratch.data(), nullptr);
    std::memcpy (dest, scratch.data(), sizeof (float) * (size_t) std::min (numBins, history.getNumBins()));
    return true;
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
    for (auto* c : std::initializer_list<juce::Component*> { &statusLabel, &progressBar, &cancelButton, this })
        c->setVisible (true);
    repaint();
    startTimer (100);
}

void LearnComponent::onCancelClicked()
{
    processor.cancelLearning();
}

void LearnComponent::timerCallback()
{
    auto& run = processor.getLearning();
    progress = run.getProgress();

    if (! isVisible())
        processor.cancelLearning();

    statusLabel.setText (run.getPhase() == AnalyzeThread::Phase::listening ? "Listening... please play audio!" : "Estimating EQ curve...",
                         juce::dontSendNotification);

    if (run.isFinished())
    {
        statusLabel.setText ({}, juce::dontSendNotification);
        for (auto* c : std::initializer_list<juce::Component*> { &statusLabel, &progressBar, &cancelButton, this })
            c->setVisible (false);
        repaint();
        stopTimer();
    }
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
    analyzeButton.setTooltip ("Analyze audio and learn a new EQ curve.");
    analyzeButton.onClick = [this] { onAnalyzeClicked(); };
    modifyButton.setClickingTogglesState (true);
    modifyButton.setTooltip ("Lock/Unlock EQ curve for manual mouse editing.");
    modifyButton.onClick = [this] { onModifyClicked(); };
    addAndMakeVisible (analyzeButton);
    addAndMakeVisible (modifyButton);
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
    modifyButton.setToggleState (false, juce::dontSendNotification);
}

void StaticControlsComponent::onModifyClicked()
{
    if (lockFlagPtr != nullptr)
        *lockFlagPtr = ! modifyButton.getToggleState();
}

void StaticControlsComponent::onAnalyzeClicked()
{
    if (lockFlagPtr != nullptr)
        *lockFlagPtr = true;
    modifyButton.setToggleState (false, juce::dontSendNotification);
    modifyButton.setEnabled (false);
    analyzeButton.setEnabled (false);
    learnPanel.startAnalysis();
    startTimer (100);
}

void StaticControlsComponent::timerCallback()
{
    if (processor.getLearning().isFinished())
    {
        modifyButton.setEnabled (true);
        analyzeButton.setEnabled (true);
        stopTimer();
    }
}

void StaticControlsComponent::resized()
{
    const int W = getWidth(), H = getHeight();
    const float s = juce::jlimit (0.7f, 1.5f, (float) H / 50.0f);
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
    : processor (p), attachment (p.params.staticMode, [this] (float v) { follow (v); }, nullptr)
{
    modeLabel.setText ("Mode", juce::dontSendNotification);
    modeLabel.setJustificationType (juce::Justification::centred);
    dynamicButton.setTooltip ("Dynamic Mode continuously adapts the EQ curve to the audio.");
    staticButton.setTooltip ("Static Mode once listens and then applies a constant EQ curve.");
    dynamicButton.onClick = [this]
    {
        setPlain (processor.params.staticMode, 0.0f);
        processor.applyModeNow();
        follow (0.0f);
    };
    staticButton.onClick = [this]
    {
        setPlain (processor.params.staticMode, 1.0f);
        follow (1.0f);
    };
    addAndMakeVisible (modeLabel);
    addAndMakeVisible (dynamicButton);
    addAndMakeVisible (staticButton);
    follow (p.params.staticMode.get() ? 1.0f : 0.0f);
}

StaticDynamicSwitchComponent::~StaticDynamicSwitchComponent() = default;

void StaticDynamicSwitchComponent::follow (float value)
{
    const bool isStatic = value >= 0.5f;
    staticButton.setToggleState (isStatic, juce::dontSendNotification);
    dynamicButton.setToggleState (! isStatic, juce::dontSendNotification);
}

void StaticDynamicSwitchComponent::paint (juce::Graphics& g)
{
    if (highlighted)
    {
        g.setColour (juce::Colours::red);
        g.drawRect (getLocalBounds(), 2);
    }
}

void StaticDynamicSwitchComponent::resized()
{
    const float s = (float) getHeight() / 50.0f;
    modeLabel.setBounds (0, 0, getWidth(), (int) (17.0f * s));
    dynamicButton.setBounds (0, (int) (17.0f * s), getWidth(), (int) (16.0f * s));
    staticButton.setBounds (0, (int) (33.0f * s), getWidth(), (int) (16.0f * s));
}

//==============================================================================================
ControlsWrapperComponent::ControlsWrapperComponent (TamskVstAudioProcessor& p)
    : processor (p),
      staticAttachment (p.params.staticMode, [this] (float v) { setVisible (v < 0.5f); }, nullptr),
      spectralAttachment (p.params.spectralMode, [this] (float) { updateVisibility(); }, nullptr),
      expertFollow (p.params.expertMode, [this] (float) { updateVisibility(); }, nullptr)
{
    auto& P = p.params;
    bind (broadband.amount, P.sensitivity, "Amount");
    bind (broadband.limit, P.maxReduction, "Limit");
    bind (broadband.speed, P.speed, "Speed");
    bind (broadband.threshold, P.offset, "Threshold");

    Parameters::Band* b[] = { &P.low, &P.mid, &P.high };
    const char* names[] = { "Low", "Mid", "High" };
    for (int i = 0; i < 3; ++i)
    {
        bind (bands[i].amount, b[i]->sensitivity, juce::String ("Amount ") + names[i]);
        bind (bands[i].limit, b[i]->maxReduction, juce::String ("Limit ") + names[i]);
        bind (bands[i].speed, b[i]->speed, juce::String ("Speed ") + names[i]);
        bind (bands[i].threshold, b[i]->offset, juce::String ("Threshold ") + names[i]);
    }

    // Broadband to bands: only while the user drags a broadband knob.
    using Pick = juce::AudioParameterFloat& (*) (Parameters::Band&);
    auto copyToBands = [this] (quenvald::ui::QuenvaldKnob& knob, Pick pick)
    {
        knob.onValueChange = [this, &knob, pick]
        {
            if (! knob.isMouseButtonDown())
                return;
            for (auto* band : { &processor.params.low, &processor.params.mid, &processor.params.high })
                setPlain (pick (*band), (float) knob.getValue());
        };
    };
    copyToBands (broadband.amount, [] (Parameters::Band& band) -> juce::AudioParameterFloat& { return band.sensitivity; });
    copyToBands (broadband.limit, [] (Parameters::Band& band) -> juce::AudioParameterFloat& { return band.maxReduction; });
    copyToBands (broadband.speed, [] (Parameters::Band& band) -> juce::AudioParameterFloat& { return band.speed; });
    copyToBands (broadband.threshold, [] (Parameters::Band& band) -> juce::AudioParameterFloat& { return band.offset; });

    expertButton.setClickingTogglesState (true);
    expertAttachment = std::make_unique<juce::ButtonParameterAttachment> (P.expertMode, expertButton, nullptr);
    addAndMakeVisible (expertButton);
    setInterceptsMouseClicks (false, true);
    updateVisibility();
}

ControlsWrapperComponent::~ControlsWrapperComponent() = default;

void ControlsWrapperComponent::bind (quenvald::ui::QuenvaldKnob& knob, juce::RangedAudioParameter& param, const juce::String& caption)
{
    knob.setComponentID (param.getParameterID());
    knob.setLabelText (caption);
    knob.setTextValueSuffix (param.getParameterID().contains ("sensitivity") ? "%" : param.getParameterID().contains ("speed") ? "" : "dB");
    attachments.push_back (std::make_unique<juce::SliderParameterAttachment> (param, knob, nullptr));
    addChildComponent (knob);
}

void ControlsWrapperComponent::updateVisibility()
{
    const bool spectral = processor.params.spectralMode.get();
    const bool expert = processor.params.expertMode.get();
    auto show = [expert] (Panel& panel, bool visible)
    {
        panel.amount.setVisible (visible);
        panel.limit.setVisible (visible);
        panel.speed.setVisible (visible && expert);
        panel.threshold.setVisible (visible && expert);
    };
    show (broadband, ! spectral);
    for (auto& band : bands)
        show (band, spectral);
    resized();
}

void ControlsWrapperComponent::paint (juce::Graphics&) {}

void ControlsWrapperComponent::resized()
{
    const float s = (float) getWidth() / 735.0f;
    const bool spectral = processor.params.spectralMode.get();
    const bool expert = processor.params.expertMode.get();
    expertButton.setBounds ((int) (324.0f * s), expert ? 0 : 45, (int) (87.0f * s), 15);

    auto place = [&] (Panel& panel, juce::Rectangle<int> area)
    {
        const int kw = std::min (102, area.getWidth() / (expert ? 4 : 2));
        const int kh = area.getHeight() - 10;
        int x = area.getX();
        for (auto* knob : { &panel.amount, &panel.limit, &panel.speed, &panel.threshold })
        {
            if (! knob->isVisible())
                continue;
            knob->setBounds (x, area.getY() + 18, kw, kh - 18);
            x += kw + 5;
        }
    };

    const int top = expert ? 15 : 60;
    if (! spectral)
        place (broadband, juce::Rectangle<int> ((int) (255.0f * s) - (expert ? 110 : 0), top, (int) (225.0f * s) + (expert ? 220 : 0), getHeight() - top));
    else
        for (int i = 0; i < 3; ++i)
            place (bands[i], juce::Rectangle<int> ((int) ((105.0f + 175.0f * (float) i) * s), top, (int) (175.0f * s), getHeight() - top));
}

//==============================================================================================
MakeUpColumn::MakeUpColumn (TamskVstAudioProcessor& p)
    : dynamicMakeUp ({ &p.params.makeupGain, [&p] { return p.getInputLevel(); }, [&p] { return p.getOutputLevel(); } }),
      staticMakeUp ({ &p.params.makeupGainStatic, [&p] { return p.getInputLevel(); }, [&p] { return p.getOutputLevel(); } }),
      processor (p)
{
    autoButton.setClickingTogglesState (true);
    autoAttachment = std::make_unique<juce::ButtonParameterAttachment> (p.params.autoMakeUp, autoButton, nullptr);
    addChildComponent (dynamicMakeUp);
    addChildComponent (staticMakeUp);
    addChildComponent (autoButton);
    timerCallback();
    startTimer (100);
}

MakeUpColumn::~MakeUpColumn()
{
    stopTimer();
}

void MakeUpColumn::timerCallback()
{
    const bool isStatic = processor.params.staticMode.get();
    if (shownMode != (int) isStatic)
    {
        shownMode = (int) isStatic;
        dynamicMakeUp.setVisible (! isStatic);
        staticMakeUp.setVisible (isStatic);
        autoButton.setVisible (! isStatic);
        resized();
    }
    dynamicMakeUp.makeUpSlider.setEnabled (! processor.params.autoMakeUp.get());
}

void MakeUpColumn::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0x66ffffff));
    g.drawRect (getLocalBounds());
}

void MakeUpColumn::resized()
{
    const float s = (float) getWidth() / 61.0f;
    const bool isStatic = processor.params.staticMode.get();
    autoButton.setBounds ((int) (10.0f * s), (int) (14.0f * s), (int) (39.0f * s), (int) (12.0f * s));
    const int top = isStatic ? 0 : (int) (28.0f * s);
    dynamicMakeUp.setBounds (0, top, getWidth(), getHeight() - top);
    staticMakeUp.setBounds (getLocalBounds());
}
} // namespace casmirel
