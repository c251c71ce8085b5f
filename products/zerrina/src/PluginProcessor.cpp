#include "zerrina/PluginProcessor.h"

#include "zerrina/PluginEditor.h"

#include <cmath>

namespace zerrina
{
namespace
{
    juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { ids::inputGain, 1 }, "Drive",
                                                                 juce::NormalisableRange<float> (0.0f, 10.0f, 0.01f), 0.0f));
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { ids::bypass, 1 }, "Bypass", false));
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { ids::noiseSuppression, 1 },
                                                                "Noise Supression", true));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { ids::outputGain, 1 }, "Output Gain",
                                                                 juce::NormalisableRange<float> (-15.0f, 15.0f, 0.1f), 0.001f));
        return layout;
    }

    // Moves `smoothed` a twentieth of the way to `target`, or onto it when within 0.05.
    float smoothTowards (float smoothed, float target) noexcept
    {
        if (std::abs (smoothed - target) > 0.05f)
            return (float) (0.95 * (double) smoothed + 0.05 * (double) target);
        return target;
    }
} // namespace

TamskVstAudioProcessor::TamskVstAudioProcessor()
    : ProductProcessor (BusesProperties()
                            .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                            .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "Kelvaro", createLayout())
{
    driveValue = parameters.getRawParameterValue (ids::inputGain);
    outputGainValue = parameters.getRawParameterValue (ids::outputGain);
    bypassValue = parameters.getRawParameterValue (ids::bypass);
    noiseSuppressionValue = parameters.getRawParameterValue (ids::noiseSuppression);
    smoothedDrive = driveValue->load();
    smoothedOutputGain = outputGainValue->load();
    models[1].setPublishesDisplayValues (false); // the display shows channel 0 only
    for (auto& d : bypassDelays)
        d.setCapacity (2);
}

TamskVstAudioProcessor::~TamskVstAudioProcessor() = default;

bool TamskVstAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return quenvald::plugin::isMatchingMonoOrStereo (layouts);
}

float TamskVstAudioProcessor::driveGainFor (float setting) noexcept
{
    return (float) std::pow (10.0, (2.5 * (double) setting - 6.0) / 10.0);
}

float TamskVstAudioProcessor::outputGainFor (float decibels) noexcept
{
    return (float) (std::pow (10.0, (double) (decibels / 20.0f)) * 1.6);
}

void TamskVstAudioProcessor::jumpSmoothingToTargets() noexcept
{
    smoothedDrive = driveValue->load (std::memory_order_relaxed);
    smoothedOutputGain = outputGainValue->load (std::memory_order_relaxed);
}

void TamskVstAudioProcessor::readStateAttributes (const juce::XmlElement&)
{
    // A reloaded project starts at its saved drive and output gain, not at a ramp from the
    // values before (a saved -15 dB would otherwise start 15 dB too loud).
    smoothingJumpPending.store (true, std::memory_order_release);
}

float TamskVstAudioProcessor::getDriveGain() noexcept
{
    smoothedDrive = smoothTowards (smoothedDrive, driveValue->load (std::memory_order_relaxed));
    return driveGainFor (smoothedDrive);
}

float TamskVstAudioProcessor::getOutputGain() noexcept
{
    smoothedOutputGain = smoothTowards (smoothedOutputGain, outputGainValue->load (std::memory_order_relaxed));
    return outputGainFor (smoothedOutputGain);
}

void TamskVstAudioProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    juce::ignoreUnused (maximumBlockSize);
    smoothingJumpPending.store (false);
    jumpSmoothingToTargets();
    hostSampleRate = (float) sampleRate;
    converting = ! (sampleRate == 44100.0 || sampleRate == 48000.0);
    internalSampleRate = converting ? (sampleRate == 88200.0 ? 44100.0f : 48000.0f) : hostSampleRate;

    if (converting)
    {
        for (auto& c : converters)
        {
            c.configure (sampleRate, internalSampleRate, 0);
            c.reset();
        }
        latency = converters[0].getLatency();
    }
    else
    {
        latency = 0;
    }
    setLatencySamples (latency);

    // The noise is shaped at host rate with a 12 kHz design for 44.1 or 48 kHz (always below
    // the design rate's Nyquist frequency).
    const auto noise = juce::IIRCoefficients::makeLowPass (sampleRate == 44100.0 ? 44100.0 : 48000.0, 12000.0, 0.4);
    for (auto& f : noiseFilters)
        f.setCoefficients (noise);

    for (auto& d : bypassDelays)
        d.setCapacity (latency + 2);
}

void TamskVstAudioProcessor::releaseResources() { resetModels(); }

void TamskVstAudioProcessor::resetModels() noexcept
{
    models[0].reset();
    models[1].reset();
}

void TamskVstAudioProcessor::addNoise (juce::AudioBuffer<float>& buffer, bool noiseSuppression) noexcept
{
    const int channels = std::min (2, buffer.getNumChannels());
    for (int c = 0; c < channels; ++c)
    {
        float* x = buffer.getWritePointer (c);
        for (int k = 0; k < buffer.getNumSamples(); ++k)
        {
            float n = random.nextFloat() * 0.002f - 0.001f;
            if (noiseSuppression)
                n /= 100.0f;
            x[k] += noiseFilters[(size_t) c].processSingleSampleRaw (n);
        }
    }
}

bool TamskVstAudioProcessor::countZeros (const juce::AudioBuffer<float>& buffer) noexcept
{
    const int N = buffer.getNumSamples();
    bool allZero = true;
    for (int c = 0; c < buffer.getNumChannels() && allZero; ++c)
    {
        const float* x = buffer.getReadPointer (c);
        for (int k = 0; k < N; ++k)
            if (! (x[k] == 0.0f))
            {
                allZero = false;
                break;
            }
    }
    zeroRun = allZero ? std::min<juce::int64> (zeroRun + N, (juce::int64) 1 << 40) : 0;
    return allZero;
}

