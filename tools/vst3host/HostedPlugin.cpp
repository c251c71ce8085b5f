/*
 * Loads a VST3 plug-in through JUCE and drives it as a DAW would: layouts, parameters, programs,
 * state, audio and the editor window on X11. A HostEnvironment comes first, since it sets up JUCE
 * and the message thread. Audio needs prepare before processBlock or stream; stream cuts a long
 * buffer into blocks, and measureImpulse builds on it to find the delay. prepare, release and
 * setLayout share the prepared flag, rate and block size. The mouse methods act on the window that
 * openEditor keeps, and grabs read its pixels back from the X server.
 */
#include "HostedPlugin.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <qv_ui/testing/HeadlessDisplay.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace juce
{
// The Linux message loop's single-step dispatcher; modal loops are compiled out,
// so the host pumps the queue itself.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace quenvald::host
{

//==============================================================================
HostEnvironment::HostEnvironment()
    : initialiser (std::make_unique<juce::ScopedJuceInitialiser_GUI>())
{
    // As a DAW does before it shows any plug-in's window: an X error (JUCE 7.0.5 sets a
    // window-type property even when no window manager created that atom, which plain Xvfb
    // answers with BadAtom; a request on a window just destroyed gets BadWindow) is reported
    // and the host carries on, where Xlib's default handler would end the process.
    quenvald::ui::support::carryOnAfterXErrors();
    // JUCE ties windows and message dispatch to one thread, so the thread that builds this object
    // is the one that must later call pumpMessages.
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
}

HostEnvironment::~HostEnvironment() = default;

// Runs the message queue for at least the given time. The do loop drains it once even for 0 ms,
// and the 5 ms sleep keeps the wait from spinning, so the call can overrun by a few milliseconds.
void HostEnvironment::pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    do
    {
        // Passing true makes the dispatcher return false on an empty queue instead of blocking,
        // which ends this inner loop.
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
        juce::Thread::sleep (5);
    } while (juce::Time::getMillisecondCounterHiRes() < end);
}

//==============================================================================
int BlockSizes::largest() const
{
    // The list must hold at least one size, because the iterator is dereferenced without a test.
    return *std::max_element (sizes.begin(), sizes.end());
}

// Joins the sizes in list order, so 64 and 512 become "64/512".
juce::String BlockSizes::describe() const
{
    juce::StringArray parts;
    for (auto s : sizes)
        parts.add (juce::String (s));
    return parts.joinIntoString ("/");
}

//==============================================================================
std::unique_ptr<HostedPlugin> HostedPlugin::load (const juce::File& bundle, double sampleRate, int blockSize,
                                                  juce::String* error)
{
    // Lets each failing step return null in one statement while filling the caller's message, if
    // one was asked for.
    auto fail = [error] (const juce::String& why) -> std::unique_ptr<HostedPlugin>
    {
        if (error != nullptr)
            *error = why;
        return nullptr;
    };

    // exists() accepts folders as well as files, which matters because a VST3 bundle on Linux is a
    // folder.
    if (! bundle.exists())
        return fail ("no such bundle: " + bundle.getFullPathName());

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());

    if (found.isEmpty())
        return fail ("the bundle declares no plug-in: " + bundle.getFullPathName());

    juce::String why;
    auto instance = format.createInstanceFromDescription (*found[0], sampleRate, blockSize, why);

    if (instance == nullptr)
        return fail ("cannot create the plug-in: " + why);

    // A bundle may declare several plug-ins; the first one found is the one loaded, and its
    // description is copied because the list is freed on return.
    return std::unique_ptr<HostedPlugin> (new HostedPlugin (std::move (instance), *found[0]));
}

HostedPlugin::HostedPlugin (std::unique_ptr<juce::AudioPluginInstance> p, juce::PluginDescription d)
    : plugin (std::move (p)), desc (std::move (d))
{
}

// Order matters here: editors refer to the processor, so they go first, then the audio resources,
// and the plug-in instance itself last.
HostedPlugin::~HostedPlugin()
{
    openEditorWindow.reset();

    if (plugin != nullptr)
    {
        // Catches an editor that is still registered with the plug-in after the window held by
        // this object has been closed.
        if (auto* editor = plugin->getActiveEditor())
            delete editor;
        release();
    }
}

