// The host conformance suite (see HostConformance.h): what a DAW sees of a bundle
// (identity, parameters, buses, programs), what it hears (latency, bypass, a transparent
// setting), what it stores (state round trips, malformed blobs), whether the audio thread
// allocates inside the plug-in, and the editor opening while audio runs.

#include "HostConformance.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

namespace quenvald::test
{

using host::BlockSizes;
using host::HostedPlugin;
using Set = juce::AudioChannelSet;

ProductDescriptor namedDescriptor (const juce::String& name, const juce::String& category)
{
    ProductDescriptor d;
    d.name = name;
    d.category = category;
    d.bundle = bundleUnderTest();
    d.programs = { name };
    d.stateRoot = name;
    return d;
}

std::vector<LayoutCase> monoAndStereoLayouts (bool withFivePointOne)
{
    std::vector<LayoutCase> cases = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::createLCR(), Set::createLCR(), false },
    };
    if (withFivePointOne)
        cases.push_back ({ Set::create5point1(), Set::create5point1(), false });
    return cases;
}

LatencyExpectation convertedRateLatency (double rate, int base48k, double extraTolerance)
{
    LatencyExpectation e;
    if (rate == 44100.0 || rate == 48000.0)
    {
        e.nominal = base48k;
        e.peakTolerance = 1.0e-5f;
        return e;
    }
    e.nominal = (int) ((float) base48k * (float) rate / 48000.0f + 3.0f);
    e.tolerance = (int) (0.02 * e.nominal + extraTolerance + 64);
    e.resampled = true;
    e.minPeak = 0.5f * (float) std::min (1.0, 48000.0 / rate);
    return e;
}

std::unique_ptr<HostedPlugin> HostConformance::load (size_t mode) const
{
    auto plugin = loadBundle (product().bundle);
    if (plugin != nullptr && mode < product().modes.size() && product().modes[mode].enter)
        product().modes[mode].enter (*plugin);
    return plugin;
}

namespace
{
const double allRates[] = { 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000 };

juce::String vst3IdOf (const char* id)
{
    return juce::String ((juce::uint32) juce::String (id).hashCode() & 0x7fffffffu);
}

juce::String textOf (const ParameterSpec& p, double plainValue) { return juce::String (plainValue, p.decimals); }
float normalised (const ParameterSpec& p, float plainValue) { return (plainValue - p.min) / (p.max - p.min); }
bool isContinuous (const ParameterSpec& p) { return ! p.isSwitch && p.max > p.min; }

juce::String describe (const Set& in, const Set& out)
{
    return in.getDescription() + " -> " + out.getDescription();
}

// The accepted layouts with as many outputs as inputs: where a delayed copy of the input is
// the expected output.
std::vector<Set> symmetricLayouts (const ProductDescriptor& d)
{
    std::vector<Set> result;
    for (const auto& c : d.layouts)
        if (c.accepted && c.in == c.out)
            result.push_back (c.in);
    if (result.empty())
        result.push_back (d.defaultLayout);
    return result;
}

bool accepts (const ProductDescriptor& d, const Set& layout)
{
    for (const auto& c : d.layouts)
        if (c.accepted && c.in == layout && c.out == layout)
            return true;
    return false;
}

// Every parameter away from its default: switches flipped, continuous ones spread over
// their range, so no two share a value.
void moveEveryParameter (HostedPlugin& plugin, const ProductDescriptor& d)
{
    for (size_t i = 0; i < d.parameters.size(); ++i)
    {
        const auto& p = d.parameters[i];
        float v = 0.1f + std::fmod (0.037f * (float) i, 0.8f);
        if (p.isSwitch)
            v = p.def >= 0.5f ? 0.0f : 1.0f;
        else if (std::abs (v - normalised (p, p.def)) < 0.01f)
            v += 0.05f;
        plugin.setParameter ((int) i, v);
    }
}

void putLE32 (juce::uint32 v, void* dest)
{
    auto* d = static_cast<juce::uint8*> (dest);
    for (int i = 0; i < 4; ++i)
        d[i] = (juce::uint8) (v >> (8 * i));
}

// A blob with one PARAM's value attribute replaced (and optionally another root tag).
juce::MemoryBlock withParameterValue (const juce::MemoryBlock& blob, const juce::String& id, const juce::String& value,
                                      const juce::String& rootTag = {})
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    if (xml == nullptr)
        return {};
    if (rootTag.isNotEmpty())
        xml->setTagName (rootTag);
    if (auto* child = xml->getChildByAttribute ("id", id))
        child->setAttribute ("value", value);
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary (*xml, out);
    return out;
}

