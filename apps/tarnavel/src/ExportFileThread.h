#pragma once

#include "tarnavel/EmbeddedNetworks.h"
#include "tarnavel/SpeechChainEngine.h"
#include "tarnavel/SpeechChainRouter.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>

namespace tarnavel::standalone
{
// How one export ended.
struct ExportOutcome
{
    enum class Status { written, cancelled, failed };
    Status status = Status::failed;
    juce::String message;         // why it failed (empty otherwise)
    juce::int64 samplesWritten = 0;
};

// What an export processes with: the chain settings (taken from the parameters once, when the
// export starts; the chain's bypass is always off), the channel link, and the networks.
struct ExportSettings
{
    SpeechChainSettings chain;
    bool linkChannels = true;
    std::shared_ptr<const SpeechNetwork> denoiseNetwork, eqNetwork;
    // Where the automatic gain of each engine starts (the gains live playback reached).
    struct StartGains
    {
        float master = 0.0f, left = 0.0f, right = 0.0f;
    } startGainsDb;
};

// The WAV bit depth for a source depth: 8, 16, 24 and 32 are kept; any other depth (20-bit
// FLAC, 12-bit AIFF, ...) is written with 24 bits.
int wavBitsFor (int sourceBitsPerSample) noexcept;

// The offline render: the whole file, at its own rate, through three engines of its own (the
// same routing as playback and the plug-in), in blocks of 2048 samples; the first `latency`
// output samples are dropped and silence is fed after the end until exactly the source length
// is out, so output sample k is processed sample k + latency at every rate.
//
// The result goes to a temporary file beside the destination, which replaces the destination
// only when everything was written; a cancel or a failure leaves an existing destination as it
// was and removes the temporary file.
class ExportRenderer
{
public:
    static constexpr int blockSize = 2048;

    explicit ExportRenderer (const ExportSettings& settings);

    // `progress` gets 0..1 per block and returns false to cancel. `autoGain`, when given,
    // receives the automatic gain of the engine of the last channel after every block.
    ExportOutcome render (juce::AudioFormatReader& reader, const juce::File& destination, int bitsPerSample,
                          const juce::StringPairArray& metadata, const std::function<bool (double)>& progress,
                          std::atomic<float>* autoGain = nullptr);

    SpeechChainEngine masterEngine, leftEngine, rightEngine;

private:
    SpeechChainSettings settings;
    bool linked;
    ExportSettings::StartGains startGains;
    SpeechChainRouter router;
};

// The export behind the framework's progress window ("Write Audio File", with Cancel), on its
// own thread; the window does not block the message loop. `onFinished` runs on the message
// thread with the outcome once the thread has ended.
class ExportFileThread : public juce::ThreadWithProgressWindow
{
public:
    ExportFileThread (std::unique_ptr<juce::AudioFormatReader> reader, const juce::File& destination,
                      int sourceBitsPerSample, const juce::StringPairArray& metadata, const ExportSettings& settings,
                      std::atomic<float>* autoGain, std::function<void (const ExportOutcome&)> onFinished,
                      juce::Component* centreAround = nullptr);
    ~ExportFileThread() override;

    void run() override;
    void threadComplete (bool userPressedCancel) override;

    const ExportOutcome& getOutcome() const noexcept { return outcome; }

private:
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::File destination;
    int bitsPerSample;
    juce::StringPairArray metadata;
    ExportRenderer renderer;
    std::atomic<float>* autoGain;
    std::function<void (const ExportOutcome&)> onFinished;
    ExportOutcome outcome;
};
} // namespace tarnavel::standalone