//==============================================================================
std::vector<BusInfo> HostedPlugin::buses() const
{
    // Lists the inputs first and then the outputs. The index restarts at 0 for each direction, so
    // a bus is identified by direction and index together.
    std::vector<BusInfo> result;
    for (int dir = 0; dir < 2; ++dir)
    {
        const bool isInput = dir == 0;
        for (int i = 0; i < plugin->getBusCount (isInput); ++i)
        {
            auto* bus = plugin->getBus (isInput, i);
            result.push_back ({ isInput, i, bus->getName(), bus->getCurrentLayout(), bus->isEnabled() });
        }
    }
    return result;
}

bool HostedPlugin::supportsLayout (const juce::AudioProcessor::BusesLayout& layout) const
{
    return plugin->checkBusesLayoutSupported (layout);
}

// Changes only the first input and first output bus and leaves the others at their current layout,
// so the plug-in judges the whole arrangement. A plug-in with no input bus or no output bus gets
// false without being asked.
bool HostedPlugin::supportsLayout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out) const
{
    auto layout = plugin->getBusesLayout();
    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
        return false;
    layout.inputBuses.getReference (0) = in;
    layout.outputBuses.getReference (0) = out;
    return supportsLayout (layout);
}

// Bus layouts may only change while the plug-in is not processing, so this releases it, applies
// the layout and prepares it again at the earlier rate and block size if it was prepared before.
bool HostedPlugin::setLayout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    const bool wasPrepared = prepared;
    const auto rate = preparedRate;
    const auto block = preparedBlockSize;
    release();

    auto layout = plugin->getBusesLayout();
    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
        return false;
    layout.inputBuses.getReference (0) = in;
    layout.outputBuses.getReference (0) = out;
    const bool ok = plugin->setBusesLayout (layout);

    // Runs even when the plug-in refused the layout, so a caller that was streaming can carry on
    // with the old one.
    if (wasPrepared)
        prepare (rate, block);
    return ok;
}

int HostedPlugin::numInputChannels() const { return plugin->getTotalNumInputChannels(); }
int HostedPlugin::numOutputChannels() const { return plugin->getTotalNumOutputChannels(); }

//==============================================================================
std::vector<ParameterInfo> HostedPlugin::parameters() const
{
    std::vector<ParameterInfo> result;
    const auto& params = plugin->getParameters();
    // May be null when the plug-in has no bypass parameter; the comparison below is then false for
    // each real parameter.
    auto* bypass = plugin->getBypassParameter();

    for (int i = 0; i < params.size(); ++i)
    {
        auto* p = params[i];
        ParameterInfo info;
        info.index = i;
        // Parameters without a hosted ID keep an empty id string.
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            info.id = withId->getParameterID();
        info.name = p->getName (1024);
        info.label = p->getLabel();
        info.defaultValue = p->getDefaultValue();
        // The default, minimum and maximum texts are asked for by normalised value, so reading
        // them does not move the parameter. 1024 is the longest text accepted.
        info.defaultText = p->getText (info.defaultValue, 1024);
        info.minText = p->getText (0.0f, 1024);
        info.maxText = p->getText (1.0f, 1024);
        info.numSteps = p->getNumSteps();
        info.isDiscrete = p->isDiscrete();
        // Two steps alone are not enough: the parameter must also call itself discrete to count as
        // a switch.
        info.isBoolean = p->isDiscrete() && p->getNumSteps() == 2;
        info.isAutomatable = p->isAutomatable();
        info.isHostBypass = (p == bypass);
        result.push_back (info);
    }
    return result;
}

// JUCE's array returns null for an index out of range, and the index-based methods below rely on
// that instead of checking bounds themselves.
juce::AudioProcessorParameter* HostedPlugin::parameter (int index) const
{
    return plugin->getParameters()[index];
}

// Searches linearly by the ID string, skipping parameters that carry none. Null means no match.
juce::AudioProcessorParameter* HostedPlugin::parameterById (const juce::String& vst3Id) const
{
    for (auto* p : plugin->getParameters())
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (withId->getParameterID() == vst3Id)
                return p;
    return nullptr;
}

juce::AudioProcessorParameter* HostedPlugin::hostBypass() const
{
    return plugin->getBypassParameter();
}

// Wraps the change in a gesture, as a user's move of a control would be, and clamps the value, so
// 1.3 is sent as 1.0.
void HostedPlugin::setParameter (juce::AudioProcessorParameter& p, float normalisedValue)
{
    p.beginChangeGesture();
    p.setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, normalisedValue));
    p.endChangeGesture();
}

