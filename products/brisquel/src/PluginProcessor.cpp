/*
 * Runs the audio through three engines: the master works on the mono mix and forms the reduction
 * estimate, and the left and right engines apply that estimate to their own channels. A mono
 * signal goes through the master alone. Host blocks are cut into short chunks so that the
 * followers keep step with the master. Two delay lines carry the dry signal alongside, which lets
 * a host bypass keep the reported latency. prepareToPlay() sets the rate, the latency and the
 * chunk length that the audio calls rely on, and then clears the history.
 */
#include "brisquel/PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace brisquel
{
namespace
{
    constexpr const char* treeType = "Brisquel";
    constexpr int scratchSize = ReverbReductionEngine::hopSize;
} // namespace

TamskVstAudioProcessor::TamskVstAudioProcessor()
    : TamskVstAudioProcessor (ModelFactory {})
{
}

TamskVstAudioProcessor::TamskVstAudioProcessor (const ModelFactory& factory)
    : TamskVstAudioProcessor (Parameters::Layout {}, factory)
{
}

// The constructor of params fills the layout, and parameters then takes it over. Members are
// initialised in the order of their declaration, not of this list, so params has to be declared
// before parameters.
TamskVstAudioProcessor::TamskVstAudioProcessor (Parameters::Layout layout, const ModelFactory& factory)
    : ProductProcessor (BusesProperties()
                            .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                            .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      params (layout),
      parameters (*this, nullptr, treeType, std::move (layout))
{
    // The channel engines are followers, for which loadModels() builds no networks.
    leftEngine.loadModels (true);
    rightEngine.loadModels (true);
    // Never throws: a room whose network does not build runs without one (the plug-in still
    // passes audio with its latency), and getLoadErrors() says which.
    masterEngine.loadModels (false, factory);

    scratch.setSize (1, scratchSize);
    // Until prepareToPlay() brings the real rate, the host is told the latency for 48 kHz.
    currentLatency.store (ReverbReductionEngine::computeLatencySamples (48000.0));
    setLatencySamples (currentLatency.load());
}

TamskVstAudioProcessor::~TamskVstAudioProcessor()
{
    // An editor that is still open refers to this processor, so it is deleted while the engines
    // and parameters exist. Its own destructor clears the callbacks that point into it.
    if (auto* editor = getActiveEditor())
    {
        editorBeingDeleted (editor);
        delete editor;
    }

    setInputSampleCallback ({});
    setOutputSampleCallback ({});
}

bool TamskVstAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return quenvald::plugin::isMatchingMonoOrStereo (layouts);
}

//==============================================================================================
void TamskVstAudioProcessor::prepareToPlay (double rate, int /*maximumBlockSize*/)
{
    // A rate that is zero, negative, infinite or not a number falls back to 48 kHz, so the
    // divisions below stay finite.
    const float r = (rate > 0.0 && std::isfinite (rate)) ? (float) rate : 48000.0f;
    sampleRate.store (r);

    // The true delay of the path at this rate (exact at every rate and block size).
    const int latency = ReverbReductionEngine::computeLatencySamples (r);
    currentLatency.store (latency);

    if (latency != getLatencySamples())
        setLatencySamples (latency);

    // reset() reads hostSampleRate, so the rate has to be stored before resetEngines() runs at the
    // end.
    for (auto* engine : { &masterEngine, &leftEngine, &rightEngine })
        engine->hostSampleRate.store (r);

    // The bypass lines hold exactly the latency of the prepared rate.
    const int capacity = std::max (24580, latency + 1);

    if (bypassDelayLeft.getCapacity() != capacity)
    {
        bypassDelayLeft.setCapacity (capacity);
        bypassDelayRight.setCapacity (capacity);
    }

    // Blocks are run in chunks that hold at most one hop, so the followers apply the estimate
    // the master made on the same samples (and long host blocks never fill the output queue).
    const double hostSamplesPerHop = ReverbReductionEngine::hopSize * (double) r / ReverbReductionEngine::engineRateFor (r);
    // At equal host and engine rates a chunk is 0.9 of a hop. If the host ran at twice the engine
    // rate, a hop would span 2 * hopSize host samples and the limit of scratchSize would apply,
    // which keeps the mono mix inside its buffer. The lower limit of 1 keeps the loops in
    // processBlock() moving.
    maxChunk = juce::jlimit (1, scratchSize, (int) std::floor (hostSamplesPerHop * 0.9));

    resetEngines();
}

void TamskVstAudioProcessor::releaseResources()
{
    resetEngines();
}

// Engines and dry lines are cleared together, so the processed and the bypassed path start from
// the same silence.
void TamskVstAudioProcessor::resetEngines()
{
    masterEngine.reset();
    leftEngine.reset();
    rightEngine.reset();
    bypassDelayLeft.clear();
    bypassDelayRight.clear();
}

//==============================================================================================
void TamskVstAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();

    if (numChannels == 0)
        return;

    // One input channel with two output channels counts as mono: the master processes the first
    // channel, and processChunk() copies the result to the second.
    const bool stereo = numChannels >= 2 && getMainBusNumInputChannels() != 1;

    // The last chunk takes the rest: 1000 samples with a maxChunk of 460 run as 460, 460 and 80.
    for (int start = 0; start < numSamples; start += maxChunk)
        processChunk (buffer, start, std::min (maxChunk, numSamples - start), stereo, false);
}

void TamskVstAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();

    if (numChannels == 0)
        return;

    const bool stereo = numChannels >= 2 && getMainBusNumInputChannels() != 1;

    for (int start = 0; start < numSamples; start += maxChunk)
        processChunk (buffer, start, std::min (maxChunk, numSamples - start), stereo, true);
}

void TamskVstAudioProcessor::processChunk (juce::AudioBuffer<float>& buffer, int start, int num, bool stereo,
                                           bool bypassed) noexcept
{
    // Channels beyond the second are left untouched, and work[1] is null when the buffer has a
    // single channel.
    const int numChannels = std::min (buffer.getNumChannels(), 2);
    float* work[2] = { buffer.getWritePointer (0, start), numChannels > 1 ? buffer.getWritePointer (1, start) : nullptr };

    // The dry lines take every block, so a host bypass starts with the dry signal of the moment
    // delayed by the latency. While bypassed the engines get nothing: they keep their state
    // and continue from it when processing resumes.
    const int latency = currentLatency.load (std::memory_order_relaxed);
    quenvald::DryDelayLine* lines[] = { &bypassDelayLeft, &bypassDelayRight };

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto& line = *lines[ch];
        float* x = work[ch];

        if (bypassed)
            for (int i = 0; i < num; ++i)
            {
                // The buffer is changed in place, so the dry sample has to be stored before the
                // delayed one overwrites it.
                line.push (x[i]);
                x[i] = line.read (latency);
            }
        else
            for (int i = 0; i < num; ++i)
            {
                line.push (x[i]);
                (void) line.read (latency);
            }
    }

    if (bypassed)
        return;

    // The settings are read once per chunk and shared by the three engines, so a parameter that
    // moves meanwhile cannot make the channels differ.
    const auto settings = params.engineSettings (isNonRealtime());

    if (! stereo)
    {
        masterEngine.process (work[0], num, settings);

        if (work[1] != nullptr)
            juce::FloatVectorOperations::copy (work[1], work[0], num);

        return;
    }

    float* mid = scratch.getWritePointer (0);

    for (int i = 0; i < num; ++i)
        mid[i] = 0.5f * work[0][i] + 0.5f * work[1][i];

    // The master overwrites the mix, but that sound is not sent to the output; here it serves for
    // the estimate and the display.
    masterEngine.process (mid, num, settings);

    // These calls belong between the master's process() and the followers' own: the followers then
    // lower both channels by the same fresh estimate, which helps to hold the stereo image steady.
    leftEngine.followEstimateOf (masterEngine);
    rightEngine.followEstimateOf (masterEngine);

    leftEngine.process (work[0], num, settings);
    rightEngine.process (work[1], num, settings);
}

//==============================================================================================
void TamskVstAudioProcessor::setInputSampleCallback (std::function<void (float)> callback)
{
    // The display hangs on the master, so it shows the mix of both channels in stereo and the
    // single channel in mono. An empty function removes the callback.
    masterEngine.inputSampleCallback.set (std::move (callback));
}

void TamskVstAudioProcessor::setOutputSampleCallback (std::function<void (float)> callback)
{
    masterEngine.outputSampleCallback.set (std::move (callback));
}

void TamskVstAudioProcessor::setPublishDisplaySamples (bool shouldPublish)
{
    masterEngine.publishSamples.store (shouldPublish);
}

int TamskVstAudioProcessor::readInputSamples (float* dest, int maxSamples)
{
    return masterEngine.inputSamples.pop (dest, maxSamples);
}

int TamskVstAudioProcessor::readOutputSamples (float* dest, int maxSamples)
{
    return masterEngine.outputSamples.pop (dest, maxSamples);
}
} // namespace brisquel
