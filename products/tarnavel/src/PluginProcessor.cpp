#include "tarnavel/PluginProcessor.h"
#include "tarnavel/PluginEditor.h"

#include "tarnavel/EmbeddedNetworks.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarnavel
{
namespace
{
    constexpr int minimumBypassCapacity = 12484;
    // Half a step of "loudness_amount": smaller moves of the automatic gain are not written back.
    constexpr float autoGainWriteThresholdDb = 0.05f;
    // How long an offline block waits for the message thread before it renders on (the timer
    // then writes the gain, as in real time).
    constexpr int offlineWriteBackTimeoutMs = 1000;
} // namespace

TamskVstAudioProcessor::TamskVstAudioProcessor()
    : TamskVstAudioProcessor (Parameters::Layout {})
{
}

TamskVstAudioProcessor::TamskVstAudioProcessor (Parameters::Layout layout)
    : ProductProcessor (BusesProperties()
                            .withInput ("Input", juce::AudioChannelSet::mono(), true)
                            .withOutput ("Output", juce::AudioChannelSet::mono(), true)),
      params (layout),
      parameters (*this, nullptr, parameterTreeType, std::move (layout))
{
    for (auto* engine : { &rightEngine, &leftEngine, &masterEngine })
        engine->settings = &settings;

    // Each distinct network is built once and shared by the three engines. A build that fails
    // leaves that stage without a network (the chain still runs with its latency).
    installBuiltNetworks (buildEmbeddedNetworks());

    currentLatency.store (SpeechChainEngine::computeLatency (48000.0));
    setLatencySamples (currentLatency.load());
    startTimerHz (10);
}

TamskVstAudioProcessor::~TamskVstAudioProcessor()
{
    stopTimer();
    cancelPendingUpdate();

    if (auto* editor = getActiveEditor())
    {
        editorBeingDeleted (editor);
        delete editor;
    }
}

void TamskVstAudioProcessor::installNetworks (std::shared_ptr<const SpeechNetwork> denoise, std::shared_ptr<const SpeechNetwork> eq)
{
    for (auto* engine : { &rightEngine, &leftEngine, &masterEngine })
    {
        engine->denoiseModel.install (denoise);
        engine->eqModel.install (eq);
    }
}

void TamskVstAudioProcessor::installBuiltNetworks (const EmbeddedNetworks& networks)
{
    loadError = networks.error;
    installNetworks (networks.denoise != nullptr ? networks.denoise : masterEngine.denoiseModel.getNetwork(),
                     networks.eq != nullptr ? networks.eq : masterEngine.eqModel.getNetwork());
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
void TamskVstAudioProcessor::prepareToPlay (double rate, int maximumBlockSize)
{
    const double r = (rate > 0.0 && std::isfinite (rate)) ? rate : 48000.0;

    // The true delay of the chain at this rate, exact for every block size.
    const int latency = SpeechChainEngine::computeLatency (r);
    currentLatency.store (latency);

    if (latency != getLatencySamples())
        setLatencySamples (latency);

    // The bypass lines hold at least the latency of the prepared rate.
    const int capacity = std::max (minimumBypassCapacity, latency + 1);

    if (bypassDelayLeft.getCapacity() < capacity)
    {
        bypassDelayLeft.setCapacity (capacity);
        bypassDelayRight.setCapacity (capacity);
    }

    // A new stream (perhaps at another rate) starts its host bypass from silence; within a
    // stream the lines keep what the last bypass period left.
    bypassDelayLeft.clear();
    bypassDelayRight.clear();

    router.prepare (r);

    offlineWriteInterval = std::max (1, (int) std::lround (r * offlineWriteIntervalSeconds));
    renderedSinceWriteBack = 0;
    messageThreadUnresponsive.store (false);

    for (auto* engine : { &rightEngine, &leftEngine, &masterEngine })
    {
        engine->settings = &settings;
        engine->prepare (r, maximumBlockSize);
        engine->loudnessEstimate.store (settings.lufsTargetDb);
    }
}

void TamskVstAudioProcessor::releaseResources()
{
    for (auto* engine : { &rightEngine, &leftEngine, &masterEngine })
        engine->reset();
}

//==============================================================================================
bool TamskVstAudioProcessor::publishAutoGain()
{
    const bool final = finalWritePending.exchange (false);
    auto& p = params.loudnessAmount;

    // With auto level off only the last automatic gain is written, and only while nobody has
    // moved the parameter since the switch.
    if (! params.autolevelToggle.get()
        && (! final || std::abs (p.get() - expectedLoudnessAmount.load()) >= 0.5f * autoGainWriteThresholdDb))
        return false;

    const float g = publishedAutoGain.load();

    if (! std::isfinite (g) || std::abs (g - p.get()) < autoGainWriteThresholdDb)
        return false;

    p.beginChangeGesture();
    p.setValueNotifyingHost (p.convertTo0to1 (juce::jlimit (-20.0f, 40.0f, g)));
    p.endChangeGesture();
    expectedLoudnessAmount.store (p.get());
    return true;
}

void TamskVstAudioProcessor::timerCallback()
{
    messageThreadUnresponsive.store (false);
    publishAutoGain();
}

void TamskVstAudioProcessor::handleAsyncUpdate()
{
    publishAutoGain();
    writeBackDone.signal();
}

void TamskVstAudioProcessor::followAutoLevelSwitch (bool autoLevelOn) noexcept
{
    if (autoLevelOn == wasAutoLevelOn)
        return;

    wasAutoLevelOn = autoLevelOn;
    const float current = params.loudnessAmount.get();

    if (autoLevelOn)
    {
        // Auto level starts from the fixed gain, which is what the parameter holds.
        expectedLoudnessAmount.store (current);
        finalWritePending.store (false);
        return;
    }

    // Switched off: the fixed gain is to continue from the last automatic gain, unless the
    // parameter was set to something else since the write-back last touched it.
    if (std::abs (current - expectedLoudnessAmount.load()) < 0.5f * autoGainWriteThresholdDb)
        finalWritePending.store (true);
}

void TamskVstAudioProcessor::writeBackOffline (bool dueNow)
{
    const bool pending = finalWritePending.load();

    if (! dueNow && ! pending)
        return;

    renderedSinceWriteBack = 0;
    const float g = publishedAutoGain.load();

    if (! std::isfinite (g) || std::abs (g - params.loudnessAmount.get()) < autoGainWriteThresholdDb)
    {
        finalWritePending.store (false);
        return;
    }

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    // A host that renders on the message thread itself: write here.
    if (mm == nullptr || mm->isThisTheMessageThread())
    {
        publishAutoGain();
        return;
    }

    if (messageThreadUnresponsive.load())
        return;

    writeBackDone.reset();
    triggerAsyncUpdate();

    if (! writeBackDone.wait (offlineWriteBackTimeoutMs))
        messageThreadUnresponsive.store (true);
}

void TamskVstAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();

    if (numChannels == 0 || numSamples <= 0)
        return;

    const bool stereo = numChannels >= 2 && getMainBusNumInputChannels() != 1;
    channelMode.store (stereo ? 2 : 1);

    // Automatic gain: published for the message thread while auto level is on; otherwise the
    // fixed gain is where auto level starts from when it is switched on.
    const bool autoLevelOn = params.autolevelToggle.get();

    if (autoLevelOn)
        publishedAutoGain.store ((stereo ? rightEngine : masterEngine).autoGainDb.load());

    followAutoLevelSwitch (autoLevelOn);

    // Offline, the write-back follows the rendered audio: every 100 ms of it, and at once when
    // auto level has just been switched off (before the fixed gain is read below).
    if (isNonRealtime())
        writeBackOffline (autoLevelOn && renderedSinceWriteBack >= offlineWriteInterval);

    if (! autoLevelOn)
    {
        float fixed = params.loudnessAmount.get();
        fixed = std::isfinite (fixed) ? fixed : 0.0f;

        for (auto* engine : { &masterEngine, &rightEngine, &leftEngine })
            engine->autoGainDb.store (fixed);
    }

    params.fillEngineSettings (settings, stereo);
    const bool linked = params.linkChannels.get();

    float* left = buffer.getWritePointer (0);
    float* right = numChannels > 1 ? buffer.getWritePointer (1) : nullptr;
    router.process (masterEngine, leftEngine, rightEngine, left, right, numSamples, stereo, linked);

    if (autoLevelOn)
        renderedSinceWriteBack = std::min (renderedSinceWriteBack + numSamples, std::numeric_limits<int>::max() / 2);
}

void TamskVstAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int latency = currentLatency.load (std::memory_order_relaxed);
    quenvald::DryDelayLine* lines[] = { &bypassDelayLeft, &bypassDelayRight };

    for (int ch = 0; ch < std::min (buffer.getNumChannels(), 2); ++ch)
    {
        auto& line = *lines[ch];
        float* x = buffer.getWritePointer (ch);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            line.push (x[i]);
            x[i] = line.read (latency);
        }
    }
}
} // namespace tarnavel