void HostedPlugin::setParameter (int index, float normalisedValue)
{
    if (auto* p = parameter (index))
        setParameter (*p, normalisedValue);
}

// The plug-in itself turns the text into a normalised value. True means that the parameter exists,
// not that the text was understood.
bool HostedPlugin::setParameterFromText (int index, const juce::String& text)
{
    auto* p = parameter (index);
    if (p == nullptr)
        return false;
    setParameter (*p, p->getValueForText (text));
    return true;
}

// An index out of range gives 0, which looks the same as a parameter at its minimum; use
// parameter() to tell them apart.
float HostedPlugin::parameterValue (int index) const
{
    auto* p = parameter (index);
    return p != nullptr ? p->getValue() : 0.0f;
}

juce::String HostedPlugin::parameterText (int index) const
{
    auto* p = parameter (index);
    return p != nullptr ? p->getText (p->getValue(), 1024) : juce::String();
}

// Does nothing when the plug-in has no bypass parameter, so check hostBypass() first where the
// difference matters.
void HostedPlugin::setBypassed (bool shouldBeBypassed)
{
    if (auto* p = hostBypass())
        setParameter (*p, shouldBeBypassed ? 1.0f : 0.0f);
}

//==============================================================================
namespace
{
juce::String fromString128 (const Steinberg::Vst::String128 text)
{
    // The cast below is only valid while both character types have the same size, so a mismatch
    // stops the build. The text is read up to its terminating zero.
    static_assert (sizeof (Steinberg::Vst::TChar) == sizeof (juce::CharPointer_UTF16::CharType));
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
}

// The plug-in's component, through which a VST3 host queries its other interfaces;
// null for a plug-in of another format.
Steinberg::Vst::IComponent* componentOf (const juce::AudioPluginInstance& plugin)
{
    // JUCE reveals format-specific handles only through a visitor. The pointer stays null unless
    // the VST3 callback runs, and it is borrowed: callers do not release it.
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    plugin.getExtensions (visitor);
    return visitor.component;
}
} // namespace

// Reads the program lists straight from the VST3 unit interface. A plug-in of another format, or
// one without that interface, gives a result with hasUnitInfo left at its default.
ProgramLists HostedPlugin::programLists() const
{
    using namespace Steinberg;
    ProgramLists result;
    auto* component = componentOf (*plugin);
    if (component == nullptr)
        return result;

    Vst::IUnitInfo* units = nullptr;
    // A successful query adds a reference to the interface, which the release() at the end gives
    // back. A new early return after this point must release it too.
    if (component->queryInterface (Vst::IUnitInfo_iid, (void**) &units) != kResultOk || units == nullptr)
        return result;
    result.hasUnitInfo = true;

    for (int32 i = 0; i < units->getUnitCount(); ++i)
    {
        Vst::UnitInfo unit {};
        // Only the root unit's list is recorded, with -1 standing for a root unit that has none.
        if (units->getUnitInfo (i, unit) == kResultOk && unit.id == Vst::kRootUnitId)
            result.rootUnitListId = unit.programListId == Vst::kNoProgramListId ? -1 : (int) unit.programListId;
    }

    for (int32 i = 0; i < units->getProgramListCount(); ++i)
    {
        Vst::ProgramListInfo info {};
        if (units->getProgramListInfo (i, info) != kResultOk)
            continue;
        ProgramList list;
        list.id = (int) info.id;
        list.name = fromString128 (info.name);
        list.programCount = (int) info.programCount;
        for (int32 k = 0; k < info.programCount; ++k)
        {
            Vst::String128 name {};
            // A name that cannot be read is stored as an empty string, so positions in
            // programNames still match the program indices.
            list.programNames.push_back (units->getProgramName (info.id, k, name) == kResultOk ? fromString128 (name)
                                                                                                  : juce::String());
        }
        result.lists.push_back (std::move (list));
    }

    units->release();
    return result;
}

//==============================================================================
void HostedPlugin::prepare (double sampleRate, int maximumBlockSize, bool offline)
{
    // Makes repeated calls valid: a plug-in that is already prepared is released before it gets a
    // new rate or block size.
    release();
    const int channels = std::max ({ 1, numInputChannels(), numOutputChannels() });
    // Sized for the larger of the two directions because processing happens in place, with at
    // least one channel and one sample.
    scratch.setSize (channels, std::max (1, maximumBlockSize), false, true, false);
    midi.ensureSize (256);
    // The offline flag, rate and block size are set before prepareToPlay so that the plug-in can
    // see them while it sets itself up.
    plugin->setNonRealtime (offline);
    plugin->setRateAndBufferSizeDetails (sampleRate, maximumBlockSize);
    plugin->prepareToPlay (sampleRate, maximumBlockSize);
    prepared = true;
    preparedRate = sampleRate;
    preparedBlockSize = maximumBlockSize;
}