const ParameterSpec* firstContinuous (const ProductDescriptor& d)
{
    for (const auto& p : d.parameters)
        if (isContinuous (p))
            return &p;
    return nullptr;
}
} // namespace

//==============================================================================
TEST_P (HostConformance, IdentityParametersAndHostBypass)
{
    const auto& d = product();
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    auto& p = plugin->instance();
    EXPECT_EQ (plugin->description().name, d.name);
    EXPECT_EQ (plugin->description().manufacturerName, d.vendor);
    EXPECT_TRUE (plugin->description().category.contains (d.category)) << plugin->description().category;
    // JUCE's hosting layer lists programs only through a program-change parameter, which
    // its VST3 wrapper publishes for two programs or more (the programs themselves are
    // checked through IUnitInfo below).
    EXPECT_LE (p.getNumPrograms(), std::max<int> (1, (int) d.programs.size()));
    EXPECT_EQ (p.getTailLengthSeconds(), d.tailSeconds);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_TRUE (p.hasEditor());

    const auto buses = plugin->buses();
    ASSERT_EQ (buses.size(), 2u);
    EXPECT_EQ (buses[0].name, d.inputBus);
    EXPECT_EQ (buses[0].layout, d.defaultLayout);
    EXPECT_EQ (buses[1].name, d.outputBus);
    EXPECT_EQ (buses[1].layout, d.defaultLayout);

    const auto params = plugin->parameters();
    const size_t count = d.parameters.size();
    ASSERT_EQ (params.size(), count + (d.wrapperAddsHostBypass ? 1 : 0))
        << "the product's parameters" << (d.wrapperAddsHostBypass ? " plus the host bypass" : "");

    for (size_t i = 0; i < count; ++i)
    {
        const auto& row = d.parameters[i];
        const auto& got = params[i];
        SCOPED_TRACE (row.id);
        EXPECT_EQ (got.id, vst3IdOf (row.id));
        EXPECT_EQ (got.name, row.name);
        EXPECT_EQ (got.isAutomatable, row.isAutomatable);
        EXPECT_EQ (got.isHostBypass, ! d.wrapperAddsHostBypass && (int) i == d.hostBypassIndex);
        if (row.isSwitch)
        {
            EXPECT_TRUE (got.isBoolean);
            EXPECT_EQ (got.defaultValue, row.def);
        }
        else
        {
            EXPECT_FALSE (got.isDiscrete);
            EXPECT_EQ (got.minText, textOf (row, row.min));
            EXPECT_EQ (got.maxText, textOf (row, row.max));
            EXPECT_EQ (got.defaultText, textOf (row, row.def));
            EXPECT_NEAR (got.defaultValue, normalised (row, row.def), 1e-6f);
        }
    }

    if (d.wrapperAddsHostBypass)
    {
        const auto& bypass = params[count];
        EXPECT_TRUE (bypass.isHostBypass);
        EXPECT_EQ (bypass.id, juce::String (0x62797073)); // 'byps', the VST3 wrapper's own
        EXPECT_EQ (bypass.name, "Bypass");
        EXPECT_EQ (bypass.defaultValue, 0.0f);
        EXPECT_EQ (plugin->hostBypass(), plugin->parameter ((int) count));
    }
    else
    {
        EXPECT_EQ (plugin->hostBypass(), plugin->parameter (d.hostBypassIndex));
    }
}

