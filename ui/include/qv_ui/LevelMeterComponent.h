#pragma once

#include "ThemeColours.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace quenvald::ui
{
/** Self-polling level bar: every 100 ms it asks its provider for a level, smooths it and
    shows it on a -70 ... +15 dB scale. */
class LevelMeterComponent : public juce::Component, public juce::Timer
{
public:
    LevelMeterComponent();
    ~LevelMeterComponent() override;

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    std::function<float()> levelProvider;
    const int margin = 2;
    float displayValue = 0.0f;
    float smoothedLevel = 0.0f;
    const float smoothing = 0.2f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeterComponent)
};

/** Thin vertical track with a two-tone round thumb; value-box label in white. */
class QuenvaldMakeUpSliderLF : public juce::LookAndFeel_V4
{
public:
    QuenvaldMakeUpSliderLF() = default;

    void drawLabel (juce::Graphics&, juce::Label&) override;
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;

    /** The thumb's inner disc while the slider (or a parent) is disabled. */
    juce::Colour disabledThumbCentre { 0xff000000 };
};

/** What the make-up panel needs of its processor. */
struct MakeUpGainLinks
{
    /** The make-up gain parameter the slider is bound to (may be null: the slider then stands
        alone). Its parameter id becomes the slider's component id, for host parameter lookup. */
    juce::RangedAudioParameter* makeUpGain = nullptr;
    std::function<float()> getInputLevel;
    std::function<float()> getOutputLevel;
    /** The thumb's inner disc while the slider is disabled (black as when enabled unless set). */
    juce::Colour disabledThumbCentre { 0xff000000 };
};

/** Vertical make-up gain slider captioned "Make-Up" between an "In" and an "Out" meter. */
class MakeUpGainComponent : public juce::Component
{
public:
    explicit MakeUpGainComponent (MakeUpGainLinks links);
    ~MakeUpGainComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    LevelMeterComponent inMeter, outMeter;
    juce::Slider makeUpSlider;
    juce::Label captionLabel, inLabel, outLabel;

private:
    QuenvaldMakeUpSliderLF sliderLookAndFeel;
    MakeUpGainLinks links;
    std::unique_ptr<juce::SliderParameterAttachment> makeUpAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MakeUpGainComponent)
};

} // namespace quenvald::ui
