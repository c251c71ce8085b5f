/*
 * Runs noise reduction on mono or stereo audio with three engines, of which the master works out
 * the reduction and the left and right ones apply it. prepareToPlay must come before audio, as it
 * sets the latency, the dry line capacity and the chunk length that the process calls rely on. In
 * stereo the master hears the mean of both channels, so both sides get the same reduction and the
 * stereo image stays put. Meters, sample callbacks and the saved model name are all taken from the
 * master.
 */
#include "drevnik/PluginProcessor.h"
#include "drevnik/PluginEditor.h"

#include "drevnik/ModelFile.h"

#include <algorithm>
#include <cmath>

namespace drevnik
{
namespace
{
    constexpr const char* treeType = "Drevnik";
    // Written and read back under this one key: if it changed, sessions saved earlier would
    // restore with the built-in network.
    constexpr const char* modelAttribute = "current_model";
} // namespace

TamskVstAudioProcessor::TamskVstAudioProcessor()
    : TamskVstAudioProcessor (Parameters::Layout {})
{
}

// params reads the layout before parameters takes it by move. Members are initialised in the order
// of their declaration, so params has to be declared first.
TamskVstAudioProcessor::TamskVstAudioProcessor (Parameters::Layout layout)
    : ProductProcessor (BusesProperties()
                            .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                            .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      params (layout),
      parameters (*this, nullptr, treeType, std::move (layout))
{
    rightEngine.setFollower (true);
    leftEngine.setFollower (true);

    // A built-in network that does not build leaves the holders empty: the plug-in then runs
    // without impulse reduction rather than failing in the host's factory call.
    try
    {
        masterEngine.setFollower (false);
    }
    catch (...)
    {
        masterEngine.installNetwork (nullptr);
    }

    // One channel, allocated here so that the audio thread need not do it. Its length is also the
    // upper limit of maxChunk.
    mixScratch.setSize (1, 1024);
}

TamskVstAudioProcessor::~TamskVstAudioProcessor()
{
    // An editor still open refers to this processor, so it has to go before the members are
    // destroyed.
    if (auto* editor = getActiveEditor())
    {
        editorBeingDeleted (editor);
        delete editor;
    }

    masterEngine.inputSampleCallback.set ({});
    masterEngine.outputSampleCallback.set ({});
}

bool TamskVstAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return quenvald::plugin::isMatchingMonoOrStereo (layouts);
}

juce::AudioProcessorEditor* TamskVstAudioProcessor::createEditor()
{
    return new TamskVstAudioProcessorEditor (*this);
}

//==============================================================================================
void TamskVstAudioProcessor::prepareToPlay (double sampleRate, int)
{
    // Zero, negative, infinite and NaN rates all become 48000, so the divisions and sizes below
    // stay finite.
    const double rate = (sampleRate > 0.0 && std::isfinite (sampleRate)) ? sampleRate : 48000.0;

    // The true delay of the path at this rate: 3072 at 44.1 and 48 kHz.
    const int latency = NoiseReductionEngine::computeLatencySamples (rate);
    currentLatency.store (latency);

    if (latency != getLatencySamples())
        setLatencySamples (latency);

    for (auto* engine : { &masterEngine, &rightEngine, &leftEngine })
        engine->prepare (rate);

    // The dry lines hold the latency at this rate, whatever the rate.
    if (leftDryDelay.getCapacity() < latency + 2)
    {
        // Both lines are always sized together, so testing the left one is enough. A latency of
        // 3072 gives a capacity of 3074; a later, smaller latency keeps the larger buffers.
        leftDryDelay.setCapacity (latency + 2);
        rightDryDelay.setCapacity (latency + 2);
    }

    // Chunks shorter than a hop: the followers always apply the reduction the master made on
    // the same samples.
    const double hostSamplesPerHop = NoiseReductionEngine::hopSize * rate / quenvald::engineRates::keep44k1Family (rate);
    // The ratio converts a hop from engine samples to host samples, and 0.9 keeps the chunk below
    // it. The lower limit of 1 keeps the loop in processBlock advancing; the upper one keeps the
    // mix inside mixScratch.
    maxChunk = juce::jlimit (1, mixScratch.getNumSamples(), (int) std::floor (hostSamplesPerHop * 0.9));

    resetEngines();
}

void TamskVstAudioProcessor::releaseResources()
{
    resetEngines();
}

void TamskVstAudioProcessor::resetEngines()
{
    masterEngine.reset();
    leftEngine.reset();
    rightEngine.reset();
    leftDryDelay.clear();
    rightDryDelay.clear();
}

//==============================================================================================
void TamskVstAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();

    if (numChannels == 0 || numSamples == 0)
        return;