TEST_P (HostConformance, ValuesSnapToTheirStepAndClampToTheirRange)
{
    const auto& d = product();
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    std::vector<std::pair<int, std::pair<juce::String, juce::String>>> cases;
    for (size_t i = 0; i < d.parameters.size(); ++i)
    {
        const auto& p = d.parameters[i];
        if (! isContinuous (p) || p.step <= 0)
            continue;
        const double range = p.max - p.min;
        const double snapped = p.min + p.step * std::round (0.63 * range / p.step);
        cases.push_back ({ (int) i, { juce::String (snapped + 0.3 * p.step, p.decimals + 2), textOf (p, snapped) } });
        cases.push_back ({ (int) i, { juce::String (p.max + range, p.decimals), textOf (p, p.max) } });
        cases.push_back ({ (int) i, { juce::String (p.min - 0.5 * range, p.decimals), textOf (p, p.min) } });
    }
    for (const auto& c : d.textCases)
        cases.push_back ({ c.index, { c.typed, c.shown } });

    for (const auto& [index, texts] : cases)
    {
        ASSERT_TRUE (plugin->setParameterFromText (index, texts.first));
        EXPECT_EQ (plugin->parameterText (index), texts.second) << d.parameters[(size_t) index].id << " <- " << texts.first;
    }

    // A switch is on from a raw value of 0.5.
    const auto info = plugin->parameters();
    for (size_t i = 0; i < d.parameters.size(); ++i)
    {
        if (! d.parameters[i].isSwitch)
            continue;
        const auto& row = info[i];
        ASSERT_NE (row.minText, row.maxText) << d.parameters[i].id;
        plugin->setParameter ((int) i, 0.49f);
        EXPECT_EQ (plugin->parameterText ((int) i), row.minText) << d.parameters[i].id << " at 0.49";
        plugin->setParameter ((int) i, 0.5f);
        EXPECT_EQ (plugin->parameterText ((int) i), row.maxText) << d.parameters[i].id << " at 0.5";
        plugin->setParameter ((int) i, d.parameters[i].def);
    }
}

TEST_P (HostConformance, AcceptsTheDeclaredLayoutsAndRefusesTheRest)
{
    const auto& d = product();
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    // A VST3 host may switch buses off at will and JUCE's wrapper then feeds
    // silence, so a disabled input cannot be refused through VST3.
    for (const auto& c : d.layouts)
        EXPECT_EQ (plugin->supportsLayout (c.in, c.out), c.accepted) << describe (c.in, c.out);

    for (const auto& c : d.layouts)
    {
        const int inBefore = plugin->numInputChannels(), outBefore = plugin->numOutputChannels();
        EXPECT_EQ (plugin->setLayout (c.in, c.out), c.accepted) << describe (c.in, c.out);
        EXPECT_EQ (plugin->numInputChannels(), c.accepted ? c.in.size() : inBefore) << describe (c.in, c.out);
        EXPECT_EQ (plugin->numOutputChannels(), c.accepted ? c.out.size() : outBefore) << describe (c.in, c.out);
    }
}

//==============================================================================
// An impulse after a short lead-in must come out exactly after the reported latency,
// for every rate, block size and block pattern, in every mode. One instance per mode,
// prepared again for each rate and block pattern, as a host does.
TEST_P (HostConformance, MeasuredDelayEqualsReportedLatency)
{
    const auto& d = product();
    const std::vector<BlockSizes> blockSets {
        1, 64, 441, 480, 1000, 1024, 4096, 8192,
        std::vector<int> { 1, 480, 17, 4096, 64, 1000, 3, 8192, 441, 2 },
    };

    for (size_t m = 0; m < d.modes.size(); ++m)
    {
        const auto& mode = d.modes[m];
        auto plugin = load (m);
        ASSERT_NE (plugin, nullptr);
        if (d.makeTransparent)
            d.makeTransparent (*plugin);

        std::map<double, int> reported;
        std::map<double, float> peaks;
        for (double rate : allRates)
        {
            const auto expected = mode.latency (rate);
            for (const auto& blocks : blockSets)
            {
                // The window ends shortly after the latest delay the rule allows: a plug-in
                // whose impulse comes later shows no peak or one in the wrong place.
                const auto measured = plugin->measureImpulse (rate, blocks, expected.nominal + expected.tolerance + 512, 311);
                const int latency = plugin->latency();
                const auto where = juce::String (mode.name) + ", " + juce::String (rate) + " Hz, blocks " + blocks.describe();
                if (expected.resampled)
                {
                    if (expected.exactPeak)
                        EXPECT_EQ (measured.delay, latency) << where << ", peak " << measured.peak;
                    else
                        EXPECT_NEAR ((double) measured.delay, latency, 1.0) << where << ", peak " << measured.peak;
                    EXPECT_GT (measured.peak, expected.minPeak) << where;
                    // The same shape whatever the block pattern: the resamplers' time base
                    // must not move with the block boundaries.
                    if (peaks.count (rate) == 0)
                        peaks[rate] = measured.peak;
                    EXPECT_NEAR (measured.peak, peaks[rate], 1e-4f) << where;
                }
                else
                {
                    EXPECT_EQ (measured.delay, latency) << where;
                    EXPECT_NEAR (measured.peak, 1.0f, expected.peakTolerance) << where;
                }
                if (reported.count (rate) == 0)
                    reported[rate] = latency;
                EXPECT_EQ (latency, reported[rate]) << "latency depends on the block size at " << where;
            }
        }

        for (double rate : allRates)
        {
            const auto expected = mode.latency (rate);
            EXPECT_NEAR (reported[rate], expected.nominal, expected.tolerance) << mode.name << ", " << rate << " Hz";
            std::printf ("[ latency  ] %s %-11s %6.0f Hz: reported %5d (rule %5d)\n", d.name.toRawUTF8(), mode.name, rate,
                         reported[rate], expected.nominal);
        }
    }
}

