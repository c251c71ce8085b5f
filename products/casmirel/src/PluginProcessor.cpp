/*
 * Runs the audio through one master engine and two followers, and manages latency, saved state and
 * the neural networks. For stereo the master works on a mono mix and the followers apply its gains
 * to the left and right channels; mono uses the master alone. Blocks are split into chunks so that
 * the gains and the audio they apply to stay together. The audio code only stores a changed
 * latency, and publishToHost() reports it to the host separately. prepareToPlay() has to run
 * first, because it sets the rate, the chunk size and the bypass delay.
 */
#include "casmirel/PluginProcessor.h"
#include "casmirel/PluginEditor.h"
#include "casmirel/StateFormat.h"

#include <fdeep/fdeep.hpp>

#include <algorithm>
#include <cmath>

namespace casmirel
{
namespace
{
    // Both the type of the parameter tree and the tag that setStateInformation() compares with.
    // Another name would make it treat states saved so far as coming from a different root.
    constexpr const char* treeType = "Casmirel";
    constexpr const char* gainsAttribute = "gains";
} // namespace

TamskVstAudioProcessor::TamskVstAudioProcessor()
    : TamskVstAudioProcessor (Parameters::Layout {})
{
}

// params has to be built before parameters: it fills the layout, which is then moved into the
// tree. The move transfers ownership without relocating the parameter objects, so the references
// in params stay valid. The class must declare the two members in this order.
TamskVstAudioProcessor::TamskVstAudioProcessor (Parameters::Layout layout)
    : ProductProcessor (BusesProperties()
                            .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                            .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      params (layout),
      parameters (*this, nullptr, treeType, std::move (layout)),
      learning (masterEngine, analysisEstimator,
                [this] { return params.makeupGainStatic.get(); },
                [this] (float db) {
                    auto& p = params.makeupGainStatic;
                    p.setValueNotifyingHost (p.convertTo0to1 (std::clamp (db, 0.0f, 10.0f)));
                },
                [this] { return params.staticMode.get(); })
{
    followerLeft.createEstimator (true);
    followerRight.createEstimator (true);
    masterEngine.createEstimator (false);
    // Allocated once here so that the audio code need not allocate. Its length is also the upper
    // limit for maxChunk, which keeps the mix inside the buffer.
    mixScratch.setSize (1, 1024);

    // The analysis network is built now; a failure leaves the learning run without one (it
    // says so when started) and never reaches the host.
    if (EqEstimator::isEmbedded ("analysis.json"))
    {
        try
        {
            analysisEstimator.loadAnalysisModel();
        }
        catch (const std::exception& e)
        {
            recordLoadError (analysisLoadError, e.what());
        }
        catch (...)
        {
            recordLoadError (analysisLoadError, "the network did not build");
        }
    }

    // The timer needs JUCE's message thread, so it is not started where no message manager exists.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        startTimer (40);
}

TamskVstAudioProcessor::~TamskVstAudioProcessor()
{
    // The timer and the learning run stop first, since both can call into this object. The
    // learning callbacks capture this and read params.
    stopTimer();
    learning.stop();

    // The editor holds references to the processor and must go before it. editorBeingDeleted()
    // clears the active editor pointer first, as JUCE expects.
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
    // A zero, negative or non-finite rate is replaced by 48000, so the divisions and latency
    // figures below stay usable.
    const float rate = (sampleRate > 0.0 && std::isfinite (sampleRate)) ? (float) sampleRate : 48000.0f;
    hostSampleRate.store (rate);

    for (auto* engine : { &masterEngine, &followerRight, &followerLeft })
        engine->sampleRate.store (rate);

    // Comes after the rate is stored, because the latency in samples is computed from it.
    updateLatency();

    // The bypass lines hold the longest latency this rate can report (dynamic mode).
    const int capacity = SpectralEqEngine::computeLatencySamples (rate, SpectralEqEngine::maxLookAheadHops) + 2;

    if (bypassDelayLeft.getCapacity() != capacity)
    {
        bypassDelayLeft.setCapacity (capacity);
        bypassDelayRight.setCapacity (capacity);
    }

    // Blocks run in chunks short enough to hold at most one hop, so the followers always apply
    // the curve the master made on the same samples.
    const double hostSamplesPerHop = SpectralEqEngine::hopSize * (double) rate / SpectralEqEngine::engineRateFor (rate);
    // Nine tenths of a hop, rounded down: if a hop came to 512 host samples, the chunk would be
    // 460. The lower limit of 1 keeps the loop in processBlock() moving forward.
    maxChunk = juce::jlimit (1, mixScratch.getNumSamples(), (int) std::floor (hostSamplesPerHop * 0.9));

    resetEngines();

    // Only an empty estimator is filled, so a network installed through loadDynamicNetwork()
    // survives a new prepareToPlay(). A failed load is tried again at the next call.
    if (masterEngine.estimator != nullptr && ! masterEngine.estimator->hasModel() && EqEstimator::isEmbedded ("dynamic.json"))
    {
        try
        {
            masterEngine.estimator->loadDynamicModel();
            recordLoadError (dynamicLoadError, {});
        }
        catch (const std::exception& e)
        {
            // Without its network the dynamic mode applies no cut; the audio keeps flowing.
            recordLoadError (dynamicLoadError, e.what());
        }
        catch (...)
        {
            recordLoadError (dynamicLoadError, "the network did not build");
        }
    }
}

void TamskVstAudioProcessor::releaseResources()
{
    resetEngines();
}

void TamskVstAudioProcessor::resetEngines()
{
    masterEngine.reset();
    followerLeft.reset();
    followerRight.reset();
    // Cleared as well, so that audio from before a stop is not heard when bypassed playback starts
    // again.
    bypassDelayLeft.clear();
    bypassDelayRight.clear();
}

void TamskVstAudioProcessor::applyLookAhead (int hops) noexcept
{
    // The three engines need the same look-ahead, otherwise the followers would no longer line up
    // with the master's gains. Only stored values change here; the host hears of the new latency
    // through publishToHost().
    for (auto* engine : { &masterEngine, &followerRight, &followerLeft })
        engine->lookAheadHops.store (hops);

    currentLookAhead.store (hops);
    currentLatency.store (SpectralEqEngine::computeLatencySamples (hostSampleRate.load(), hops));
}

void TamskVstAudioProcessor::updateLatency()
{
    // Static mode needs no look-ahead; dynamic mode uses two hops.
    applyLookAhead (params.staticMode.get() ? 0 : 2);
    publishToHost();
}

void TamskVstAudioProcessor::publishToHost()
{
    {
        std::lock_guard<std::mutex> lock (reportMutex);
        const int latency = currentLatency.load();

        // Called only on a real change, since setLatencySamples() notifies the host.
        if (latency != getLatencySamples())
            setLatencySamples (latency);
    }

    // The automatic make-up the master follows in dynamic mode, shown on its parameter.
    if (! params.staticMode.get() && params.autoMakeUp.get())
    {
        auto& p = params.makeupGain;
        // convertTo0to1() also snaps to the 0.1 dB step: 3.14 dB becomes 3.1 and so 0.31. The
        // comparison below therefore sends the host an update only when the rounded value moves,
        // not for every small drift.
        const float wanted = p.convertTo0to1 (std::clamp (masterEngine.autoMakeUpDb.load(), 0.0f, 10.0f));

        if (std::abs (wanted - static_cast<juce::AudioProcessorParameter&> (p).getValue()) > 1.0e-4f)
        {
            p.beginChangeGesture();
            p.setValueNotifyingHost (wanted);
            p.endChangeGesture();
        }
    }
}

//==============================================================================================
void TamskVstAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();

    if (numChannels == 0 || numSamples == 0)
        return;

    // A mode change reaches the look-ahead (and so the delay) only between sounds.
    const int wantedLookAhead = params.staticMode.get() ? 0 : 2;

    // The cheap comparison stands first, so the level is measured only while a mode change is
    // pending.
    if (wantedLookAhead != currentLookAhead.load() && buffer.getMagnitude (0, numSamples) < 1.0e-9f)
        applyLookAhead (wantedLookAhead);

    // A two-channel buffer fed by a mono input also counts as mono; processChunk() then copies the
    // result to the second channel.
    if (numChannels == 1)
        channelMode = 1;
    else
        channelMode = getMainBusNumInputChannels() == 1 ? 1 : 2;

    const bool stereo = channelMode == 2;
    // Read once per block, so all chunks of the block use the same settings.
    const auto settings = params.engineSettings();

    // With a maxChunk of 460, a block of 1024 samples runs as 460, 460 and 104.
    for (int start = 0; start < numSamples; start += maxChunk)
        processChunk (buffer, start, std::min (maxChunk, numSamples - start), stereo, settings);
}

void TamskVstAudioProcessor::processChunk (juce::AudioBuffer<float>& buffer, int start, int num, bool stereo,
                                           const EngineSettings& settings) noexcept
{
    float* left = buffer.getWritePointer (0, start);

    if (! stereo)
    {
        masterEngine.process (left, num, settings);

        if (buffer.getNumChannels() == 2)
            juce::FloatVectorOperations::copy (buffer.getWritePointer (1, start), left, num);

        return;
    }

    float* right = buffer.getWritePointer (1, start);
    float* mix = mixScratch.getWritePointer (0);

    // Half of each side, so identical channels give a mix at their own level.
    for (int i = 0; i < num; ++i)
        mix[i] = 0.5f * left[i] + 0.5f * right[i];

    // The master overwrites the mix, and that audio is not used further. What counts is the gains
    // it computes, which the followers must take over before they process their own channels.
    masterEngine.process (mix, num, settings);

    followerLeft.followGainsOf (masterEngine);
    followerRight.followGainsOf (masterEngine);
    followerLeft.process (left, num, settings);
    followerRight.process (right, num, settings);
}

// Delays the dry signal by the stored latency, so bypassed audio stays aligned with what the host
// compensates for. Channels beyond the second are left as they are.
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
void TamskVstAudioProcessor::getStaticCurve (float* out) const
{
    masterEngine.staticCurve.read (out);
}

void TamskVstAudioProcessor::setStaticCurve (const float* values)
{
    // Keeps writers apart, for example a snapshot and a restored state. getStaticCurve() reads
    // without taking this mutex.
    std::lock_guard<std::mutex> lock (masterEngine.staticCurve.writerMutex());
    masterEngine.staticCurve.write (values);
}

bool TamskVstAudioProcessor::loadAnalysisNetwork (const std::string& text)
{
    try
    {
        // The network is built completely before install() is called, so text that fails to build
        // leaves the previous network in place. A success also clears the earlier error.
        analysisEstimator.install (EqEstimator::buildNetwork (text));
        recordLoadError (analysisLoadError, {});
        return true;
    }
    catch (const std::exception& e)
    {
        recordLoadError (analysisLoadError, e.what());
    }
    catch (...)
    {
        recordLoadError (analysisLoadError, "the network did not build");
    }
    return false;
}

bool TamskVstAudioProcessor::loadDynamicNetwork (const std::string& text)
{
    try
    {
        // Same order as for the analysis network: build first, then install. The estimator must
        // exist, since the pointer is not tested here.
        masterEngine.estimator->install (EqEstimator::buildNetwork (text));
        recordLoadError (dynamicLoadError, {});
        return true;
    }
    catch (const std::exception& e)
    {
        recordLoadError (dynamicLoadError, e.what());
    }
    catch (...)
    {
        recordLoadError (dynamicLoadError, "the network did not build");
    }
    return false;
}

void TamskVstAudioProcessor::recordLoadError (juce::String& slot, const juce::String& message)
{
    // Both error strings are written and read under this mutex, because a load and the editor's
    // query may come from different threads.
    const std::lock_guard<std::mutex> lock (loadErrorMutex);
    slot = message;
}

juce::String TamskVstAudioProcessor::getNetworkLoadErrors() const
{
    const std::lock_guard<std::mutex> lock (loadErrorMutex);
    juce::StringArray lines;
    // The editor recognises the network by this prefix, and an empty string means no error to
    // report.
    if (dynamicLoadError.isNotEmpty())
        lines.add ("dynamic: " + dynamicLoadError);
    if (analysisLoadError.isNotEmpty())
        lines.add ("analysis: " + analysisLoadError);
    return lines.joinIntoString ("\n");
}

//==============================================================================================
void TamskVstAudioProcessor::writeStateAttributes (juce::XmlElement& root)
{
    float curve[SpectralEqEngine::numPoints];
    getStaticCurve (curve);
    // sizeof gives the byte count of the whole array because curve is a local array; with a
    // pointer it would not.
    root.setAttribute (gainsAttribute, juce::String (toHexString (curve, sizeof (curve))));
}

bool TamskVstAudioProcessor::applyGains (const juce::XmlElement& root)
{
    std::vector<float> values;

    if (! parseCurveHex (root.getStringAttribute (gainsAttribute), SpectralEqEngine::numPoints, minCurveValue, maxCurveValue, values))
        return false; // missing, malformed or out of range: the curve stays

    // Reached only when the whole text has been accepted, so a curve is replaced completely or not
    // at all.
    setStaticCurve (values.data());
    return true;
}

void TamskVstAudioProcessor::readStateAttributes (const juce::XmlElement& root)
{
    // The result is ignored on purpose of form: a state without a usable curve leaves the current
    // curve in place.
    applyGains (root);
}

void TamskVstAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A restored state wins over a learning run in progress (which would otherwise overwrite
    // or restore the curve later).
    learning.stop();

    ProductProcessor::setStateInformation (data, sizeInBytes);

    // The curve of a state saved under another root travels on its own.
    if (data != nullptr && sizeInBytes > 8)
        if (auto xml = getXmlFromBinary (data, sizeInBytes))
            if (! xml->hasTagName (treeType))
                applyGains (*xml);
}

//==============================================================================================
void TamskVstAudioProcessor::setBandSolo (bool low, bool mid, bool high)
{
    // The choice is kept here and passed to each engine. The followers need the same flags as the
    // master, as they produce the audible output in stereo.
    soloLow.exchange (low);
    soloMid.exchange (mid);
    soloHigh.exchange (high);

    for (auto* engine : { &masterEngine, &followerLeft, &followerRight })
    {
        engine->soloLow.exchange (low);
        engine->soloMid.exchange (mid);
        engine->soloHigh.exchange (high);
    }
}

float TamskVstAudioProcessor::getInputLevel() const
{
    // Taken from the master alone, so for stereo it describes the mono mix and not the louder
    // channel. Frozen meters read 0.
    return metersFrozen() ? 0.0f : masterEngine.inputSpectrumSum.load();
}

float TamskVstAudioProcessor::getOutputLevel() const
{
    return metersFrozen() ? 0.0f : masterEngine.outputSpectrumSum.load();
}
} // namespace casmirel