void TamskVstAudioProcessor::feedBypassDelays (juce::AudioBuffer<float>& buffer, bool output) noexcept
{
    const int channels = std::min (2, buffer.getNumChannels());
    for (int c = 0; c < channels; ++c)
    {
        float* x = buffer.getWritePointer (c);
        auto& line = bypassDelays[(size_t) c];
        for (int k = 0; k < buffer.getNumSamples(); ++k)
        {
            line.push (std::isfinite (x[k]) ? x[k] : 0.0f);
            const float delayed = line.read (latency);
            if (output)
                x[k] = delayed;
        }
    }
}

void TamskVstAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    if (smoothingJumpPending.exchange (false, std::memory_order_acquire))
        jumpSmoothingToTargets();
    const float gD = getDriveGain();
    const float gO = getOutputGain();
    const bool noiseSuppression = noiseSuppressionValue->load (std::memory_order_relaxed) > 0.5f;
    const bool bypassed = bypassValue->load (std::memory_order_relaxed) >= 0.5f;

    const int N = buffer.getNumSamples();
    const int C = buffer.getNumChannels();
    if (N <= 0 || C <= 0)
        return;

    feedBypassDelays (buffer, false);

    // Silence: a block of exact zeros (NaN counts as sound). The first is processed and faded
    // out; from the second on the networks and converters restart and the zeros pass.
    bool allZero = countZeros (buffer);
    // With converters the output lags the input: a block of zeros only counts as silence once
    // everything before it has left the converters, so no delayed sound is cut or faded.
    const int margin = converting ? 2 * latency + 8 : 0;
    allZero = allZero && zeroRun >= (juce::int64) N + margin;

    if (allZero)
    {
        if (silentFlag)
        {
            resetModels();
            // The converters hold nothing but zeros by now; they still step through the block
            // (giving exact zeros) so their time base never depends on where silences fall.
            if (converting)
                for (int c = 0; c < std::min (C, 2); ++c)
                {
                    auto& conv = converters[(size_t) c];
                    for (int k = 0; k < N; ++k)
                        conv.processSample (0.0f, [] (float e) noexcept { return e; });
                }
            return;
        }
        silentFlag = true;
    }
    else
    {
        silentFlag = false;
    }

    // A non-finite sample becomes silence before anything keeps it (filters, converters, the
    // networks' state): it can never outlast its block.
    for (int c = 0; c < C; ++c)
    {
        float* x = buffer.getWritePointer (c);
        for (int k = 0; k < N; ++k)
            if (! std::isfinite (x[k]))
                x[k] = 0.0f;
    }

    if (! bypassed)
        addNoise (buffer, noiseSuppression);
    else
        resetModels();

    numProcessedChannels = (C == 1 || getMainBusNumInputChannels() == 1) ? 1 : 2;
    const float invDrive = 1.0f / gD;

    for (int c = 0; c < numProcessedChannels; ++c)
    {
        float* x = buffer.getWritePointer (c);
        auto& model = models[(size_t) c];
        if (! converting)
        {
            if (! bypassed)
            {
                for (int k = 0; k < N; ++k)
                    x[k] = model.processSample (x[k] * gD) * invDrive;
            }
        }
        else
        {
            auto& conv = converters[(size_t) c];
            if (bypassed)
            {
                for (int k = 0; k < N; ++k)
                    x[k] = conv.processSample (x[k], [] (float e) noexcept { return e; });
            }
            else
            {
                auto stage = [&model, gD, invDrive] (float e) noexcept { return model.processSample (e * gD) * invDrive; };
                for (int k = 0; k < N; ++k)
                    x[k] = conv.processSample (x[k], stage);
            }
        }
    }

    if (numProcessedChannels == 1)
        for (int c = 1; c < C; ++c)
            buffer.copyFrom (c, 0, buffer, 0, 0, N);

    if (! bypassed)
        buffer.applyGain (gO);

    if (silentFlag)
    {
        for (int c = 0; c < C; ++c)
        {
            float* x = buffer.getWritePointer (c);
            float factor = 1.0f;
            const float step = 1.0f / (float) N;
            for (int k = 0; k < N; ++k)
            {
                x[k] *= factor;
                factor -= step;
            }
        }
    }
}

void TamskVstAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // The host's bypass keeps the timing of the processed path: the input delayed by the
    // latency. The converters keep running on the input meanwhile (as under the "bypass"
    // switch), so processing takes over again with their history in place instead of
    // replaying what they held when the bypass began.
    if (smoothingJumpPending.exchange (false, std::memory_order_acquire))
        jumpSmoothingToTargets();
    getDriveGain();
    getOutputGain();

    const int N = buffer.getNumSamples();
    const int C = buffer.getNumChannels();
    if (N <= 0 || C <= 0)
        return;

    if (! countZeros (buffer))
        silentFlag = false;
    resetModels();

    if (converting)
    {
        const int channels = (C == 1 || getMainBusNumInputChannels() == 1) ? 1 : 2;
        for (int c = 0; c < channels; ++c)
        {
            const float* x = buffer.getReadPointer (c);
            auto& conv = converters[(size_t) c];
            for (int k = 0; k < N; ++k)
                conv.processSample (std::isfinite (x[k]) ? x[k] : 0.0f, [] (float e) noexcept { return e; });
        }
    }

    feedBypassDelays (buffer, true);
    for (int c = 2; c < C; ++c)
        buffer.clear (c, 0, N);
}

juce::AudioProcessorEditor* TamskVstAudioProcessor::createEditor() { return new TamskVstAudioProcessorEditor (*this); }
} // namespace zerrina