TEST_P (HostConformance, TransparentSettingPassesTheInputDelayed)
{
    const auto& d = product();
    if (! d.makeTransparent)
        GTEST_SKIP() << d.name << " has no transparent setting";

    const std::vector<BlockSizes> blockSets {
        1, 64, 441, 512, 1000, 1024, 4096, std::vector<int> { 7, 1024, 333, 4096, 1 },
    };
    for (size_t m = 0; m < d.modes.size(); ++m)
    {
        auto plugin = load (m);
        ASSERT_NE (plugin, nullptr);
        d.makeTransparent (*plugin);
        for (const auto& layout : symmetricLayouts (d))
        {
            ASSERT_TRUE (plugin->setLayout (layout, layout)) << layout.getDescription();
            // -6 dBFS noise, a different signal in each channel.
            const auto input = host::makeNoise (layout.size(), 48000 + 8192, 0.5f, 11);
            for (double rate : { 48000.0, 44100.0 })
                for (const auto& blocks : blockSets)
                {
                    plugin->prepare (rate, blocks.largest());
                    const int latency = plugin->latency();
                    const auto output = plugin->stream (input, blocks);
                    EXPECT_LT (host::maxDelayedDifference (input, output, latency), d.transparentTolerance)
                        << d.modes[m].name << ", " << layout.getDescription() << ", " << rate << " Hz, blocks "
                        << blocks.describe();
                }
        }
    }
}

TEST_P (HostConformance, HostBypassDelaysTheInputByTheLatency)
{
    const auto& d = product();
    for (size_t m = 0; m < d.modes.size(); ++m)
    {
        auto plugin = load (m);
        ASSERT_NE (plugin, nullptr);
        ASSERT_NE (plugin->hostBypass(), nullptr);
        plugin->setBypassed (true);
        for (double rate : { 48000.0, 22050.0, 96000.0, 192000.0 }) // 192 kHz: the longest lines
        {
            plugin->prepare (rate, 512);
            const int latency = plugin->latency();
            const auto input = host::makeNoise (plugin->numInputChannels(), latency + 20000, 0.5f, 5);
            const auto output = plugin->stream (input, std::vector<int> { 512, 100, 333 });
            EXPECT_EQ (host::maxDelayedDifference (input, output, latency), 0.0f) << d.modes[m].name << ", " << rate << " Hz";
        }
    }
}

//==============================================================================
TEST_P (HostConformance, NewInstanceStateHoldsTheDefaults)
{
    const auto& d = product();
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    const auto blob = plugin->savePluginBlob();
    ASSERT_GT (blob.getSize(), 9u);
    // JUCE's binary XML: magic, text length, the text and its NUL.
    const auto* bytes = static_cast<const char*> (blob.getData());
    EXPECT_EQ (juce::String::fromUTF8 (bytes, 4), "VC2!");
    EXPECT_EQ ((size_t) juce::ByteOrder::littleEndianInt (bytes + 4), blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), d.stateRoot);
    ASSERT_EQ (xml->getNumChildElements(), (int) d.parameters.size());
    for (const auto& row : d.parameters)
    {
        auto* child = xml->getChildByAttribute ("id", row.id);
        ASSERT_NE (child, nullptr) << row.id;
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_FLOAT_EQ ((float) child->getDoubleAttribute ("value"), row.stateDefault.value_or (row.def)) << row.id;
    }
}

