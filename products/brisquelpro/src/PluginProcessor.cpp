/*
 * Runs the audio through three reverb reduction engines and keeps the chosen network, the reported
 * latency and the saved state in step. In stereo the master engine analyses a mono mix and the
 * left and right engines apply its estimate to their own channels; in mono the master processes
 * the signal itself. prepareToPlay sets the chunk length and the bypass delay capacity that the
 * two process calls rely on. A selection installs its network and latency mode under loadMutex,
 * and the latency is reported once that lock is released.
 */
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
} // namespace

TamskVstAudioProcessor::TamskVstAudioProcessor()
    : TamskVstAudioProcessor (Parameters::Layout {})
{
}

// params reads the layout before std::move hands it to parameters, so params has to be declared
// first in the class: members are initialised in declaration order, not in the order written here.
TamskVstAudioProcessor::TamskVstAudioProcessor (Parameters::Layout layout)
    : ProductProcessor (BusesProperties()
                            .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                            .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      params (layout),
      parameters (*this, nullptr, treeType, std::move (layout))
{
    // A follower gets no models, only its flag. The master alone can hold a network, which is why
    // the rest of the class asks masterEngine about it.
    rightEngine.createModels (true);
    leftEngine.createModels (true);
    masterEngine.createModels (false);

    // Sized once here, so the audio code never allocates. prepareToPlay limits maxChunk to this
    // length, and processChunk writes the mix without a further check.
    mixScratch.setSize (1, 1024);
}

TamskVstAudioProcessor::~TamskVstAudioProcessor()
{
    // A queued latency report must not be delivered to a processor that is being destroyed.
    cancelPendingUpdate();

    if (auto* editor = getActiveEditor())
    {
        // The processor has to forget the editor before it is deleted, and the editor must go
        // while the processor it refers to still exists.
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
    // A zero, negative, infinite or NaN rate is replaced by 48000, since the latency, the capacity
    // and the chunk length below are all computed from it.
    const float rate = (sampleRate > 0.0 && std::isfinite (sampleRate)) ? (float) sampleRate : 48000.0f;

    {
        // Keeps a selection made on another thread from installing a network or changing the
        // latency mode halfway through the preparation.
        std::lock_guard<std::mutex> lock (loadMutex);
        hostSampleRate.store (rate);
        // Needs the rate stored just above to compute the latency, and has to run before the
        // engines are reset, because their reset() prepares the path with the look-ahead set here.
        applyLatencyModeLocked();

        for (auto* engine : { &masterEngine, &rightEngine, &leftEngine })
        {
            engine->hostSampleRate.store (rate);
            engine->reset();
        }

        // The bypass lines hold the longest latency this rate can report (normal mode).
        const int capacity = ReverbReductionEngine::computeLatencySamples (rate, ReverbReductionEngine::maxLookAheadHops) + 2;

        // Both lines are resized together, so testing the left one is enough. Their contents are
        // cleared by resetEngines() further down.
        if (bypassDelayLeft.getCapacity() != capacity)
        {
            bypassDelayLeft.setCapacity (capacity);
            bypassDelayRight.setCapacity (capacity);
        }

        // Blocks are run in chunks short enough to hold at most one hop, so the followers always
        // apply the estimate of the hop the master made on the same samples.
        const double hostSamplesPerHop = ReverbReductionEngine::hopSize * (double) rate / ReverbReductionEngine::engineRateFor (rate);
        // If a hop spans 512 host samples, 460.8 is rounded down to chunks of 460. The upper limit
        // is the size of the mix buffer; the lower limit of 1 keeps the loop in processBlock
        // moving forward.
        maxChunk = juce::jlimit (1, mixScratch.getNumSamples(), (int) std::floor (hostSamplesPerHop * 0.9));

        resetEngines();

        // Later preparations keep the network that runs. If the build fails, the message is
        // recorded, preparation goes on, and the next preparation tries again.
        if (! masterEngine.hasNetwork())
            installVariantLocked (juce::jlimit (0, 4, selectedAlgorithm.load()));
    }

    // The host asks for the latency as soon as its preparation returns, on its own thread.
    reportLatencyNow();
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
    {
        // The lock covers only the mode change. A host may answer a latency report by preparing
        // again on the same thread, and prepareToPlay would then deadlock on a mutex still held
        // here.
        std::lock_guard<std::mutex> lock (loadMutex);
        applyLatencyModeLocked();
    }

    reportLatency();
}

// The caller holds loadMutex. All three engines get the same look-ahead, so the followers scale
// the same frame as the master, and the reported latency comes from that same value. The engines
// pick it up at their next process() call.
void TamskVstAudioProcessor::applyLatencyModeLocked()
{
    const int h = lowLatency.load() ? 0 : 4;

    for (auto* engine : { &masterEngine, &rightEngine, &leftEngine })
        engine->lookAheadHops.store (h);

    currentLatency.store (ReverbReductionEngine::computeLatencySamples (hostSampleRate.load(), h));
}

void TamskVstAudioProcessor::reportLatency()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    // Without a message manager there is no thread to defer to, so the report is made directly, as
    // it is on the message thread.
    if (mm == nullptr || mm->isThisTheMessageThread())
    {
        // The direct report below carries the current latency, so one still queued has nothing to
        // add.
        cancelPendingUpdate();
        reportLatencyNow();
    }
    else
    {
        // Triggers that arrive before the message thread gets to run are merged into one callback,
        // which is enough because the report reads the latest value.
        triggerAsyncUpdate();
    }
}

void TamskVstAudioProcessor::reportLatencyNow()
{
    // Always the latency of the mode as it is now, so a late report is never a stale one.
    const int latency = currentLatency.load();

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

    // A two-channel buffer fed by a mono input bus also counts as mono: only channel 0 is
    // processed, and processChunk copies the result to channel 1.
    if (numChannels == 1)
        channelMode = 1;
    else
        channelMode = getMainBusNumInputChannels() == 1 ? 1 : 2;

    const bool stereo = channelMode == 2;

    // With maxChunk 460, a block of 1000 samples runs as 460, 460 and 80.
    for (int start = 0; start < numSamples; start += maxChunk)
        processChunk (buffer, start, std::min (maxChunk, numSamples - start), stereo);
}

void TamskVstAudioProcessor::processChunk (juce::AudioBuffer<float>& buffer, int start, int num, bool stereo) noexcept
{
    float* left = buffer.getWritePointer (0, start);
    // Read once per chunk, so that the master and both followers work with identical settings.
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

    // The half sum keeps the level of a signal common to both channels: 0.8 in each gives 0.8 in
    // the mix.
    for (int i = 0; i < num; ++i)
        mix[i] = 0.5f * left[i] + 0.5f * right[i];

    // Has to run before the followers, which need the estimate of any hop completed in this chunk.
    // The processed mix itself is not output; the run serves the estimate, the meters and the
    // display.
    masterEngine.process (mix, num, settings);

    // Must come before the followers' own process() calls, or they would apply the previous hop's
    // estimate to this one.
    leftEngine.followEstimateOf (masterEngine);
    rightEngine.followEstimateOf (masterEngine);
    leftEngine.isFollower = true;
    rightEngine.isFollower = true;

    leftEngine.process (left, num, settings);
    rightEngine.process (right, num, settings);
}

// Delays the dry signal by the reported latency, so the host's delay compensation still holds
// while bypassed. There are two delay lines, so channels beyond the second stay as they are.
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
bool TamskVstAudioProcessor::installVariantLocked (int variant)
{
    // The caller holds loadMutex. The network is built before it is installed, so a build that
    // throws leaves the running one in place; the exception ends here as a false result and a
    // stored message.
    try
    {
        masterEngine.loadAlgorithm (variant);
        // An empty message clears the error of an earlier failed load.
        recordLoadFailure ({});
        return true;
    }
    catch (const std::exception& e)
    {
        recordLoadFailure (e.what());
    }
    catch (...)
    {
        recordLoadFailure ("unknown failure while loading the network");
    }

    return false;
}

// Uses its own mutex rather than loadMutex, so getLastLoadError() does not have to wait for a
// network that is being built.
void TamskVstAudioProcessor::recordLoadFailure (const juce::String& message)
{
    std::lock_guard<std::mutex> status (loadStatusMutex);
    lastLoadError = message;
}

juce::String TamskVstAudioProcessor::getLastLoadError() const
{
    std::lock_guard<std::mutex> status (loadStatusMutex);
    return lastLoadError;
}

// Common path of a user's choice, a room size change and a restored state. It returns false when
// the variant is out of range, which changes nothing, or when its network could not be loaded.
bool TamskVstAudioProcessor::applySelection (int variant, SelectionKind kind)
{
    if (variant < 0 || variant > 4)
        return false;

    bool loaded = true;

    {
        std::lock_guard<std::mutex> lock (loadMutex);

        // A restored 0 loads nothing while variant 0 runs, or while no network is built yet (the
        // first preparation builds it); any other selection builds its variant.
        const bool runsAnother = masterEngine.hasNetwork() && masterEngine.getInstalledVariant() != 0;
        // Restoring 0 while variant 3 runs builds variant 0; restoring 0 before the first
        // preparation only stores the number.
        const bool load = kind != SelectionKind::restore || variant != 0 || runsAnother;

        if (load)
        {
            loaded = installVariantLocked (variant);

            // The selection names the network that runs. When no network runs at all, the choice
            // is kept (with its latency mode) so that it is the one built as soon as it can be.
            if (! loaded && masterEngine.hasNetwork())
                return false;

            // The hook runs with loadMutex held, so it must not call selectAlgorithm(),
            // loadRoomSize() or updateLatency(): the mutex is not recursive.
            if (loaded && afterNetworkInstalled)
                afterNetworkInstalled (variant);
        }

        // Also reached after a failed load when no network runs; prepareToPlay then tries this
        // variant, though the call still returns false.
        selectedAlgorithm.store (variant);

        // After variant 4 has switched low latency on, loadRoomSize (2) leaves it on, while
        // selectAlgorithm (2) switches it off.
        if (kind != SelectionKind::roomSize)
            lowLatency.store (variant == 4);

        applyLatencyModeLocked();
    }

    reportLatency();
    return loaded;
}

bool TamskVstAudioProcessor::selectAlgorithm (int variant)
{
    return applySelection (variant, SelectionKind::choice);
}

bool TamskVstAudioProcessor::loadRoomSize (int variant)
{
    return applySelection (variant, SelectionKind::roomSize);
}

bool TamskVstAudioProcessor::loadModelFromText (const std::string& text, int variantForState)
{
    {
        std::lock_guard<std::mutex> lock (loadMutex);

        // A failure returns before the selection or the latency mode is touched, so both still
        // describe the earlier state.
        try
        {
            masterEngine.loadModelText (text);
        }
        catch (const std::exception& e)
        {
            recordLoadFailure (e.what());
            return false;
        }
        catch (...)
        {
            recordLoadFailure ("unknown failure while loading the network");
            return false;
        }

        recordLoadFailure ({});
        // Clamped rather than refused: 7 is stored as 4 and so also switches low latency on.
        const int v = juce::jlimit (0, 4, variantForState);

        if (afterNetworkInstalled)
            afterNetworkInstalled (v);

        selectedAlgorithm.store (v);
        lowLatency.store (v == 4);
        applyLatencyModeLocked();
    }

    reportLatency();
    return true;
}

//==============================================================================================
void TamskVstAudioProcessor::writeStateAttributes (juce::XmlElement& root)
{
    // Only the number is saved. The text given to loadModelFromText is not part of the state.
    root.setAttribute (algorithmAttribute, selectedAlgorithm.load());
}

void TamskVstAudioProcessor::readStateAttributes (const juce::XmlElement& root)
{
    applyRestoredAlgorithm (root);
}

void TamskVstAudioProcessor::readStateAttributesOfOtherRoot (const juce::XmlElement& root)
{
    applyRestoredAlgorithm (root);
}

void TamskVstAudioProcessor::applyRestoredAlgorithm (const juce::XmlElement& root)
{
    // The framework's integer reading: absent or not a number reads 0, "2.5" and "2abc" read 2.
    // A number outside 0..4 names no variant: it selects nothing and is not stored, so the
    // editor and the next save never name a variant that does not exist.
    applySelection (root.getIntAttribute (algorithmAttribute, 0), SelectionKind::restore);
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
    // The level is a sum of bin magnitudes from the master engine, so in stereo it describes the
    // mono mix rather than either channel.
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
