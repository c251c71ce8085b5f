#pragma once

// A headless VST3 host for tests, benchmarks and the command-line tool.
//
// It loads a .vst3 bundle the way a DAW does (scan the bundle, take its first
// PluginDescription, create the instance synchronously on the message thread),
// and then drives the instance only through juce::AudioPluginInstance: buses,
// parameters, preparation, block streaming, bypass, state and the editor.
//
// Everything here except the streaming calls must run on the message thread,
// that is the thread that owns the HostEnvironment.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quenvald::host
{

// Keeps JUCE's message manager alive for the hosting code. Create one on the
// thread that will be the message thread before loading anything.
class HostEnvironment
{
public:
    HostEnvironment();
    ~HostEnvironment();

    // Delivers pending messages on the message thread for about `milliseconds`.
    static void pumpMessages (int milliseconds);

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};

// What a host sees of one parameter.
struct ParameterInfo
{
    int index = 0;
    juce::String id;          // the VST3 parameter id, in decimal
    juce::String name;
    juce::String label;
    float defaultValue = 0;   // normalised
    juce::String defaultText; // text of the default value
    juce::String minText;     // text of normalised 0
    juce::String maxText;     // text of normalised 1
    int numSteps = 0;
    bool isDiscrete = false;
    bool isBoolean = false;
    bool isAutomatable = false;
    bool isHostBypass = false;
};

struct BusInfo
{
    bool isInput = true;
    int index = 0;
    juce::String name;
    juce::AudioChannelSet layout;
    bool enabled = false;
};

// The programs a plug-in publishes to a VST3 host through IUnitInfo: its program
// lists ("factory presets") and the list the root unit points at.
struct ProgramList
{
    int id = 0;
    juce::String name;
    int programCount = 0;                  // as the list's info says
    std::vector<juce::String> programNames; // one per program; empty where the query failed
};

struct ProgramLists
{
    bool hasUnitInfo = false;   // the plug-in answers IUnitInfo at all
    int rootUnitListId = -1;    // the root unit's program list, -1 for none
    std::vector<ProgramList> lists;
};

// Called around every block handed to the plug-in; used by tests to watch the
// audio thread while it is inside the plug-in.
struct ProcessObserver
{
    virtual ~ProcessObserver() = default;
    virtual void enterProcess() = 0;
    virtual void leaveProcess() = 0;
};

// Sizes of consecutive blocks: a fixed size, or a pattern repeated.
class BlockSizes
{
public:
    BlockSizes (int fixedSize) : sizes { fixedSize } {}                     // NOLINT: implicit on purpose
    BlockSizes (std::vector<int> pattern) : sizes (std::move (pattern)) {}   // NOLINT

    int sizeOf (size_t blockIndex) const { return sizes[blockIndex % sizes.size()]; }
    int largest() const;
    juce::String describe() const;

private:
    std::vector<int> sizes;
};

class HostedPlugin
{
public:
    // Loads the first plug-in of the bundle. Returns null and fills `error` on failure.
    static std::unique_ptr<HostedPlugin> load (const juce::File& bundle,
                                               double sampleRate = 48000.0,
                                               int blockSize = 512,
                                               juce::String* error = nullptr);

    ~HostedPlugin();

    juce::AudioPluginInstance& instance() noexcept { return *plugin; }
    const juce::PluginDescription& description() const noexcept { return desc; }

    // ---- buses
    std::vector<BusInfo> buses() const;
    bool supportsLayout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out) const;
    bool supportsLayout (const juce::AudioProcessor::BusesLayout& layout) const;
    // Applies a main-bus layout. Releases the plug-in first when it is prepared.
    bool setLayout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out);
    int numInputChannels() const;
    int numOutputChannels() const;

    // ---- parameters
    std::vector<ParameterInfo> parameters() const;
    juce::AudioProcessorParameter* parameter (int index) const;
    juce::AudioProcessorParameter* parameterById (const juce::String& vst3Id) const;
    juce::AudioProcessorParameter* hostBypass() const;
    // Sets a normalised value the way a host automates: begin gesture, set, end gesture.
    void setParameter (juce::AudioProcessorParameter& p, float normalisedValue);
    void setParameter (int index, float normalisedValue);
    // Sets a parameter from the text the plug-in itself parses; false when unknown.
    bool setParameterFromText (int index, const juce::String& text);
    float parameterValue (int index) const;
    juce::String parameterText (int index) const;
    void setBypassed (bool shouldBeBypassed);

    // What a VST3 host reads of the plug-in's programs, asked of its Steinberg
    // interfaces directly (JUCE's hosting layer shows programs only when the
    // plug-in also has a program-change parameter).
    ProgramLists programLists() const;

    // ---- preparation and audio
    // `offline` prepares a non-real-time render (the VST3 offline process mode), as a host's
    // bounce does: the blocks may then come faster than the clock.
    void prepare (double sampleRate, int maximumBlockSize, bool offline = false);
    void release();
    bool isPrepared() const noexcept { return prepared; }
    double sampleRate() const noexcept { return preparedRate; }
    int maximumBlockSize() const noexcept { return preparedBlockSize; }
    int latency() const;

    // Processes one block in place. `io` must have at least max(in, out) channels.
    void processBlock (juce::AudioBuffer<float>& io);

    // Streams `input` through the plug-in in blocks of the given sizes and returns
    // the output (same length, output channel count). `beforeBlock` runs on this
    // thread before each block with the block index and the first sample's position:
    // that is where per-block parameter changes go. Nothing here allocates between
    // blocks, so an observer sees only what the plug-in does.
    using BlockCallback = std::function<void (size_t blockIndex, int64_t position)>;
    juce::AudioBuffer<float> stream (const juce::AudioBuffer<float>& input,
                                     const BlockSizes& sizes,
                                     const BlockCallback& beforeBlock = {});

    // Feeds a unit impulse after `leadIn` samples of silence (prepared at `rate`
    // and the largest block) and reports where it came out: the delay of the
    // largest output sample, and its value. A plug-in that resamples smears the
    // impulse over a few samples, so the peak, not a threshold, marks the delay.
    struct ImpulseResult
    {
        int64_t delay = -1;   // -1 when nothing came out within maxDelay
        float peak = 0;       // largest |output| seen
    };
    ImpulseResult measureImpulse (double rate, const BlockSizes& sizes, int64_t maxDelay, int64_t leadIn = 257);
    int64_t measureImpulseDelay (double rate, const BlockSizes& sizes, int64_t maxDelay, int64_t leadIn = 257)
    {
        return measureImpulse (rate, sizes, maxDelay, leadIn).delay;
    }

    void setProcessObserver (ProcessObserver* o) noexcept { observer = o; }

    // ---- state
    juce::MemoryBlock saveState();
    void restoreState (const juce::MemoryBlock& hostState);
    // The VST3 component state inside a host state.
    static juce::MemoryBlock componentStateOf (const juce::MemoryBlock& hostState);
    // The processor's own blob inside a component state: JUCE's VST3 wrapper
    // appends a private trailer (the host-bypass flag) that it strips again on
    // restore; a component state without that trailer is the blob itself.
    static juce::MemoryBlock pluginBlobOf (const juce::MemoryBlock& componentState);
    // A host state that hands exactly `componentState` to the plug-in.
    static juce::MemoryBlock hostStateFor (const juce::MemoryBlock& componentState);
    // What the processor's getStateInformation wrote, and a restore that hands
    // exactly these bytes to its setStateInformation.
    juce::MemoryBlock savePluginBlob() { return pluginBlobOf (componentStateOf (saveState())); }
    void restorePluginBlob (const juce::MemoryBlock& blob) { restoreState (hostStateFor (blob)); }

    // ---- editor
    // Opens the editor in a window on the display, lets it paint for `settleMs`,
    // and writes what is on screen to `png`. Needs a display (Xvfb in CI).
    bool snapshotEditor (const juce::File& png, int settleMs = 500, juce::String* error = nullptr);

    // The editor as a user works it (needs a display: Xvfb in CI). openEditor shows it in a
    // window at the top left of the screen and keeps it open until closeEditor (or the
    // plug-in's destruction). The mouse actions take editor coordinates and go through the X
    // server (XTest) like a user's mouse, so the plug-in's own window receives them; messages
    // are pumped between the steps and for `settleMs` after the last one.
    bool openEditor (int settleMs = 500, juce::String* error = nullptr);
    void closeEditor();
    bool isEditorOpen() const noexcept { return openEditorWindow != nullptr; }
    bool clickEditor (juce::Point<int> at, int settleMs = 100);
    bool dragEditor (juce::Point<int> from, juce::Point<int> to, int steps = 12, int settleMs = 100);
    // What the X server shows of the open editor (an invalid image when none is open).
    juce::Image grabEditor();

private:
    HostedPlugin (std::unique_ptr<juce::AudioPluginInstance>, juce::PluginDescription);

    bool sendMouse (juce::Point<int> at, int button, bool press);

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::AudioProcessorEditor> openEditorWindow;
    juce::PluginDescription desc;
    juce::AudioBuffer<float> scratch;
    juce::MidiBuffer midi;
    ProcessObserver* observer = nullptr;
    bool prepared = false;
    double preparedRate = 0;
    int preparedBlockSize = 0;
};

// Plain helpers on buffers.
juce::AudioBuffer<float> makeImpulse (int channels, int64_t length, int64_t position, float value = 1.0f);
juce::AudioBuffer<float> makeNoise (int channels, int64_t length, float amplitude, juce::uint32 seed);
// Largest |out[n] - in[n - delay]| over channels, for n in [from, out length).
float maxDelayedDifference (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out,
                            int64_t delay, int64_t from = 0);
// First sample of channel `ch` whose magnitude exceeds `threshold`, or -1.
int64_t firstAbove (const juce::AudioBuffer<float>& b, int ch, float threshold);

} // namespace quenvald::host