TEST_P (HostConformance, StateRoundTripsIntoAFreshInstance)
{
    const auto& d = product();
    auto a = load();
    ASSERT_NE (a, nullptr);
    const auto defaults = a->savePluginBlob();
    moveEveryParameter (*a, d);
    if (d.alterState)
        d.alterState (*a);
    a->setBypassed (true);
    const auto blobA = a->savePluginBlob();
    ASSERT_FALSE (blobA == defaults) << "the altered instance saves its default state";

    // Through the host's own state, as a project reload does: the host bypass travels too.
    auto b = load();
    ASSERT_NE (b, nullptr);
    b->restoreState (a->saveState());
    for (size_t i = 0; i < d.parameters.size(); ++i)
        EXPECT_EQ (b->parameterText ((int) i), a->parameterText ((int) i)) << d.parameters[i].id;
    EXPECT_TRUE (b->savePluginBlob() == blobA) << "a restored instance saves another blob";
    ASSERT_NE (b->hostBypass(), nullptr);
    EXPECT_GE (b->hostBypass()->getValue(), 0.5f) << "the host bypass did not travel with the state";
}

// A session runs one instance per track, often on several threads at once: instances of a
// bundle in one process share what they can (their networks) but must sound exactly as a lone
// instance does, whatever another instance does meanwhile (process at the same time, change
// every setting and state, go away) and whenever it arrives.
TEST_P (HostConformance, InstancesInOneProcessSoundAsALoneInstance)
{
    const auto& d = product();
    if (d.addsNoise)
        GTEST_SKIP() << d.name << " adds noise of its own: no two runs are alike";

    const auto input = host::makeNoise (d.defaultLayout.size(), 48000, 0.3f, 23);
    const int block = 512;

    auto ready = [&] {
        auto plugin = load();
        if (plugin != nullptr)
        {
            plugin->setLayout (d.defaultLayout, d.defaultLayout);
            plugin->prepare (48000, block);
            host::HostEnvironment::pumpMessages (100); // network loads handed to the message thread
        }
        return plugin;
    };
    auto same = [] (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b) {
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return false;
        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;
        return true;
    };

    // What one instance alone gives for the input streamed once, twice and three times.
    juce::AudioBuffer<float> first, second, third;
    {
        auto lone = ready();
        ASSERT_NE (lone, nullptr);
        first = lone->stream (input, block);
        second = lone->stream (input, block);
        third = lone->stream (input, block);
    }

    auto a = ready();
    auto b = ready();
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);

    // Two instances on two threads at once.
    juce::AudioBuffer<float> outA, outB;
    {
        std::thread other ([&] { outB = b->stream (input, block); });
        outA = a->stream (input, block);
        other.join();
    }
    EXPECT_TRUE (same (outA, first)) << "an instance processing beside another sounds different";
    EXPECT_TRUE (same (outB, first)) << "the second instance sounds different";

    // One instance changes everything (and its state) while the other keeps processing.
    {
        std::thread other ([&] { outA = a->stream (input, block); });
        moveEveryParameter (*b, d);
        if (d.alterState)
            d.alterState (*b);
        b->restorePluginBlob (b->savePluginBlob());
        other.join();
    }
    EXPECT_TRUE (same (outA, second)) << "changes in another instance reached this one";

    // One goes, a new one comes: neither the survivor nor the newcomer hears a difference.
    b.reset();
    auto c = ready();
    ASSERT_NE (c, nullptr);
    juce::AudioBuffer<float> outC;
    {
        std::thread other ([&] { outC = c->stream (input, block); });
        outA = a->stream (input, block);
        other.join();
    }
    EXPECT_TRUE (same (outC, first)) << "a new instance beside an old one sounds different";
    EXPECT_TRUE (same (outA, third)) << "the instance left behind sounds different";
}

