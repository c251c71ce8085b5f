#include "ulvento/PluginProcessor.h"

#include <cmath>

namespace ulvento
{
namespace
{
    // Host blocks are converted in pieces of this many host samples, so that the internal
    // samples of one piece fit the work buffers at every rate down to 22.05 kHz.
    constexpr int convertedPiece = 512;
    // Beyond the latency, host samples a converted or oversampled path may still answer an
    // input with (the converters' and interpolators' kernels, the low-passes' decay).
    constexpr int tailMargin = 256;

    bool isNativeRate (double rate) noexcept { return rate == 44100.0 || rate == 48000.0; }

    // Each square in single precision, their sum and the root of the mean in double.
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

    bool isSilent (const juce::AudioBuffer<float>& buffer) noexcept
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            const float* x = buffer.getReadPointer (c);
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! (x[i] == 0.0f)) // a NaN is not silence
                    return false;
        }
        return true;
    }
} // namespace

TamskVstAudioProcessor::TamskVstAudioProcessor()
    : ProductProcessor (BusesProperties()
                            .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                            .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier (stateTreeType), createParameterLayout()),
      tubeModels { { TubeModel ("brelmo"), TubeModel ("tavrim"), TubeModel ("ovrand"),
                     TubeModel ("brelmo"), TubeModel ("tavrim"), TubeModel ("ovrand") } },
      dryDelayLines { { quenvald::DryDelayLine (2100), quenvald::DryDelayLine (2100) } }
{
    inputGainValue = parameters.getRawParameterValue (ids::drive);
    outputGainValue = parameters.getRawParameterValue (ids::outputGain);
    ampTypeValue = parameters.getRawParameterValue (ids::ampType);
    mixValue = parameters.getRawParameterValue (ids::mix);
    bypassValue = parameters.getRawParameterValue (ids::bypass);
    hqValue = parameters.getRawParameterValue (ids::hq);
    monoValue = parameters.getRawParameterValue (ids::monoMode);

    // The output gain starts at 0.001 dB. On its 0.1 dB grid the framework snaps the declared
    // default to 0 for the value it hands the processor; the processor still starts from the
    // declared one (a host's first change moves it onto the grid).
    parameters.getParameterAsValue (ids::outputGain).setValue (outputGainDefault);
    outputGainValue->store (outputGainDefault);

    for (auto& g : gains)
        g.assign ((size_t) maxWorkBlock, 0.0f);
    for (auto& g : upsampledGains)
        g.assign ((size_t) (maxWorkBlock * oversamplingFactor), 0.0f);
    for (auto& d : bypassDelays)
        d.setCapacity (1);

    visualizerFifo = std::make_unique<VisualizerFifo> (2, 16384);
}

TamskVstAudioProcessor::~TamskVstAudioProcessor() = default;

bool TamskVstAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return quenvald::plugin::isMatchingMonoOrStereo (layouts);
}

float TamskVstAudioProcessor::getDriveGain() const noexcept { return driveGainFor (inputGainValue->load()); }
float TamskVstAudioProcessor::getOutputGain() const noexcept { return outputGainFor (outputGainValue->load()); }

void TamskVstAudioProcessor::resetNetworks() noexcept
{
    for (auto& m : tubeModels)
        m.reset();
}

double TamskVstAudioProcessor::internalRateFor (double hostRate) noexcept
{
    if (isNativeRate (hostRate))
        return hostRate;
    return hostRate == 88200.0 ? 44100.0 : 48000.0;
}

int TamskVstAudioProcessor::latencyFor (double hostRate, bool highQuality) noexcept
{
    const int internalDelay = highQuality ? dryDelay : 0;
    if (isNativeRate (hostRate))
        return internalDelay;
    return quenvald::StreamingRateConverter::computeLatency (hostRate, internalRateFor (hostRate), internalDelay);
}

TamskVstAudioProcessor::BlockSettings TamskVstAudioProcessor::readSettings() const noexcept
{
    BlockSettings s;
    s.driveGain = getDriveGain();
    s.invDrive = 1.0f / s.driveGain;
    s.mix = mixValue->load() / 100.0f;
    s.ampType = (int) ampTypeValue->load();
    s.highQuality = highQualityActive;
    s.bypass = bypassValue->load() >= 0.5f;
    return s;
}