// Does nothing unless prepared, so it can be called repeatedly. The rate and block size stay
// stored.
void HostedPlugin::release()
{
    if (prepared)
    {
        plugin->releaseResources();
        prepared = false;
    }
}

int HostedPlugin::latency() const
{
    // Ask the plug-in's audio processor directly, as a DAW does after activating
    // it: JUCE's hosting wrapper reads the latency before activation and learns of
    // a change only through an asynchronous restart request.
    if (prepared)
        if (auto* component = componentOf (*plugin))
        {
            Steinberg::Vst::IAudioProcessor* processor = nullptr;
            if (component->queryInterface (Steinberg::Vst::IAudioProcessor_iid, (void**) &processor) == Steinberg::kResultOk
                && processor != nullptr)
            {
                const auto samples = (int) processor->getLatencySamples();
                // Gives back the reference taken by queryInterface; the sample count was copied
                // first because the pointer must not be used afterwards.
                processor->release();
                return samples;
            }
        }
    // Used while not prepared, or when the plug-in offers no VST3 audio processor.
    return plugin->getLatencySamples();
}

void HostedPlugin::processBlock (juce::AudioBuffer<float>& io)
{
    jassert (prepared);
    // The plug-in may have left its own output events in the buffer during the previous block, and
    // these must not come back as input.
    midi.clear();
    // The observer is told just before and just after the plug-in's call, so what it sees covers
    // that call alone and not the clearing above.
    if (observer != nullptr)
        observer->enterProcess();
    plugin->processBlock (io, midi);
    if (observer != nullptr)
        observer->leaveProcess();
}

// Feeds the input through in blocks and returns output of the same length, with the plug-in's
// latency still in it. With a size of 512 throughout, 1000 samples go through as 512 and 488.
// Sizes must be above zero, or position would not advance.
juce::AudioBuffer<float> HostedPlugin::stream (const juce::AudioBuffer<float>& input, const BlockSizes& sizes,
                                               const BlockCallback& beforeBlock)
{
    jassert (prepared);
    const int inChannels = numInputChannels();
    const int outChannels = numOutputChannels();
    const int channels = std::max ({ 1, inChannels, outChannels });
    const int64_t length = input.getNumSamples();

    juce::AudioBuffer<float> output (std::max (1, outChannels), (int) length);
    output.clear();

    // Grows the buffer only if prepare left it too small, for instance when the sizes passed here
    // exceed the prepared block size.
    if (scratch.getNumChannels() < channels || scratch.getNumSamples() < sizes.largest())
        scratch.setSize (channels, sizes.largest(), false, true, false);

    float* channelPointers[64] {};
    int64_t position = 0;

    for (size_t blockIndex = 0; position < length; ++blockIndex)
    {
        const int n = (int) std::min<int64_t> (sizes.sizeOf (blockIndex), length - position);

        // Called before the input is copied, so parameter changes made here take effect from the
        // block that starts at position.
        if (beforeBlock)
            beforeBlock (blockIndex, position);

        for (int ch = 0; ch < channels; ++ch)
        {
            channelPointers[ch] = scratch.getWritePointer (ch);
            // Channels the input does not supply get silence. They must be refilled for each
            // block, because processing in place leaves the previous output there.
            if (ch < inChannels && ch < input.getNumChannels())
                std::copy_n (input.getReadPointer (ch, (int) position), n, channelPointers[ch]);
            else
                std::fill_n (channelPointers[ch], n, 0.0f);
        }

        // Wraps the scratch channels without copying, so the plug-in writes its output over the
        // input and the copy below reads it from the same pointers.
        juce::AudioBuffer<float> block (channelPointers, channels, n);
        processBlock (block);

        for (int ch = 0; ch < outChannels; ++ch)
            std::copy_n (channelPointers[ch], n, output.getWritePointer (ch, (int) position));

        position += n;
    }

    return output;
}