TEST_P (HostConformance, MalformedStatesChangeNothing)
{
    const auto& d = product();
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    moveEveryParameter (*plugin, d);
    if (d.alterState)
        d.alterState (*plugin);
    const auto good = plugin->savePluginBlob();
    ASSERT_GT (good.getSize(), 9u);
    plugin->prepare (48000, 512);
    const int latency = plugin->latency();
    const auto* probe = firstContinuous (d);
    ASSERT_NE (probe, nullptr);

    auto bytes = [] (std::initializer_list<int> b) {
        juce::MemoryBlock m;
        for (int v : b)
            m.append (&v, 1);
        return m;
    };
    auto withLength = [&] (juce::uint32 length) {
        juce::MemoryBlock m (good);
        putLE32 (length, static_cast<char*> (m.getData()) + 4);
        return m;
    };
    auto header = [] (const juce::String& text) {
        juce::MemoryBlock m;
        m.append ("VC2!", 4);
        const auto utf8 = text.toUTF8();
        const auto n = (juce::uint32) utf8.sizeInBytes() - 1;
        char len[4];
        putLE32 (n, len);
        m.append (len, 4);
        m.append (utf8.getAddress(), n + 1);
        return m;
    };
    juce::MemoryBlock wrongMagic (good);
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    juce::MemoryBlock truncated (good.getData(), good.getSize() / 2);
    juce::MemoryBlock randomBytes (1200);
    juce::Random (77).fillBitsRandomly (randomBytes.getData(), randomBytes.getSize());

    std::vector<NamedBlob> cases {
        { "empty", {} },
        { "1 byte", bytes ({ 'V' }) },
        { "magic only", bytes ({ 'V', 'C', '2', '!' }) },
        { "8-byte header, no text", bytes ({ 'V', 'C', '2', '!', 8, 0, 0, 0 }) },
        { "wrong magic", wrongMagic },
        { "length 0", withLength (0) },
        { "length with the top bit set", withLength (0x80000000u) },
        { "length 0xffffffff", withLength (0xffffffffu) },
        { "truncated XML", truncated },
        { "not XML", header ("this is not xml at all <<<") },
        // Differs from the current state only in a parameter, under another product's root.
        { "another root tag", withParameterValue (good, probe->id, juce::String (probe->max), "NotThisProduct") },
        // A value that is not a finite number keeps the parameter where it is.
        { "a parameter value nan", withParameterValue (good, probe->id, "nan") },
        { "a parameter value inf", withParameterValue (good, probe->id, "inf") },
        { "a parameter value text", withParameterValue (good, probe->id, "loud") },
        { "random bytes", randomBytes },
    };
    if (d.malformedStates)
        for (auto& c : d.malformedStates (good))
            cases.push_back (std::move (c));

    for (const auto& c : cases)
    {
        plugin->restorePluginBlob (c.blob);
        const auto after = plugin->savePluginBlob();
        EXPECT_TRUE (after == good) << c.what << ": state changed to " << after.toString().substring (8, 200);
        if (! (after == good))
            plugin->restorePluginBlob (good); // so the next case starts from the good state
        plugin->prepare (48000, 512);
        EXPECT_EQ (plugin->latency(), latency) << c.what;
    }

    // The restore path itself works: the same root in other letter case is taken (refused by a
    // product that compares it exactly, which takes it as written).
    const double value = probe->min + (probe->step > 0 ? probe->step * std::round (0.825 * (probe->max - probe->min) / probe->step)
                                                       : 0.825 * (probe->max - probe->min));
    const int probeIndex = (int) (probe - d.parameters.data());
    plugin->restorePluginBlob (withParameterValue (good, probe->id, juce::String (value), d.stateRoot.toLowerCase()));
    if (d.stateRootCaseSensitive)
    {
        EXPECT_TRUE (plugin->savePluginBlob() == good) << "a root tag in other letter case was taken";
        plugin->restorePluginBlob (withParameterValue (good, probe->id, juce::String (value), d.stateRoot));
    }
    EXPECT_EQ (plugin->parameterText (probeIndex), textOf (*probe, value));
}