void TamskVstAudioProcessor::prepareToPlay (double sampleRate, int)
{
    hostSampleRate = (float) sampleRate;
    resampling = ! isNativeRate (hostSampleRate);
    const double internal = internalRateFor (hostSampleRate);
    internalSampleRate = (float) internal;

    // The path is set up for the mode it starts in; the latency the host reads now is the delay
    // the next block has.
    highQualityActive = hqValue->load() >= 0.5f;
    latency = latencyFor (hostSampleRate, highQualityActive);
    if (getLatencySamples() != latency)
        setLatencySamples (latency);

    if (resampling)
        for (auto& c : converters)
            c.configure (hostSampleRate, internal, highQualityActive ? dryDelay : 0);
    const int longest = std::max (latencyFor (hostSampleRate, false), latencyFor (hostSampleRate, true));
    for (auto& d : bypassDelays)
        if (d.getCapacity() != longest + 1)
            d.setCapacity (longest + 1);

    // The oversampled low-passes at 8 times the internal rate (the real one: 352.8 kHz where
    // the networks run at 44.1 kHz).
    const double cutoff = internal == 44100.0 ? 22050.0 : 24000.0;
    const double oversampledRate = (double) oversamplingFactor * internal;
    hqFirstCoefficients = juce::IIRCoefficients::makeLowPass (oversampledRate, cutoff + 1000.0, 1.0);
    hqSecondCoefficients = juce::IIRCoefficients::makeLowPass (oversampledRate, cutoff, 1.0);
    for (int c = 0; c < 2; ++c)
    {
        hqFirstLowPass[(size_t) c].setCoefficients (hqFirstCoefficients);
        hqSecondLowPass[(size_t) c].setCoefficients (hqSecondCoefficients);
        standardCoupling[(size_t) c].design (internal);
        hqCoupling[(size_t) c].design (internal);
    }
    // A new stream starts here: what the dry lines, interpolators and low-passes still hold of
    // the previous one must not come out at its start. The networks keep their state.
    for (int c = 0; c < 2; ++c)
    {
        dryDelayLines[(size_t) c].clear();
        bypassDelays[(size_t) c].clear();
        signalUpsamplers[(size_t) c].reset();
        gainUpsamplers[(size_t) c].reset();
        downsamplers[(size_t) c].reset();
        hqFirstLowPass[(size_t) c].reset();
        hqSecondLowPass[(size_t) c].reset();
        wetAlignment[(size_t) c] = 0.0f;
        standardCoupling[(size_t) c].reset();
        hqCoupling[(size_t) c].reset();
    }
    pendingTail = 0;
}

void TamskVstAudioProcessor::releaseResources()
{
    resetNetworks();
}

void TamskVstAudioProcessor::processInternal (int c, float* x, float* inputCopy, int n, const BlockSettings& s) noexcept
{
    const auto ch = (size_t) c;
    std::copy_n (x, n, inputCopy);
    if (! s.bypass)
        juce::FloatVectorOperations::multiply (x, s.driveGain, n);

    auto& g = gains[ch];
    std::fill_n (g.begin(), n, 0.0f);
    if (! s.bypass && s.ampType >= 0 && s.ampType <= 2)
        tubeModels[ch * 3 + (size_t) s.ampType].process (x, n, g, s.highQuality);

    if (! s.highQuality)
    {
        // The product goes through the stage's output coupling: the networks' gains are
        // asymmetric, and without it a hard-driven sine leaves with a DC offset of half its
        // RMS level.
        auto& coupling = standardCoupling[ch];
        if (! s.bypass)
            for (int i = 0; i < n; ++i)
                x[i] = x[i] * (1.0f - s.mix) + coupling.process (x[i] * g[(size_t) i]) * s.mix;
    }
    else
    {
        const int up = n * oversamplingFactor;
        float* hi = upsampled.getWritePointer (c);
        float* hiGain = upsampledGains[ch].data();
        signalUpsamplers[ch].process (1.0 / oversamplingFactor, x, hi, up);
        gainUpsamplers[ch].process (1.0 / oversamplingFactor, g.data(), hiGain, up);
        juce::FloatVectorOperations::multiply (hi, hiGain, up);
        hqFirstLowPass[ch].processSamples (hi, up);
        hqSecondLowPass[ch].processSamples (hi, up);

        auto& line = dryDelayLines[ch];
        float* d = delayed.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            line.push (x[i]);
        for (int i = 0; i < n; ++i)
            d[i] = inputCopy[i] = line.read (dryDelay);
        juce::FloatVectorOperations::multiply (inputCopy, s.invDrive, n);

        downsamplers[ch].process ((double) oversamplingFactor, hi, x, n);
        // The product leaves the interpolators and low-passes 2 samples after its input; one
        // more sample meets it with the dry path and with the latency of this mode.
        float held = wetAlignment[ch];
        for (int i = 0; i < n; ++i)
            std::swap (held, x[i]);
        wetAlignment[ch] = held;
        auto& coupling = hqCoupling[ch];
        for (int i = 0; i < n; ++i)
            x[i] = coupling.process (x[i]);
        if (! s.bypass)
            for (int i = 0; i < n; ++i)
                x[i] = x[i] * s.mix + d[i] * (1.0f - s.mix);
        else
            std::copy_n (d, n, x);
    }

    if (! s.bypass)
        juce::FloatVectorOperations::multiply (x, s.invDrive, n);
}

