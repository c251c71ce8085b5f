#include "ulvento/PluginProcessor.h"

#include <qv_plugin/ProductProcessor.h>

#include <cmath>

namespace ulvento
{
namespace
{
    constexpr int scratchSize = 4096;
    constexpr float smallestDisplayLevel = 0.005f;

    double internalRateFor (double hostRate) noexcept
    {
        if (hostRate == 44100.0 || hostRate == 48000.0)
            return hostRate;
        if (hostRate == 88200.0)
            return 44100.0;
        return 48000.0;
    }

    float rms (const float* x, int n) noexcept
    {
        if (n <= 0)
            return 0.0f;
        double sum = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const float s = x[i] * x[i];
            sum += (double) s;
        }
        return (float) std::sqrt (sum / (double) n);
    }
} // namespace

TamskVstAudioProcessor::TamskVstAudioProcessor()
    : ProductProcessor (BusesProperties()
                            .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                            .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier (stateTreeType), createParameterLayout())
{
    driveValue = parameters.getRawParameterValue (ids::drive);
    outputGainValue = parameters.getRawParameterValue (ids::outputGain);
    mixValue = parameters.getRawParameterValue (ids::mix);
    ampTypeValue = parameters.getRawParameterValue (ids::ampType);
    bypassValue = parameters.getRawParameterValue (ids::bypass);
    hqValue = parameters.getRawParameterValue (ids::hq);
    monoValue = parameters.getRawParameterValue (ids::monoMode);

    visualizerFifo = std::make_unique<VisualizerFifo> (2, 16384);
    scratch.setSize (2, scratchSize);
    for (auto& d : hostDelays)
        d.setCapacity (1);
}

TamskVstAudioProcessor::~TamskVstAudioProcessor() = default;

bool TamskVstAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return quenvald::plugin::isMatchingMonoOrStereo (layouts);
}

TubeChannel::Targets TamskVstAudioProcessor::readTargets() const noexcept
{
    TubeChannel::Targets t;
    t.driveGain = driveGainFor (driveValue->load());
    t.outputGain = outputGainFor (outputGainValue->load());
    t.mix = juce::jlimit (0.0f, 1.0f, mixValue->load() / 100.0f);
    t.ampType = juce::jlimit (0, 2, (int) ampTypeValue->load());
    t.bypass = bypassValue->load() >= 0.5f;
    t.highQuality = hqValue->load() >= 0.5f;
    return t;
}

float TamskVstAudioProcessor::getDriveGain() const noexcept { return driveGainFor (driveValue->load()); }
float TamskVstAudioProcessor::getOutputGain() const noexcept { return outputGainFor (outputGainValue->load()); }

void TamskVstAudioProcessor::resetNetworks() noexcept
{
    for (auto& c : channels)
        c.resetNetworks();
}

void TamskVstAudioProcessor::resetPaths (const TubeChannel::Targets& targets) noexcept
{
    for (size_t c = 0; c < channels.size(); ++c)
    {
        channels[c].reset (targets);
        converters[c].reset();
        hostDelays[c].clear();
    }
    monoTarget = monoValue->load() >= 0.5f;
    monoFade.reset (monoTarget ? 1.0f : 0.0f);
    silentRun = 0;
}

void TamskVstAudioProcessor::prepareToPlay (double sampleRate, int)
{
    hostSampleRate = sampleRate > 0.0 ? sampleRate : 48000.0;
    internalSampleRate = internalRateFor (hostSampleRate);
    resampling = internalSampleRate != hostSampleRate;

    for (size_t c = 0; c < channels.size(); ++c)
    {
        channels[c].prepare (internalSampleRate);
        if (resampling)
            converters[c].configure (hostSampleRate, internalSampleRate, TubeChannel::latency);
    }

    latency = resampling ? converters[0].getLatency() : TubeChannel::latency;
    for (auto& d : hostDelays)
        d.setCapacity (latency + 1);

    resetPaths (readTargets());
    displayLevel = 0.03f;
    hostBypassed = false;
    setLatencySamples (latency);
}

void TamskVstAudioProcessor::releaseResources()
{
    resetNetworks();
}

int TamskVstAudioProcessor::processedChannelsFor (const juce::AudioBuffer<float>& buffer) const noexcept
{
    if (buffer.getNumChannels() < 2 || getMainBusNumInputChannels() < 2)
        return 1;
    return 2;
}

void TamskVstAudioProcessor::addVisualizerViewer() noexcept
{
    if (visualizerViewers.fetch_add (1) == 0)
        visualizerFifo->reset();
}

void TamskVstAudioProcessor::removeVisualizerViewer() noexcept
{
    visualizerViewers.fetch_sub (1);
}

void TamskVstAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    const int numChannels = std::min (buffer.getNumChannels(), (int) hostDelays.size());
    for (int c = 0; c < numChannels; ++c)
    {
        float* x = buffer.getWritePointer (c);
        auto& line = hostDelays[(size_t) c];
        for (int i = 0; i < n; ++i)
        {
            line.push (x[i]);
            x[i] = line.read (latency);
        }
    }
    for (int c = numChannels; c < buffer.getNumChannels(); ++c)
        buffer.clear (c, 0, n);
    hostBypassed = true;
}

void TamskVstAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    const int numChannels = std::min (buffer.getNumChannels(), 2);
    for (int c = numChannels; c < buffer.getNumChannels(); ++c)
        buffer.clear (c, 0, n);
    if (n <= 0 || numChannels <= 0)
        return;

    const auto targets = readTargets();
    if (hostBypassed)
    {
        // Back from the host's bypass: the paths start again from rest, in time with it.
        hostBypassed = false;
        for (size_t c = 0; c < channels.size(); ++c)
        {
            channels[c].reset (targets);
            converters[c].reset();
        }
    }

    const int processedChannels = processedChannelsFor (buffer);
    const bool mono = processedChannels == 2 && monoValue->load() >= 0.5f;
    if (mono != monoTarget)
    {
        monoTarget = mono;
        monoWarmup = 0;
        if (! mono && monoFade.current >= 1.0f && ! monoFade.isMoving())
        {
            // Channel 1 was not processed: it starts from rest and runs for the path's delay
            // (while the output still copies channel 0) before it is faded in.
            channels[1].reset (targets);
            converters[1].reset();
            monoWarmup = latency + (int) std::lround (hostSampleRate * 0.020);
        }
        else
        {
            monoFade.setTarget (mono ? 1.0f : 0.0f, (int) std::lround (hostSampleRate * 0.010));
        }
    }

    inputLevel.store (rms (buffer.getReadPointer (0), n));

    // Silent input: the networks rest; once the path has run dry nothing more is computed.
    bool silent = true;
    for (int c = 0; c < numChannels && silent; ++c)
    {
        const float* x = buffer.getReadPointer (c);
        for (int i = 0; i < n; ++i)
            if (x[i] != 0.0f)
            {
                silent = false;
                break;
            }
    }
    const int64_t drainSamples = latency + (int64_t) (hostSampleRate * 0.1);
    if (silent)
    {
        resetNetworks();
        silentRun += n;
        if (silentRun > drainSamples)
        {
            for (auto& c : channels)
                c.setTargets (targets);
            if (isVisualizerActive())
                visualizerFifo->pushBlock (buffer, n, 2);
            return;
        }
    }
    else
    {
        silentRun = 0;
    }

    for (auto& c : channels)
        c.setTargets (targets);

    const bool runSecond = processedChannels == 2 && (! monoTarget || monoFade.isMoving() || monoWarmup > 0);
    const bool networkOn = ! silent;
    const bool display = isVisualizerActive() && ! targets.bypass;

    for (int offset = 0; offset < n; offset += scratchSize)
    {
        const int count = std::min (scratchSize, n - offset);
        for (int c = 0; c < numChannels; ++c)
        {
            float* x = buffer.getWritePointer (c) + offset;
            float* difference = scratch.getWritePointer (c);
            auto& line = hostDelays[(size_t) c];
            const bool process = c == 0 || runSecond;

            if (! process)
            {
                for (int i = 0; i < count; ++i)
                {
                    line.push (x[i]);
                    difference[i] = line.read (latency);
                }
                continue;
            }

            auto& path = channels[(size_t) c];
            auto& converter = converters[(size_t) c];
            for (int i = 0; i < count; ++i)
            {
                const float in = std::isfinite (x[i]) ? x[i] : 0.0f;
                line.push (in);
                const float delayedInput = line.read (latency);
                const float out = resampling
                                      ? converter.processSample (in, [&] (float e) { return path.processSample (e, networkOn); })
                                      : path.processSample (in, networkOn);
                x[i] = out;
                difference[i] = delayedInput - out;
            }
        }

        if (processedChannels == 2)
        {
            float* left = buffer.getWritePointer (0) + offset;
            float* right = buffer.getWritePointer (1) + offset;
            float* dLeft = scratch.getWritePointer (0);
            float* dRight = scratch.getWritePointer (1);
            if (monoFade.isMoving() || monoWarmup > 0)
            {
                for (int i = 0; i < count; ++i)
                {
                    if (monoWarmup > 0 && --monoWarmup == 0)
                        monoFade.setTarget (0.0f, (int) std::lround (hostSampleRate * 0.010));
                    const float m = Ramp::eased (monoFade.next());
                    // The copy's display value is the left one.
                    right[i] += m * (left[i] - right[i]);
                    dRight[i] += m * (dLeft[i] - dRight[i]);
                }
            }
            else if (monoTarget || monoFade.current >= 1.0f)
            {
                std::copy_n (left, count, right);
                std::copy_n (dLeft, count, dRight);
            }
        }
        else if (numChannels == 2)
        {
            // A mono main bus on a two-channel buffer: the second channel carries the first.
            std::copy_n (buffer.getReadPointer (0) + offset, count, buffer.getWritePointer (1) + offset);
        }

        if (display)
            feedDisplay (buffer, scratch, processedChannels, count);
    }
}

void TamskVstAudioProcessor::feedDisplay (const juce::AudioBuffer<float>&, const juce::AudioBuffer<float>& difference,
                                          int channelsUsed, int numSamples) noexcept
{
    // The input level of this piece (the delayed input is difference + output; the plain
    // input level of channel 0 serves, as the smoothing makes the difference small).
    float level = std::max (smallestDisplayLevel, inputLevel.load (std::memory_order_relaxed));
    const float a = juce::jlimit (0.0f, 1.0f, (float) numSamples * 0.25f / 512.0f);
    displayLevel = (1.0f - a) * displayLevel + a * level;
    const float scale = 1.0f / displayLevel;

    float* d0 = scratch.getWritePointer (0);
    float* d1 = scratch.getWritePointer (1);
    juce::FloatVectorOperations::multiply (d0, scale, numSamples);
    if (channelsUsed == 2)
        juce::FloatVectorOperations::multiply (d1, scale, numSamples);
    else
        std::copy_n (d0, numSamples, d1);
    visualizerFifo->pushBlock (difference, numSamples, 2);
}

} // namespace ulvento