//==============================================================================
// The JUCE 7.0.5 VST3 wrapper and the host each allocate a little per block on their own
// (see the fixture's tests); the baseline is what the fixture plug-in, which allocates
// nothing, shows for the same layout, blocks and number of parameter changes.
namespace
{
struct RunPlan
{
    Set layout;
    double rate;
    BlockSizes blocks;
    int numBlocks;
};

// Automation between blocks: every fifth block a parameter change, cycling through the
// parameters (switches flipping), two changes every 50th block, and the host bypass in and out.
struct Automation
{
    struct Change
    {
        int index; // -1: the host bypass
        float value;
    };

    std::vector<int> indices;
    const ProductDescriptor* product = nullptr;

    int changesAt (size_t block, Change* out) const
    {
        if (block == 0 || block % 5 != 0 || indices.empty())
            return 0;
        if (block % 50 == 30)
        {
            out[0] = { -1, (block / 50) % 3 == 2 ? 1.0f : 0.0f };
            return 1;
        }
        const int n = block % 50 == 40 ? 2 : 1;
        for (int k = 0; k < n; ++k)
        {
            const int index = indices[(block / 5 + (size_t) k) % indices.size()];
            const bool isSwitch = product->parameters[(size_t) index].isSwitch;
            out[k] = { index, isSwitch ? (float) ((block / 10) % 2) : (float) ((block * 7 + (size_t) k) % 11) / 10.0f };
        }
        return n;
    }
};

long countAllocations (HostedPlugin& plugin, const RunPlan& plan, const std::function<void (size_t)>& between)
{
    plugin.setLayout (plan.layout, plan.layout);
    plugin.prepare (plan.rate, plan.blocks.largest());
    int64_t total = 0;
    for (int i = 0; i < plan.numBlocks; ++i)
        total += plan.blocks.sizeOf ((size_t) i);
    const auto input = host::makeNoise (plan.layout.size(), total, 0.3f, 21);

    AllocationObserver observer;
    plugin.setProcessObserver (&observer);
    observer.start();
    plugin.stream (input, plan.blocks, [&] (size_t block, int64_t) { between (block); });
    const auto counts = observer.stop();
    plugin.setProcessObserver (nullptr);
    return counts.total();
}
} // namespace

TEST_P (HostConformance, NoAllocationInProcessBlock)
{
    if (! AllocationWatch::available())
        GTEST_SKIP() << "sanitizer build: allocations inside the module are not seen";

    const auto& d = product();
    Automation automation;
    automation.product = &d;
    for (size_t i = 0; i < d.parameters.size(); ++i)
        if (d.parameters[i].automateInAllocationCheck)
            automation.indices.push_back ((int) i);

    // The fixture takes mono/mono and stereo/stereo; a product that takes neither is
    // compared in its default layout against the fixture in stereo.
    const auto stereo = accepts (d, Set::stereo()) ? Set::stereo() : d.defaultLayout;
    const auto mono = accepts (d, Set::mono()) ? Set::mono() : stereo;
    const RunPlan plans[] = {
        { stereo, 48000, 64, 600 },
        { mono, 44100, std::vector<int> { 441, 1, 1000, 64 }, 400 },
        { stereo, 96000, std::vector<int> { 480, 17, 4096 }, 300 },
        { stereo, 22050, 1000, 300 },
    };

    for (size_t m = 0; m < d.modes.size(); ++m)
    {
        auto plugin = load (m);
        ASSERT_NE (plugin, nullptr);
        // A fresh fixture per mode too, run through the same plans in the same order: the
        // host's own per-instance buffers grow on the first blocks.
        auto fixture = loadBundle (fixtureBundle());
        ASSERT_NE (fixture, nullptr);

        Automation::Change changes[2];
        auto automate = [&] (size_t block) {
            const int n = automation.changesAt (block, changes);
            for (int k = 0; k < n; ++k)
            {
                if (changes[k].index < 0)
                    plugin->setBypassed (changes[k].value >= 0.5f);
                else
                    plugin->setParameter (changes[k].index, changes[k].value);
            }
        };
        auto mirror = [&] (size_t block) {
            const int n = automation.changesAt (block, changes);
            for (int k = 0; k < n; ++k)
                fixture->setParameter (0, (float) ((block + (size_t) k) % 9) / 9.0f);
        };

        for (const auto& plan : plans)
        {
            const auto inPlugin = countAllocations (*plugin, plan, automate);
            const auto inFixture = countAllocations (*fixture, plan, mirror);
            EXPECT_EQ (inPlugin, inFixture) << d.modes[m].name << ", " << plan.layout.getDescription() << ", " << plan.rate
                                            << " Hz, blocks " << plan.blocks.describe() << ": " << (inPlugin - inFixture)
                                            << " heap operations inside the plug-in's processBlock"
                                               " (QV_ALLOCATION_TRAP=1 under gdb stops at each one)";
        }
    }
}