    // A stereo buffer with a mono output bus also counts as mono: only channel 0 is then
    // processed.
    channelMode = (numChannels == 1 || getMainBusNumOutputChannels() == 1) ? 1 : 2;
    const bool stereo = channelMode == 2;
    // Read once per block, so every chunk of it uses the same settings.
    const auto s = params.engineSettings (isNonRealtime());

    // With a maxChunk of 400, a block of 1000 samples is processed as 400, 400 and 200.
    for (int start = 0; start < numSamples; start += maxChunk)
        processChunk (buffer, start, std::min (maxChunk, numSamples - start), stereo, s);
}

void TamskVstAudioProcessor::processChunk (juce::AudioBuffer<float>& buffer, int start, int num, bool stereo,
                                           const EngineSettings& s) noexcept
{
    float* left = buffer.getWritePointer (0, start);

    if (! stereo)
    {
        masterEngine.process (left, num, s);

        if (buffer.getNumChannels() == 2)
            juce::FloatVectorOperations::copy (buffer.getWritePointer (1, start), left, num);

        return;
    }

    float* right = buffer.getWritePointer (1, start);
    float* mix = mixScratch.getWritePointer (0);

    // The mix is taken before left and right are overwritten in place. Samples of 0.8 and 0.4 give
    // 0.6, and equal channels keep their level.
    for (int i = 0; i < num; ++i)
        mix[i] = 0.5f * left[i] + 0.5f * right[i];

    // The master has to run first, since the followers take over the reduction it has just made
    // for these samples. Its processed mix is not sent to the output.
    masterEngine.process (mix, num, s);
    leftEngine.followReductionOf (masterEngine);
    rightEngine.followReductionOf (masterEngine);
    leftEngine.process (left, num, s);
    rightEngine.process (right, num, s);
}

void TamskVstAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // The dry signal is delayed by the latency reported to the host, so switching bypass does not
    // shift the audio in time.
    const int latency = currentLatency.load();
    quenvald::DryDelayLine* lines[] = { &leftDryDelay, &rightDryDelay };

    for (int ch = 0; ch < std::min (buffer.getNumChannels(), 2); ++ch)
    {
        float* x = buffer.getWritePointer (ch);
        auto& line = *lines[ch];

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            line.push (x[i]);
            x[i] = line.read (latency);
        }
    }
}

//==============================================================================================
void TamskVstAudioProcessor::setBandSolo (bool low, bool mid, bool high)
{
    lowBandSolo.store (low);
    midBandSolo.store (mid);
    highBandSolo.store (high);

    // The followers need the same flags as the master, as they produce what is heard in stereo.
    for (auto* engine : { &masterEngine, &leftEngine, &rightEngine })
    {
        engine->lowBandSolo.store (low);
        engine->highBandSolo.store (high);
        engine->midBandSolo.store (mid);
    }
}

float TamskVstAudioProcessor::getInputLevel() const
{
    return metersFrozen() ? 0.0f : masterEngine.inputLevel.load();
}

float TamskVstAudioProcessor::getOutputLevel() const
{
    return metersFrozen() ? 0.0f : masterEngine.outputLevel.load();
}

void TamskVstAudioProcessor::setInputSampleCallback (std::function<void (float)> callback)
{
    // In stereo the callback gets samples of the mix, not of one channel. An empty function
    // removes it.
    masterEngine.inputSampleCallback.set (std::move (callback));
}

void TamskVstAudioProcessor::setOutputSampleCallback (std::function<void (float)> callback)
{
    masterEngine.outputSampleCallback.set (std::move (callback));
}

//==============================================================================================
void TamskVstAudioProcessor::loadModel (const juce::String& model)
{
    loader.load (model);
}

LoadResult TamskVstAudioProcessor::loadModelNow (const juce::String& model)
{
    return loader.loadNow (model);
}

juce::String TamskVstAudioProcessor::getCurrentModel() const
{
    // The master's first holder speaks for all engines; an empty one is reported as the built-in
    // network.
    auto* low = masterEngine.holder (0);
    return low != nullptr ? low->getModelName() : builtInModelName;
}

void TamskVstAudioProcessor::writeStateAttributes (juce::XmlElement& root)
{
    // This is the model that runs, so a name whose load failed is not saved.
    root.setAttribute (modelAttribute, getCurrentModel());
}

void TamskVstAudioProcessor::readStateAttributes (const juce::XmlElement& root)
{
    // A model is named, never given as a path: a value that is not a valid model name is
    // ignored (the running network stays); none at all means the built-in network.
    auto name = root.getStringAttribute (modelAttribute);

    if (name.isEmpty())
        name = builtInModelName;
    else if (name != builtInModelName && ! modelfiles::isValidModelName (name))
        return;

    // Restoring the state with the model already running costs no reload.
    if (name == getCurrentModel())
        return;

    loader.loadNow (name); // a failure keeps the running network
}
} // namespace drevnik
