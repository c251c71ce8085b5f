#include "brisquelpro/PluginProcessor.h"
#include "brisquelpro/PluginEditor.h"

#include <algorithm>
#include <cmath>

namespace brisquelpro
{
namespace
{
    constexpr const char* treeType = "BrisquelPro";
    constexpr const char* algorithmAttribute = "selected_algorithm";

    // Strict reading of a restored variant number: a whole number 0..4, or -1.
    int parseVariant (const juce::String& text)
    {
        const auto t = text.trim();

        if (t.isEmpty() || ! t.containsOnly ("0123456789") || t.length() > 3)
            return -1;

        const int v = t.getIntValue();
        return v >= 0 && v <= 4 ? v : -1;
    }
} // namespace

TamskVstAudioProcessor::TamskVstAudioProcessor()
    : TamskVstAudioProcessor (Parameters::Layout {})
{
}

TamskVstAudioProcessor::TamskVstAudioProcessor (Parameters::Layout layout)
    : ProductProcessor (BusesProperties()
                            .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                            .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      params (layout),
      parameters (*this, nullptr, treeType, std::move (layout))
{
    rightEngine.createModels (true);
    leftEngine.createModels (true);
    masterEngine.createModels (false);

    mixScratch.setSize (1, 1024);
}

TamskVstAudioProcessor::~TamskVstAudioProcessor()
{
    if (auto* editor = getActiveEditor())
    {
        editorBeingDeleted (editor);
        delete editor;
    }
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
void TamskVstAudioProcessor::prepareToPlay (double sampleRate, int /*maximumBlockSize*/)
{
    const float rate = (sampleRate > 0.0 && std::isfinite (sampleRate)) ? (float) sampleRate : 48000.0f;
    hostSampleRate.store (rate);
    updateLatency();

    for (auto* engine : { &masterEngine, &rightEngine, &leftEngine })
    {
        engine->hostSampleRate.store (rate);
        engine->reset();
    }

    // The bypass lines hold the longest latency this rate can report (normal mode).
    const int capacity = ReverbReductionEngine::computeLatencySamples (rate, ReverbReductionEngine::maxLookAheadHops) + 2;

    if (bypassDelayLeft.getCapacity() != capacity)
    {
        bypassDelayLeft.setCapacity (capacity);
        bypassDelayRight.setCapacity (capacity);
    }

    // Blocks are run in chunks short enough to hold at most one hop, so the followers always
    // apply the estimate of the hop the master made on the same samples.
    const double hostSamplesPerHop = ReverbReductionEngine::hopSize * (double) rate / ReverbReductionEngine::engineRateFor (rate);
    maxChunk = juce::jlimit (1, mixScratch.getNumSamples(), (int) std::floor (hostSamplesPerHop * 0.9));

    resetEngines();

    if (! masterEngine.hasNetwork())
        installVariant (juce::jlimit (0, 4, selectedAlgorithm.load()));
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
    bypassDelayLeft.clear();
    bypassDelayRight.clear();
}

void TamskVstAudioProcessor::updateLatency()
{
    const int h = lowLatency.load() ? 0 : 4;

    for (auto* engine : { &masterEngine, &rightEngine, &leftEngine })
        engine->lookAheadHops.store (h);

    const int latency = ReverbReductionEngine::computeLatencySamples (hostSampleRate.load(), h);

    currentLatency.store (latency);

    if (latency != getLatencySamples())
        setLatencySamples (latency);
}

//==============================================================================================
void TamskVstAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();

    if (numChannels == 0)
        return;

    if (numChannels == 1)
        channelMode = 1;
    else
        channelMode = getMainBusNumInputChannels() == 1 ? 1 : 2;

    const bool stereo = channelMode == 2;

    for (int start = 0; start < numSamples; start += maxChunk)
        processChunk (buffer, start, std::min (maxChunk, numSamples - start), stereo);
}

void TamskVstAudioProcessor::processChunk (juce::AudioBuffer<float>& buffer, int start, int num, bool stereo) noexcept
{
    float* left = buffer.getWritePointer (0, start);
    const auto settings = params.engineSettings (isNonRealtime());

    if (! stereo)
    {
        masterEngine.process (left, num, settings);

        if (buffer.getNumChannels() == 2)
            juce::FloatVectorOperations::copy (buffer.getWritePointer (1, start), left, num);

        return;
    }

    float* right = buffer.getWritePointer (1, start);
    float* mix = mixScratch.getWritePointer (0);

    for (int i = 0; i < num; ++i)
        mix[i] = 0.5f * left[i] + 0.5f * right[i];

    masterEngine.process (mix, num, settings);

    leftEngine.followEstimateOf (masterEngine);
    rightEngine.followEstimateOf (masterEngine);
    leftEngine.isFollower = true;
    rightEngine.isFollower = true;

    leftEngine.process (left, num, settings);
    rightEngine.process (right, num, settings);
}

void TamskVstAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    const int latency = currentLatency.load();
    quenvald::DryDelayLine* lines[] = { &bypassDelayLeft, &bypassDelayRight };

    for (int ch = 0; ch < std::min (numChannels, 2); ++ch)
    {
        float* x = buffer.getWritePointer (ch);
        auto& line = *lines[ch];

        for (int i = 0; i < numSamples; ++i)
        {
            line.push (x[i]);
            x[i] = line.read (latency);
        }
    }
}

//==============================================================================================
bool TamskVstAudioProcessor::installVariant (int variant)
{
    std::lock_guard<std::mutex> lock (loadMutex);

    try
    {
        masterEngine.loadAlgorithm (variant);
        std::lock_guard<std::mutex> status (loadStatusMutex);
        lastLoadError.clear();
        return true;
    }
    catch (const std::exception& e)
    {
        std::lock_guard<std::mutex> status (loadStatusMutex);
        lastLoadError = e.what();
    }
    catch (...)
    {
        std::lock_guard<std::mutex> status (loadStatusMutex);
        lastLoadError = "unknown failure while loading the network";
    }

    return false;
}

juce::String TamskVstAudioProcessor::getLastLoadError() const
{
    std::lock_guard<std::mutex> status (loadStatusMutex);
    return lastLoadError;
}

bool TamskVstAudioProcessor::selectAlgorithm (int variant)
{
    if (variant < 0 || variant > 4)
        return false;

    const bool loaded = installVariant (variant);

    // The selection names the network that runs. When no network runs at all, the choice is
    // kept (with its latency mode) so that it is the one built as soon as it can be.
    if (loaded || ! masterEngine.hasNetwork())
    {
        selectedAlgorithm.store (variant);
        lowLatency.store (variant == 4);
        updateLatency();
    }

    return loaded;
}

bool TamskVstAudioProcessor::loadRoomSize (int variant)
{
    if (variant < 0 || variant > 4)
        return false;

    const bool loaded = installVariant (variant);

    if (loaded || ! masterEngine.hasNetwork())
        selectedAlgorithm.store (variant);

    return loaded;
}

bool TamskVstAudioProcessor::loadModelFromText (const std::string& text, int variantForState)
{
    std::lock_guard<std::mutex> lock (loadMutex);

    try
    {
        masterEngine.loadModelText (text);
    }
    catch (const std::exception& e)
    {
        std::lock_guard<std::mutex> status (loadStatusMutex);
        lastLoadError = e.what();
        return false;
    }
    catch (...)
    {
        std::lock_guard<std::mutex> status (loadStatusMutex);
        lastLoadError = "unknown failure while loading the network";
        return false;
    }

    {
        std::lock_guard<std::mutex> status (loadStatusMutex);
        lastLoadError.clear();
    }

    const int v = juce::jlimit (0, 4, variantForState);
    selectedAlgorithm.store (v);
    lowLatency.store (v == 4);
    updateLatency();
    return true;
}

//==============================================================================================
void TamskVstAudioProcessor::writeStateAttributes (juce::XmlElement& root)
{
    root.setAttribute (algorithmAttribute, selectedAlgorithm.load());
}

void TamskVstAudioProcessor::readStateAttributes (const juce::XmlElement& root)
{
    const int variant = root.hasAttribute (algorithmAttribute)
                            ? parseVariant (root.getStringAttribute (algorithmAttribute))
                            : 0;

    if (variant < 0)
        return; // an invalid selection keeps the current one

    if (masterEngine.getInstalledVariant() == variant)
    {
        selectedAlgorithm.store (variant);
        lowLatency.store (variant == 4);
        updateLatency();
        return;
    }

    selectAlgorithm (variant);
}

//==============================================================================================
void TamskVstAudioProcessor::setBandSolo (bool low, bool mid, bool high)
{
    soloLowBand.store (low);
    soloHighBand.store (high);
    soloMidBand.store (mid);

    for (auto* engine : { &masterEngine, &leftEngine, &rightEngine })
    {
        engine->soloLowBand.store (low);
        engine->soloHighBand.store (high);
        engine->soloMidBand.store (mid);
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
} // namespace brisquelpro