// Sends one impulse through and takes the loudest output sample as its arrival. With leadIn = 100
// and maxDelay = 50 the input has 151 samples, so a peak at the last index, 150, gives a delay of
// 50. Longer delays fall outside the buffer.
HostedPlugin::ImpulseResult HostedPlugin::measureImpulse (double rate, const BlockSizes& sizes, int64_t maxDelay,
                                                         int64_t leadIn)
{
    prepare (rate, sizes.largest());
    const int channels = std::max (1, numInputChannels());
    const auto input = makeImpulse (channels, leadIn + maxDelay + 1, leadIn);
    const auto output = stream (input, sizes);

    ImpulseResult result;
    int64_t peakAt = -1;
    for (int ch = 0; ch < output.getNumChannels(); ++ch)
    {
        const float* d = output.getReadPointer (ch);
        // The strict comparison keeps the earliest sample when several share the peak, and lower
        // channels win over higher ones.
        for (int i = 0; i < output.getNumSamples(); ++i)
            if (std::abs (d[i]) > result.peak)
            {
                result.peak = std::abs (d[i]);
                peakAt = i;
            }
    }
    // Below this nothing meaningful came out (silence, or numerical noise).
    if (peakAt >= 0 && result.peak > 1.0e-3f)
        result.delay = peakAt - leadIn;
    return result;
}

//==============================================================================
juce::MemoryBlock HostedPlugin::saveState()
{
    juce::MemoryBlock block;
    plugin->getStateInformation (block);
    return block;
}

void HostedPlugin::restoreState (const juce::MemoryBlock& hostState)
{
    plugin->setStateInformation (hostState.getData(), (int) hostState.getSize());
}

// Takes the plug-in's own component data out of the XML that JUCE's host wraps around it. The
// result is empty if the data is not such XML or has no IComponent element.
juce::MemoryBlock HostedPlugin::componentStateOf (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock result;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* component = xml->getChildByName ("IComponent"))
            result.fromBase64Encoding (component->getAllSubText());
    return result;
}

// Cuts off the trailer JUCE adds to a plug-in's data; data without a valid trailer comes back
// unchanged. With 100 bytes of plug-in data and 20 private bytes the total is 151: the size field
// reads 20, the trailer is 20 + 16 + 15 = 51, and 100 bytes remain.
juce::MemoryBlock HostedPlugin::pluginBlobOf (const juce::MemoryBlock& componentState)
{
    // Layout of the trailer: int64 0, private data, int64 size of the private data, "JUCEPrivateData".
    static constexpr char magic[] = "JUCEPrivateData";
    constexpr size_t magicSize = sizeof (magic) - 1;
    const auto size = componentState.getSize();
    const auto* bytes = static_cast<const char*> (componentState.getData());

    // The 16 covers the two int64 fields, so the reads below stay inside the block.
    if (size < magicSize + 16 || std::memcmp (bytes + size - magicSize, magic, magicSize) != 0)
        return componentState;

    const auto privateSize = (juce::uint64) juce::ByteOrder::littleEndianInt64 (bytes + size - magicSize - 8);
    const auto trailer = privateSize + 16 + magicSize;
    // privateSize is tested on its own because a huge value could wrap the sum in trailer around
    // to a small number.
    if (privateSize > size || trailer > size)
        return componentState;
    return juce::MemoryBlock (bytes, (size_t) (size - trailer));
}

// The reverse of componentStateOf: wraps bare component data in the XML form that restoreState
// passes on to JUCE. It holds no controller state.
juce::MemoryBlock HostedPlugin::hostStateFor (const juce::MemoryBlock& componentState)
{
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (componentState.toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (state, result);
    return result;
}

//==============================================================================
namespace
{
// Reads what the X server shows in `window` (children included: without a
// compositor the server keeps one frame buffer, so an embedded native editor
// is captured along with its host window).
juce::Image grabX11Window (unsigned long window, int width, int height)
{
    // Uses a connection of its own, separate from JUCE's, so it has to be closed on each path
    // after this one.
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return {};

    XSync (display, False);
    // Gives null when the server refuses, for instance if the window is gone or not fully on the
    // screen. The caller then receives an invalid image.
    XImage* ximage = XGetImage (display, (Window) window, 0, 0, (unsigned int) width, (unsigned int) height,
                                AllPlanes, ZPixmap);
    juce::Image image;

    if (ximage != nullptr)
    {
        image = juce::Image (juce::Image::RGB, width, height, true);
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const auto v = XGetPixel (ximage, x, y);
                // The shifts expect red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: a
                // pixel of 0x336699 becomes red 0x33, green 0x66 and blue 0x99.
                pixels.setPixelColour (x, y, juce::Colour ((juce::uint8) ((v & ximage->red_mask) >> 16),
                                                           (juce::uint8) ((v & ximage->green_mask) >> 8),
                                                           (juce::uint8) (v & ximage->blue_mask)));
            }
        XDestroyImage (ximage);
    }

    XCloseDisplay (display);
    return image;
}
} // namespace