float TamskVstAudioProcessor::dryInternal (int c, float x, const BlockSettings& s) noexcept
{
    if (! s.highQuality)
        return x;
    auto& line = dryDelayLines[(size_t) c];
    line.push (x * s.driveGain);
    return line.read (dryDelay) * s.invDrive;
}

void TamskVstAudioProcessor::updateDisplayLevel (int n) noexcept
{
    const float a = juce::jlimit (0.0f, 1.0f, (float) ((double) ((float) n * displayLevelRate) * 0.001953125));
    displayLevel = (1.0f - a) * displayLevel + a * blockDisplayLevel;
}

void TamskVstAudioProcessor::pushDisplay (int n, int numChannelsInBlock, bool bypassed) noexcept
{
    if (n <= 0)
        return;
    const float* channels[] = { displayCopy.getReadPointer (0), displayCopy.getReadPointer (1) };
    if (bypassed)
    {
        displayCopy.clear (0, n);
        visualizerFifo->pushBlock (channels, numChannelsInBlock, n, processedChannels);
        return;
    }
    // displayCopy holds input minus output already.
    if (processedChannels == 1 && numChannelsInBlock > 1)
        displayCopy.copyFrom (1, 0, displayCopy, 0, 0, n);
    updateDisplayLevel (n);
    const float scale = 1.0f / displayLevel;
    for (int c = 0; c < numChannelsInBlock; ++c)
        juce::FloatVectorOperations::multiply (displayCopy.getWritePointer (c), scale, n);
    visualizerFifo->pushBlock (channels, numChannelsInBlock, n, 2);
}

void TamskVstAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    const int numChannels = std::min (buffer.getNumChannels(), 2);
    for (int c = numChannels; c < buffer.getNumChannels(); ++c)
        buffer.clear (c, 0, n);
    if (numChannels <= 0)
        return;

    const bool display = visualizerActive.load();

    // A silent block passes as it came and rests the networks. While the path still holds
    // earlier signal (its latency, the oversampled tail) the block runs through it instead, so
    // that what came before leaves on time; the networks rest at its end all the same.
    const bool silent = n > 0 && isSilent (buffer);
    if (silent && pendingTail <= 0)
    {
        // The converters' time base runs on through the silence (they hold only zeros now),
        // so that where the next signal lands between internal samples does not depend on
        // how the silence was cut into blocks.
        if (resampling)
            for (int c = 0; c < numChannels; ++c)
                for (int i = 0; i < n; ++i)
                    converters[(size_t) c].processSample (0.0f, [] (float) { return 0.0f; });
        if (display)
            visualizerFifo->pushBlock (buffer, n, juce::jlimit (1, 2, buffer.getNumChannels()));
        resetNetworks();
        return;
    }

    processedChannels = (numChannels == 1 || getMainBusNumInputChannels() == 1) ? 1 : 2;
    if (monoValue->load() >= 0.5f)
        processedChannels = 1;

    if (! silent)
    {
        // A non-finite input sample would stay in the filters and interpolators for good: it
        // enters the path as silence (and leaves the output as such).
        for (int c = 0; c < numChannels; ++c)
        {
            float* x = buffer.getWritePointer (c);
            for (int i = 0; i < n; ++i)
                if (! std::isfinite (x[i]))
                    x[i] = 0.0f;
        }
        inputLevel.store (rms (buffer.getReadPointer (0), n));

        const bool highQuality = hqValue->load() >= 0.5f;
        if (highQuality != highQualityActive)
        {
            highQualityActive = highQuality;
            if (resampling)
                for (auto& c : converters)
                    c.setEngineDelay (highQuality ? dryDelay : 0);
        }
        latency = latencyFor (hostSampleRate, highQualityActive);
        if (getLatencySamples() != latency)
            setLatencySamples (latency);
    }

    const auto s = readSettings();

    if (display && ! s.bypass)
    {
        blockDisplayLevel = rms (buffer.getReadPointer (0), n);
        if (processedChannels == 2)
            blockDisplayLevel = (blockDisplayLevel + rms (buffer.getReadPointer (1), n)) * 0.5f;
        blockDisplayLevel = std::max (blockDisplayLevel, 0.005f);
    }

    // The host's bypass delays by the latency from the input these lines keep.
    for (int c = 0; c < numChannels; ++c)
    {
        auto& line = bypassDelays[(size_t) c];
        const float* x = buffer.getReadPointer (c);
        for (int i = 0; i < n; ++i)
        {
            line.push (x[i]);
            line.read (latency);
        }
    }

    if (! resampling)
    {
        for (int offset = 0; offset < n; offset += maxWorkBlock)
        {
            const int count = std::min (maxWorkBlock, n - offset);
            for (int c = 0; c < processedChannels; ++c)
            {
                float* x = buffer.getWritePointer (c) + offset;
                float* in = displayCopy.getWritePointer (c);
                processInternal (c, x, in, count, s);
                if (display && ! s.bypass)
                    juce::FloatVectorOperations::subtract (in, x, count);
            }
            if (display)
                pushDisplay (count, numChannels, s.bypass);
        }
    }
    else
    {
        for (int offset = 0; offset < n; offset += convertedPiece)
        {
            const int count = std::min (convertedPiece, n - offset);
            displayFill = {};
            for (int c = 0; c < processedChannels; ++c)
            {
                float* x = buffer.getWritePointer (c) + offset;
                float* difference = displayCopy.getWritePointer (c);
                int& filled = displayFill[(size_t) c];
                auto stage = [&] (float e) {
                    float in = 0.0f;
                    processInternal (c, &e, &in, 1, s);
                    if (filled < maxWorkBlock)
                        difference[filled++] = in - e;
                    return e;
                };
                auto& converter = converters[(size_t) c];
                for (int i = 0; i < count; ++i)
                    x[i] = converter.processSample (x[i], stage);
            }
            if (display)
            {
                const int internalCount = displayFill[0];
                if (processedChannels == 2)
                    for (int i = displayFill[1]; i < internalCount; ++i)
                        displayCopy.setSample (1, i, 0.0f);
                pushDisplay (internalCount, numChannels, s.bypass);
            }
        }
    }

    if (processedChannels == 1)
        for (int c = 1; c < numChannels; ++c)
            buffer.copyFrom (c, 0, buffer, 0, 0, n);

    if (! s.bypass)
    {
        const float outputGain = getOutputGain();
        for (int c = 0; c < numChannels; ++c)
            juce::FloatVectorOperations::multiply (buffer.getWritePointer (c), outputGain, n);
    }

    if (silent)
    {
        resetNetworks();
        pendingTail -= n;
    }
    else
    {
        pendingTail = latency > 0 ? latency + tailMargin : 0;
    }
}

void TamskVstAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    const int numChannels = std::min (buffer.getNumChannels(), 2);
    for (int c = numChannels; c < buffer.getNumChannels(); ++c)
        buffer.clear (c, 0, n);

    // The input by the current latency. The dry path goes on underneath (the converters with
    // it), so that processing takes over from the bypass without a gap or a repeated sample.
    const auto s = readSettings();
    for (int c = 0; c < numChannels; ++c)
    {
        float* x = buffer.getWritePointer (c);
        auto& line = bypassDelays[(size_t) c];
        if (resampling)
        {
            auto& converter = converters[(size_t) c];
            for (int i = 0; i < n; ++i)
            {
                converter.processSample (x[i], [&] (float e) { return dryInternal (c, e, s); });
                line.push (x[i]);
                x[i] = line.read (latency);
            }
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                if (s.highQuality)
                    dryInternal (c, x[i], s);
                line.push (x[i]);
                x[i] = line.read (latency);
            }
        }
    }
    if (n > 0)
        pendingTail = latency > 0 ? latency + tailMargin : 0;
}

} // namespace ulvento