//==============================================================================
TEST_P (HostConformance, EditorOpensRendersAndClosesWhileAudioRuns)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display; run under xvfb-run";
    const auto& d = product();
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    plugin->prepare (48000, 512);

    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 };
    std::atomic<long> nonFinite { 0 };
    std::thread audio ([&] {
        const int channels = std::max (plugin->numInputChannels(), plugin->numOutputChannels());
        const auto noise = host::makeNoise (channels, 48000, 0.3f, 9);
        juce::AudioBuffer<float> block (channels, 512);
        for (int offset = 0; ! stop.load(); offset = (offset + 512) % (48000 - 512))
        {
            for (int ch = 0; ch < channels; ++ch)
                block.copyFrom (ch, 0, noise, ch, offset, 512);
            plugin->processBlock (block);
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < 512; ++i)
                    if (! std::isfinite (block.getSample (ch, i)))
                        nonFinite.fetch_add (1);
            blocks.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });
    waitForBlocks (blocks, 5);
    const auto before = blocks.load();
    const auto png = juce::File::createTempFile (".png");
    juce::String error;
    const bool shown = plugin->snapshotEditor (png, 600, &error);
    const auto whileOpen = blocks.load() - before;
    waitForBlocks (blocks, 20); // the audio goes on after the editor closed
    stop = true;
    audio.join();

    const auto image = juce::ImageFileFormat::loadFrom (png);
    png.deleteFile();
    ASSERT_TRUE (shown) << error;
    EXPECT_EQ (plugin->instance().getActiveEditor(), nullptr) << "the editor did not close";
    EXPECT_GT (whileOpen, 0) << "the audio stopped while the editor was open";
    EXPECT_EQ (nonFinite.load(), 0);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), d.editorWidth);
    EXPECT_EQ (image.getHeight(), d.editorHeight);

    // Something was drawn: more than one colour on screen.
    const auto first = image.getPixelAt (0, 0);
    bool varied = false;
    for (int y = 0; y < image.getHeight() && ! varied; y += 7)
        for (int x = 0; x < image.getWidth() && ! varied; x += 7)
            varied = image.getPixelAt (x, y) != first;
    EXPECT_TRUE (varied) << "the editor drew nothing";
}

//==============================================================================
// What a VST3 host (and the SDK's validator) reads of the programs: the root unit's
// program list, each program with a name.
TEST_P (HostConformance, ProgramsHaveNamesForVst3Hosts)
{
    const auto& d = product();
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    const auto programs = plugin->programLists();
    ASSERT_TRUE (programs.hasUnitInfo) << "the plug-in answers no IUnitInfo";

    const host::ProgramList* rootList = nullptr;
    for (const auto& list : programs.lists)
    {
        if (list.id == programs.rootUnitListId)
            rootList = &list;
        EXPECT_EQ ((int) list.programNames.size(), list.programCount) << list.name;
        for (size_t k = 0; k < list.programNames.size(); ++k)
            EXPECT_TRUE (list.programNames[k].isNotEmpty())
                << "program list \"" << list.name << "\", program " << k << " has no name";
    }

    if (d.programs.empty())
    {
        EXPECT_TRUE (programs.lists.empty());
        return;
    }
    ASSERT_NE (rootList, nullptr) << "the root unit names no program list";
    std::vector<juce::String> expected (d.programs.begin(), d.programs.end());
    EXPECT_EQ (rootList->programNames, expected);
}

INSTANTIATE_TEST_SUITE_P (Bundle, HostConformance, ::testing::Values (&productUnderTest()),
                          [] (const auto& instance) { return instance.param->name.toStdString(); });

} // namespace quenvald::test