bool HostedPlugin::snapshotEditor (const juce::File& png, int settleMs, juce::String* error)
{
    auto fail = [error] (const juce::String& why)
    {
        if (error != nullptr)
            *error = why;
        return false;
    };

    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return fail ("no display (run under Xvfb)");

    if (! plugin->hasEditor())
        return fail ("the plug-in has no editor");

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    if (editor == nullptr)
        return fail ("the plug-in did not create an editor");

    // The screen corner gives the window the best chance of lying fully on the screen, which the X
    // server requires for a grab.
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);
    HostEnvironment::pumpMessages (settleMs);

    const int w = editor->getWidth(), h = editor->getHeight();
    if (w <= 0 || h <= 0)
        return fail ("the editor has no size");

    // A loaded machine may not have painted the window yet: grab again until it shows more
    // than one colour, for a few seconds at most.
    auto isBlank = [] (const juce::Image& im)
    {
        if (! im.isValid())
            return true;
        // Compares every third pixel in both directions with the top left one, which is cheap but
        // can miss details one or two pixels wide.
        const auto first = im.getPixelAt (0, 0);
        for (int y = 0; y < im.getHeight(); y += 3)
            for (int x = 0; x < im.getWidth(); x += 3)
                if (im.getPixelAt (x, y) != first)
                    return false;
        return true;
    };

    juce::Image image;
    // 40 tries with 100 ms between them make about 4 seconds. An editor that really is one colour
    // uses them all and its last grab is still written.
    for (int attempt = 0; attempt < 40; ++attempt)
    {
        if (auto* peer = editor->getPeer())
            image = grabX11Window ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle(), w, h);
        if (! isBlank (image))
            break;
        HostEnvironment::pumpMessages (100);
    }
    // Falls back to letting JUCE paint the component when no grab succeeded, for instance without
    // a native window.
    if (! image.isValid())
        image = editor->createComponentSnapshot (editor->getLocalBounds());

    editor.reset();
    // Lets the messages caused by closing the window run before the method goes on.
    HostEnvironment::pumpMessages (50);

    // FileOutputStream appends to an existing file, so an old picture has to go first.
    png.deleteFile();
    juce::FileOutputStream out (png);
    juce::PNGImageFormat format;
    if (! out.openedOk() || ! format.writeImageToStream (image, out))
        return fail ("cannot write " + png.getFullPathName());
    return true;
}

bool HostedPlugin::openEditor (int settleMs, juce::String* error)
{
    auto fail = [error] (const juce::String& why)
    {
        if (error != nullptr)
            *error = why;
        return false;
    };

    // One window is kept at a time; a second call succeeds at once, without waiting settleMs
    // again.
    if (openEditorWindow != nullptr)
        return true;

    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return fail ("no display (run under Xvfb)");

    if (! plugin->hasEditor())
        return fail ("the plug-in has no editor");

    openEditorWindow.reset (plugin->createEditorIfNeeded());
    if (openEditorWindow == nullptr)
        return fail ("the plug-in did not create an editor");

    openEditorWindow->setTopLeftPosition (0, 0);
    openEditorWindow->addToDesktop (0);
    openEditorWindow->setVisible (true);
    HostEnvironment::pumpMessages (settleMs);
    return true;
}

void HostedPlugin::closeEditor()
{
    if (openEditorWindow == nullptr)
        return;

    openEditorWindow.reset();
    HostEnvironment::pumpMessages (50);
}

// Takes a single grab without retrying, so a caller that just changed something must pump messages
// first. An invalid image means that no window is open or the grab failed.
juce::Image HostedPlugin::grabEditor()
{
    if (openEditorWindow == nullptr)
        return {};

    auto* peer = openEditorWindow->getPeer();
    if (peer == nullptr)
        return {};

    return grabX11Window ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle(), openEditorWindow->getWidth(),
                          openEditorWindow->getHeight());
}

// Sends real pointer input through the X server, so it takes the same path as a user's mouse.
// Button 0 only moves the pointer, and press is then ignored. False means no open editor, no
// display or no XTest extension.
bool HostedPlugin::sendMouse (juce::Point<int> at, int button, bool press)
{
    if (openEditorWindow == nullptr)
        return false;

    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;

    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    const bool ok = XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor) != 0;

    if (ok)
    {
        // XTest works in screen coordinates, while callers pass positions relative to the editor.
        const auto screen = openEditorWindow->localPointToGlobal (at);
        // The pointer moves first so that the button event lands at this position.
        XTestFakeMotionEvent (display, -1, screen.x, screen.y, CurrentTime);
        if (button > 0)
            XTestFakeButtonEvent (display, (unsigned int) button, press ? True : False, CurrentTime);
        // Waits until the server has handled the requests, since closing the connection follows
        // directly.
        XSync (display, False);
    }

    XCloseDisplay (display);
    // Gives the editor time to react to this event before the next one is sent.
    HostEnvironment::pumpMessages (15);
    return ok;
}

bool HostedPlugin::clickEditor (juce::Point<int> at, int settleMs)
{
    const bool ok = sendMouse (at, 0, false) && sendMouse (at, 1, true) && sendMouse (at, 1, false);
    HostEnvironment::pumpMessages (settleMs);
    return ok;
}

// Presses at the start, moves in equal steps and releases at the end. From (0, 0) to (100, 0) in 4
// steps the pointer visits x = 25, 50, 75 and 100. A step count below 1 is treated as 1.
bool HostedPlugin::dragEditor (juce::Point<int> from, juce::Point<int> to, int steps, int settleMs)
{
    bool ok = sendMouse (from, 0, false) && sendMouse (from, 1, true);

    for (int i = 1; ok && i <= std::max (1, steps); ++i)
    {
        const float t = (float) i / (float) std::max (1, steps);
        ok = sendMouse (from + ((to - from).toFloat() * t).toInt(), 0, false);
    }

    // The release is sent even after a failed step, so the button is not left held down; that is
    // why sendMouse stands before ok in the condition.
    ok = sendMouse (to, 1, false) && ok;
    HostEnvironment::pumpMessages (settleMs);
    return ok;
}

//==============================================================================
juce::AudioBuffer<float> makeImpulse (int channels, int64_t length, int64_t position, float value)
{
    juce::AudioBuffer<float> b (channels, (int) length);
    b.clear();
    for (int ch = 0; ch < channels; ++ch)
        b.setSample (ch, (int) position, value);
    return b;
}

juce::AudioBuffer<float> makeNoise (int channels, int64_t length, float amplitude, juce::uint32 seed)
{
    juce::Random random ((juce::int64) seed);
    juce::AudioBuffer<float> b (channels, (int) length);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < (int) length; ++i)
            b.setSample (ch, i, amplitude * (2.0f * random.nextFloat() - 1.0f));
    return b;
}

// Returns the largest error between the output and the input shifted by delay. With a delay of 3,
// output sample 10 is compared with input sample 7, and output samples 0 to 2 are expected to be
// silent. Channels present in only one buffer are ignored, and from skips the start.
float maxDelayedDifference (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out,
                            int64_t delay, int64_t from)
{
    float worst = 0;
    const int channels = std::min (in.getNumChannels(), out.getNumChannels());
    for (int ch = 0; ch < channels; ++ch)
        for (int64_t n = std::max<int64_t> (from, 0); n < out.getNumSamples(); ++n)
        {
            const int64_t src = n - delay;
            const float expected = (src >= 0 && src < in.getNumSamples()) ? in.getSample (ch, (int) src) : 0.0f;
            const float d = std::abs (out.getSample (ch, (int) n) - expected);
            if (! (d <= worst)) // NaN counts as the worst possible error
                worst = std::isnan (d) ? std::numeric_limits<float>::infinity() : d;
        }
    return worst;
}

// The comparison is strict, so a sample equal to the threshold does not count. Returns -1 when
// nothing exceeds it.
int64_t firstAbove (const juce::AudioBuffer<float>& b, int ch, float threshold)
{
    const float* d = b.getReadPointer (ch);
    for (int i = 0; i < b.getNumSamples(); ++i)
        if (std::abs (d[i]) > threshold)
            return i;
    return -1;
}

} // namespace quenvald::host
