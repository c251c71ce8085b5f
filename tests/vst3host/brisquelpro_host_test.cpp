// BrisquelPro through the headless host, on the real VST3 bundle: what a DAW
// sees (parameters, buses, latency), what it hears (delay, pass-through with
// Reduction 0, host bypass), what it stores (state blobs, malformed ones), and
// whether the audio thread allocates inside the plug-in.

#include "HostTestSupport.h"

#include <cmath>
#include <map>

using qvhost::BlockSizes;
using qvhost::HostedPlugin;
using namespace qvtest;

namespace
{

// One expected parameter. The row's position in paramTable is the index the host uses, so
// inserting or moving a row shifts the index constants below as well.
struct ParamRow
{
    const char* id;
    const char* name;
    bool isSwitch;
    // Limits, step and default are in the units shown to the user. The host works with 0..1 values
    // instead, so normalised() has to convert before a comparison.
    float min, max, step, def;
};

// Index order as the host sees it.
const ParamRow paramTable[] = {
    { "instat_sensitivity", "Sensitivity", false, 0, 120, 0.1f, 75 },
    { "instat_max_red", "Reduction", false, 0, 100, 0.1f, 100 },
    { "broadband_attack", "Attack", false, 0, 150, 0.1f, 0 },
    { "broadband_release", "Release", false, 0, 150, 0.1f, 0 },
    { "low_mid_freq", "Low/Mid Band Freq", false, 150, 1000, 0.01f, 400 },
    { "mid_high_freq", "Mid/High Band Freq", false, 2000, 7000, 0.01f, 3000 },
    { "makeup_gain", "Make-Up Gain", false, 0, 10, 0.1f, 0 },
    { "expert_mode", "Spectral Focus Mode", true, 0, 1, 1, 0 },
    { "bypass", "Bypass", true, 0, 1, 1, 0 },
    { "instat_sensitivity_low", "Sensitivity Low", false, 0, 120, 0.1f, 75 },
    { "instat_max_red_low", "Reduction Low", false, 0, 100, 0.1f, 100 },
    { "low_attack", "Attack Low", false, 0, 150, 0.1f, 0 },
    { "low_release", "Release Low", false, 0, 150, 0.1f, 0 },
    { "instat_sensitivity_mid", "Sensitivity Mid", false, 0, 120, 0.1f, 75 },
    { "instat_max_red_mid", "Reduction Mid", false, 0, 100, 0.1f, 100 },
    { "mid_attack", "Attack Mid", false, 0, 150, 0.1f, 0 },
    { "mid_release", "Release Mid", false, 0, 150, 0.1f, 0 },
    { "instat_sensitivity_high", "Sensitivity High", false, 0, 120, 0.1f, 75 },
    { "instat_max_red_high", "Reduction High", false, 0, 100, 0.1f, 100 },
    { "high_attack", "Attack High", false, 0, 150, 0.1f, 0 },
    { "high_release", "Release High", false, 0, 150, 0.1f, 0 },
    { "only_reverb", "Difference", true, 0, 1, 1, 0 },
};
// Also the index of the host bypass, which follows the plug-in's own parameters in the host's
// list.
constexpr int numPluginParams = 22;
// Positions in paramTable, kept by hand. engineBypassIndex is the plug-in's own "bypass" row, not
// the host bypass at index 22.
constexpr int sensitivityIndex = 0, reductionIndex = 1, expertIndex = 7, engineBypassIndex = 8, differenceIndex = 21;
// The full-band Reduction and its low, mid and high counterparts. Leaving one out would let that
// row keep its default of 100.
constexpr int reductionIndices[] = { 1, 10, 14, 18 };

// Writes the low byte first whatever the machine's byte order, so 0x80000000 becomes 00 00 00 80.
// The blob header stores its text length this way.
void putLE32 (juce::uint32 v, void* dest)
{
    auto* d = static_cast<juce::uint8*> (dest);
    for (int i = 0; i < 4; ++i)
        d[i] = (juce::uint8) (v >> (8 * i));
}

// The VST3 ID is JUCE's hash of the text ID with the top bit cleared, printed in decimal. Renaming
// an ID changes this number, and hosts then lose the link to saved automation.
juce::String vst3IdFor (const char* id)
{
    return juce::String ((juce::uint32) juce::String (id).hashCode() & 0x7fffffffu);
}

juce::String textFor (const ParamRow& row, float value)
{
    // The step decides the number of decimals: 0.1 gives "75.0" and 0.01 gives "400.00". The
    // threshold lies between the two, so float rounding of the step does not matter.
    return juce::String (value, row.step < 0.05f ? 2 : 1);
}

// A straight line from min to max with no skew: 3000 Hz in the 2000..7000 range gives 1000 / 5000
// = 0.2. Rows with min equal to max would divide by zero.
float normalised (const ParamRow& row, float value) { return (value - row.min) / (row.max - row.min); }

// Reduction 0 everywhere: the engine removes nothing.
void setReductionZero (HostedPlugin& host)
{
    // setParameter takes the 0..1 value. Zero is the bottom of the range, and these four ranges
    // start at 0, so no conversion is needed.
    for (int i : reductionIndices)
        host.setParameter (i, 0.0f);
}

// The plug-in's own blob with its root attribute "selected_algorithm" replaced.
juce::MemoryBlock withAlgorithm (const juce::MemoryBlock& blob, const juce::String& value)
{
    // A blob that does not parse gives an empty block back, not a half-edited one. The parameter
    // children are carried over unchanged.
    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    if (xml == nullptr)
        return {};
    xml->setAttribute ("selected_algorithm", value);
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary (*xml, out);
    return out;
}

// The two marker texts keep a missing attribute apart from a blob that does not parse, so a failed
// comparison shows which of them happened.
juce::String algorithmIn (const juce::MemoryBlock& blob)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    return xml != nullptr ? xml->getStringAttribute ("selected_algorithm", "<absent>") : "<no xml>";
}

// Switches an instance into low-latency mode the way a preset recall does.
void enterLowLatency (HostedPlugin& host)
{
    // The blob comes from the instance itself, so the parameters return with the values they had
    // and just the variant changes.
    host.restorePluginBlob (withAlgorithm (host.savePluginBlob(), "4"));
}

// Variants 0 to 3 run in the normal mode and variant 4 in the low-latency one, as the state tests
// below check.
enum class Mode { normal, lowLatency };
const char* modeName (Mode m) { return m == Mode::normal ? "normal" : "low latency"; }

// The mode is set before the caller prepares the instance, so the first latency read after prepare
// already belongs to it. A failed load returns null, which the callers assert on.
std::unique_ptr<HostedPlugin> loadInMode (Mode mode)
{
    auto host = loadBundle();
    if (host != nullptr && mode == Mode::lowLatency)
        enterLowLatency (*host);
    return host;
}

// The base latency holds unchanged at 44.1 and 48 kHz. Other rates scale it from 48 kHz, add 3 and
// drop the fraction: 96 kHz in normal mode gives 6144 * 2 + 3 = 12291, and 22.05 kHz in low
// latency gives 940.8 + 3, so 943.
int latencyByRule (double rate, Mode mode)
{
    const float l = mode == Mode::normal ? 6144.0f : 2048.0f;
    if (rate == 44100.0 || rate == 48000.0)
        return (int) l;
    return (int) (l * (float) rate / 48000.0f + 3.0f);
}

// Exact comparison of doubles works here because the rates are whole-number literals that never
// went through arithmetic.
bool isResampled (double rate) { return rate != 44100.0 && rate != 48000.0; }

const double allRates[] = { 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000 };

} // namespace

//==============================================================================
TEST (BrisquelProHost, IdentityParametersAndHostBypass)
{
    auto host = loadBundle();
    ASSERT_NE (host, nullptr);
    auto& p = host->instance();
    EXPECT_EQ (host->description().name, "BrisquelPro");
    EXPECT_EQ (host->description().manufacturerName, "Quenvald");
    EXPECT_TRUE (host->description().category.contains ("Restoration")) << host->description().category;
    // One program: JUCE's VST3 wrapper publishes a program list only for two or more.
    EXPECT_LE (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_TRUE (p.hasEditor());

    const auto params = host->parameters();
    // An ASSERT, because the loop below indexes params by table position and would run past the
    // end of a shorter list.
    ASSERT_EQ (params.size(), (size_t) numPluginParams + 1) << "22 plug-in parameters plus the host bypass";

    for (int i = 0; i < numPluginParams; ++i)
    {
        const auto& row = paramTable[i];
        const auto& got = params[(size_t) i];
        SCOPED_TRACE (row.id);
        EXPECT_EQ (got.id, vst3IdFor (row.id));
        EXPECT_EQ (got.name, row.name);
        EXPECT_TRUE (got.isAutomatable);
        EXPECT_FALSE (got.isHostBypass);
        if (row.isSwitch)
        {
            // Switches have no range texts to compare. Their default is checked against 0
            // directly, which matches def in the three switch rows.
            EXPECT_TRUE (got.isBoolean);
            EXPECT_EQ (got.defaultValue, 0.0f);
        }
        else
        {
            // A stepped parameter must still look continuous to the host. Its step shows in the
            // value texts, not in a discrete step count.
            EXPECT_FALSE (got.isDiscrete);
            EXPECT_EQ (got.minText, textFor (row, row.min));
            EXPECT_EQ (got.maxText, textFor (row, row.max));
            EXPECT_EQ (got.defaultText, textFor (row, row.def));
            EXPECT_NEAR (got.defaultValue, normalised (row, row.def), 1e-6f);
        }
    }

    // Two parameters are called "Bypass", this one and the plug-in's own at index 8. The flag and
    // the ID tell them apart, and the ID is compared as decimal text, 1652125811.
    const auto& bypass = params[numPluginParams];
    EXPECT_TRUE (bypass.isHostBypass);
    EXPECT_EQ (bypass.id, juce::String (0x62797073)); // 'byps', the VST3 wrapper's own
    EXPECT_EQ (bypass.name, "Bypass");
    EXPECT_EQ (bypass.defaultValue, 0.0f);
}

TEST (BrisquelProHost, ValuesSnapToTheirStepAndClampToTheirRange)
{
    auto host = loadBundle();
    ASSERT_NE (host, nullptr);
    struct Case { int index; const char* text; const char* shown; };
    // Each case is typed text and the text read back. 75.04 snaps to the nearest 0.1 and shows
    // 75.0, while 500 goes to the upper limit of 120 for Sensitivity but to the lower limit of
    // 2000 for the Mid/High frequency.
    const Case cases[] = {
        { 0, "75.04", "75.0" },      { 0, "500", "120.0" },       { 0, "-3", "0.0" },
        { 4, "400.004", "400.00" },  { 5, "500", "2000.00" },     { 5, "9000", "7000.00" },
        { 6, "3.33", "3.3" },
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (host->setParameterFromText (c.index, c.text));
        EXPECT_EQ (host->parameterText (c.index), c.shown) << paramTable[c.index].id << " <- " << c.text;
    }
}

TEST (BrisquelProHost, AcceptsMonoAndStereoOnly)
{
    auto host = loadBundle();
    ASSERT_NE (host, nullptr);
    using S = juce::AudioChannelSet;
    // Read before any setLayout call, so this is the arrangement a new instance starts with.
    const auto buses = host->buses();
    ASSERT_EQ (buses.size(), 2u);
    EXPECT_EQ (buses[0].name, "Input");
    EXPECT_EQ (buses[0].layout, S::stereo());
    EXPECT_EQ (buses[1].name, "Output");
    EXPECT_EQ (buses[1].layout, S::stereo());

    // A VST3 host may switch buses off at will and JUCE's wrapper then feeds
    // silence, so a disabled input cannot be refused through VST3.
    struct Case { S in, out; bool accepted; const char* what; };
    // Input and output must match and have one or two channels. The mixed mono and stereo pairs
    // test the first condition, the LCR and 5.1 pairs the second.
    const Case cases[] = {
        { S::mono(), S::mono(), true, "mono/mono" },
        { S::stereo(), S::stereo(), true, "stereo/stereo" },
        { S::mono(), S::stereo(), false, "mono/stereo" },
        { S::stereo(), S::mono(), false, "stereo/mono" },
        { S::createLCR(), S::createLCR(), false, "LCR/LCR" },
        { S::create5point1(), S::create5point1(), false, "5.1/5.1" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (host->supportsLayout (c.in, c.out), c.accepted) << c.what;

    // The loop above asks whether a layout is supported; here the two accepted ones are applied.
    // Going to mono and back shows that the change works in both directions.
    ASSERT_TRUE (host->setLayout (S::mono(), S::mono()));
    EXPECT_EQ (host->numInputChannels(), 1);
    ASSERT_TRUE (host->setLayout (S::stereo(), S::stereo()));
    EXPECT_EQ (host->numOutputChannels(), 2);
}

//==============================================================================
// An impulse after a short lead-in must come out exactly after the reported
// latency, for every rate, block size and block pattern, in both modes.
class BrisquelProLatency : public ::testing::TestWithParam<Mode>
{
};

TEST_P (BrisquelProLatency, MeasuredDelayEqualsReportedLatency)
{
    const auto mode = GetParam();
    auto host = loadInMode (mode);
    ASSERT_NE (host, nullptr);
    // This comes after loadInMode because the state restored there carries the default Reduction
    // of 100. With reduction active the impulse could be altered and its peak would prove nothing.
    setReductionZero (*host);

    // Sizes such as 441 and 1000 do not divide 2048 or 6144, so block edges drift against the
    // latency. The mixed list also puts very short and very long blocks next to each other.
    const std::vector<BlockSizes> blockSets {
        64, 441, 480, 1000, 1024, 4096, 8192,
        std::vector<int> { 1, 480, 17, 4096, 64, 1000, 3, 8192, 441, 2 },
    };

    // The first block set at a rate supplies the reference latency and peak; later sets at that
    // rate are compared with it.
    std::map<double, int> reported;
    std::map<double, float> peaks;
    for (double rate : allRates)
    {
        // One-sample blocks are added at one rate without resampling, 44.1 kHz, and at one with
        // it, 96 kHz.
        std::vector<BlockSizes> sets = blockSets;
        if (rate == 44100.0 || rate == 96000.0)
            sets.push_back (1);

        for (const auto& blocks : sets)
        {
            // The prepared maximum has to cover the largest block in the pattern. The latency is
            // read afterwards because it depends on the rate just set.
            host->prepare (rate, blocks.largest());
            const int latency = host->latency();
            const auto measured = host->measureImpulse (rate, blocks, latency + 4096, 311);
            const auto where = juce::String (modeName (mode)) + ", " + juce::String (rate) + " Hz, blocks " + blocks.describe();
            // Resampling allows the peak to sit one sample off, and the height limit falls with
            // the rate: 0.5 * 48000 / 192000 = 0.125 at 192 kHz. Below 48 kHz std::min holds the
            // ratio at 1, so the limit stays 0.5.
            if (isResampled (rate))
            {
                // The resamplers smear the impulse; its peak must sit on the latency.
                EXPECT_NEAR ((double) measured.delay, latency, 1.0) << where << ", peak " << measured.peak;
                // An impulse band-limited to the engine's rate keeps about engine/host of its height.
                EXPECT_GT (measured.peak, 0.5f * (float) std::min (1.0, 48000.0 / rate)) << where;
                // The same shape whatever the block pattern: the resamplers' time base
                // must not move with the block boundaries.
                if (peaks.count (rate) == 0)
                    peaks[rate] = measured.peak;
                // For the first block set this compares the peak with itself. From the second set
                // on it catches a dependence on the block pattern.
                EXPECT_NEAR (measured.peak, peaks[rate], 1e-4f) << where;
            }
            else
            {
                // Without resamplers the delay is a whole number of samples, so no tolerance is
                // allowed and the impulse must keep its full height.
                EXPECT_EQ (measured.delay, latency) << where;
                EXPECT_NEAR (measured.peak, 1.0f, 1e-5f) << where;
            }
            if (reported.count (rate) == 0)
                reported[rate] = latency;
            // A host reads one latency for its delay compensation, so the value may depend on the
            // rate and mode but not on the block size.
            EXPECT_EQ (latency, reported[rate]) << "latency depends on the block size at " << rate << " Hz";
        }
    }

    // The rule's values where no resampling happens; at resampled rates the
    // plug-in reports its true delay, which must stay close to the rule.
    EXPECT_EQ (reported[44100.0], latencyByRule (44100, mode));
    EXPECT_EQ (reported[48000.0], latencyByRule (48000, mode));
    for (double rate : allRates)
    {
        // The 88.2 kHz exception is needed for the check below to hold. In normal mode the rule
        // gives 11292, while twice the base is 12288, and the 996 samples between them exceed the
        // tolerance of about 310.
        const int rule = latencyByRule (rate, mode);
        // At 88.2 kHz the engine runs at 44.1 kHz, so the frame path alone is twice
        // the base latency; elsewhere the rule scales the base latency to the rate.
        const int nominal = rate == 88200.0 ? 2 * latencyByRule (44100, mode) : rule;
        EXPECT_NEAR (reported[rate], nominal, 0.02 * nominal + 64) << rate << " Hz";
        // Prints the plain rule, not the nominal value, so the 88.2 kHz line shows a visible gap
        // even when the check passes.
        std::printf ("[ latency  ] %-11s %6.0f Hz: reported %5d (rule %5d)\n", modeName (mode), rate, reported[rate], rule);
    }
}

// GoogleTest accepts only letters, digits and underscores in these suffixes, so modeName() with
// its space in "low latency" cannot be used.
INSTANTIATE_TEST_SUITE_P (Modes, BrisquelProLatency, ::testing::Values (Mode::normal, Mode::lowLatency),
                          [] (const auto& info) { return info.param == Mode::normal ? "Normal" : "LowLatency"; });

//==============================================================================
TEST (BrisquelProHost, ReductionZeroPassesTheInputDelayed)
{
    using S = juce::AudioChannelSet;
    for (auto mode : { Mode::normal, Mode::lowLatency })
        for (const auto& layout : { S::stereo(), S::mono() })
        {
            auto host = loadInMode (mode);
            ASSERT_NE (host, nullptr);
            ASSERT_TRUE (host->setLayout (layout, layout));
            setReductionZero (*host);
            const int channels = layout.size();

            // -6 dBFS noise, a different signal in each channel.
            const auto input = qvhost::makeNoise (channels, 48000 + 8192, 0.5f, 11);
            // Just the two rates without resampling. Elsewhere the resamplers would filter the
            // noise, and a sample-by-sample comparison would fail although nothing was removed.
            for (double rate : { 48000.0, 44100.0 })
                for (const BlockSizes& blocks : std::vector<BlockSizes> { 1, 64, 441, 512, 1000, 1024, 4096, std::vector<int> { 7, 1024, 333, 4096, 1 } })
                {
                    host->prepare (rate, blocks.largest());
                    const int latency = host->latency();
                    const auto output = host->stream (input, blocks);
                    // The small tolerance leaves room for rounding, since the audio still runs
                    // through the engine here. The host bypass test below allows none.
                    EXPECT_LT (qvhost::maxDelayedDifference (input, output, latency), 1e-5f)
                        << modeName (mode) << ", " << layout.getDescription() << ", " << rate << " Hz, blocks " << blocks.describe();
                }
        }
}

TEST (BrisquelProHost, HostBypassDelaysTheInputByTheLatency)
{
    for (auto mode : { Mode::normal, Mode::lowLatency })
        for (double rate : { 48000.0, 22050.0, 96000.0, 192000.0 }) // 192 kHz: the longest lines
        {
            auto host = loadInMode (mode);
            ASSERT_NE (host, nullptr);
            // Reduction stays at its default of 100, so audio that went through the engine instead
            // of the bypass path would show up as a difference.
            host->setBypassed (true);
            host->prepare (rate, 512);
            const int latency = host->latency();
            // The length grows with the latency so that 20000 delayed samples remain to compare.
            // At 192 kHz in normal mode the delay alone is about 24579 samples by the rule.
            const auto input = qvhost::makeNoise (2, latency + 20000, 0.5f, 5);
            const auto output = host->stream (input, std::vector<int> { 512, 100, 333 });
            // Exactly zero, even at rates where the engine resamples: the bypass has to be a plain
            // delay line, because a pass through the resamplers would change sample values.
            EXPECT_EQ (qvhost::maxDelayedDifference (input, output, latency), 0.0f) << modeName (mode) << ", " << rate;
        }
}

//==============================================================================
TEST (BrisquelProState, NewInstanceBlobHoldsTheDefaults)
{
    auto host = loadBundle();
    ASSERT_NE (host, nullptr);
    const auto blob = host->savePluginBlob();
    // Nine bytes is the frame without any text: four of magic, four of length and the closing NUL.
    // The reads below rely on them being there.
    ASSERT_GT (blob.getSize(), 9u);
    const auto* bytes = static_cast<const char*> (blob.getData());
    EXPECT_EQ (juce::String::fromUTF8 (bytes, 4), "VC2!");
    // The stored length counts the XML text alone, without the 8 header bytes and the NUL. A blob
    // of 2009 bytes would store 2000.
    EXPECT_EQ ((size_t) juce::ByteOrder::littleEndianInt (bytes + 4), blob.getSize() - 9)
;
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "BrisquelPro");
    EXPECT_EQ (xml->getStringAttribute ("selected_algorithm"), "0");
    // Together with the lookup of each ID below, the count rules out extra and duplicate children.
    // It also shows that the host bypass is not part of the plug-in's blob.
    ASSERT_EQ (xml->getNumChildElements(), numPluginParams);
    for (const auto& row : paramTable)
    {
        auto* child = xml->getChildByAttribute ("id", row.id);
        ASSERT_NE (child, nullptr) << row.id;
        EXPECT_EQ (child->getTagName(), "PARAM");
        // Values are stored in user units, so Sensitivity holds 75 and not 0.625.
        EXPECT_FLOAT_EQ ((float) child->getDoubleAttribute ("value"), row.def) << row.id;
    }
}

TEST (BrisquelProState, RestoresEveryParameterAndTheVariantIntoAFreshInstance)
{
    for (const char* variant : { "0", "1", "2", "3", "4" })
    {
        SCOPED_TRACE (juce::String ("variant ") + variant);
        auto a = loadBundle();
        ASSERT_NE (a, nullptr);
        // Each value differs from its default, so a parameter that is not restored shows up. The
        // 0.037 spacing also keeps parameters with the same range apart, which exposes swapped
        // ones: index 0 gets 0.1 and index 20 gets 0.84.
        for (int i = 0; i < numPluginParams; ++i)
            a->setParameter (i, paramTable[i].isSwitch ? 1.0f : 0.1f + 0.037f * (float) i);
        a->restorePluginBlob (withAlgorithm (a->savePluginBlob(), variant));
        // Saved again after the restore, so the attribute checked next was written by the plug-in
        // itself and is not just the edit made above.
        const auto blobA = a->savePluginBlob();
        EXPECT_EQ (algorithmIn (blobA), variant) << "the variant did not load, or the state does not say so";

        auto b = loadBundle();
        ASSERT_NE (b, nullptr);
        b->restorePluginBlob (blobA);
        for (int i = 0; i < numPluginParams; ++i)
            EXPECT_EQ (b->parameterText (i), a->parameterText (i)) << paramTable[i].id;
        const auto blobB = b->savePluginBlob();
        EXPECT_EQ (algorithmIn (blobB), variant);
        // Byte equality goes further than the texts, which are rounded: it also covers the order
        // of the children and the full stored values.
        EXPECT_TRUE (blobA == blobB) << "a restored instance saves another blob";

        // The variant's mode follows it: variant 4 runs with the short latency.
        b->prepare (48000, 512);
        // The variant is wrapped in a juce::String because == on two char pointers would compare
        // addresses, not text.
        EXPECT_EQ (b->latency(), juce::String (variant) == "4" ? 2048 : 6144);
    }
}

TEST (BrisquelProState, MalformedBlobsChangeNothing)
{
    auto host = loadBundle();
    ASSERT_NE (host, nullptr);
    // These three values differ from their defaults, so a restore that falls back to defaults is
    // caught as well as one that takes over wrong data.
    host->setParameterFromText (sensitivityIndex, "42.5");
    host->setParameterFromText (reductionIndex, "33.3");
    host->setParameter (expertIndex, 1.0f);
    const auto good = host->savePluginBlob();
    ASSERT_GT (good.getSize(), 9u);
    host->prepare (48000, 512);
    const int latency = host->latency();

    // Copies the first byte in memory of each int, which is the low byte on a little-endian
    // machine.
    auto bytes = [] (std::initializer_list<int> b) {
        juce::MemoryBlock m;
        for (int v : b)
            m.append (&v, 1);
        return m;
    };
    // Keeps the XML text intact and changes the length field alone, so the claimed length is the
    // one thing wrong with the blob.
    auto withLength = [&] (juce::uint32 length) {
        juce::MemoryBlock m (good);
        putLE32 (length, static_cast<char*> (m.getData()) + 4);
        return m;
    };
    // sizeInBytes() includes the NUL, hence the - 1 for the length field and n + 1 for the copy.
    // The 26-character text used below gives a 35-byte blob with a correct header, so it can fail
    // only as XML.
    auto header = [] (const juce::String& text, const char* magic = "VC2!") {
        juce::MemoryBlock m;
        m.append (magic, 4);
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
    // The length field still holds the full size and now claims more text than follows it.
    juce::MemoryBlock truncated (good.getData(), good.getSize() / 2);
    juce::MemoryBlock randomBytes (1200);
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    juce::Random (77).fillBitsRandomly (randomBytes.getData(), randomBytes.getSize());

    // A blob that differs from the current state only in a changed parameter,
    // under another root tag: the parameters must not move.
    auto otherTag = [&] {
        auto xml = juce::AudioProcessor::getXmlFromBinary (good.getData(), (int) good.getSize());
        xml->setTagName ("Casmirel");
        xml->getChildByAttribute ("id", "instat_sensitivity")->setAttribute ("value", 99.0);
        juce::MemoryBlock m;
        juce::AudioProcessor::copyXmlToBinary (*xml, m);
        return m;
    }();

    struct Case { const char* what; juce::MemoryBlock blob; };
    // Valid variants are 0 to 4. The numeric cases sit just outside that range, at the largest
    // 32-bit int and beyond it. They carry the current parameter values, so a wrongly accepted one
    // shows in the saved variant or in the latency.
    const std::vector<Case> cases {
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
        { "another root tag", otherTag },
        { "selected_algorithm 7", withAlgorithm (good, "7") },
        { "selected_algorithm -1", withAlgorithm (good, "-1") },
        { "selected_algorithm 5", withAlgorithm (good, "5") },
        { "selected_algorithm 2147483647", withAlgorithm (good, "2147483647") },
        { "selected_algorithm 99999999999", withAlgorithm (good, "99999999999") },
        { "selected_algorithm text", withAlgorithm (good, "large") },
        { "selected_algorithm empty", withAlgorithm (good, "") },
        { "random bytes", randomBytes },
    };

    // One instance takes the blobs in turn and is not reset between them. A blob that does change
    // the state can make later cases fail too, so the first failure is the one to look at.
    for (const auto& c : cases)
    {
        host->restorePluginBlob (c.blob);
        const auto after = host->savePluginBlob();
        EXPECT_TRUE (after == good) << c.what << ": state changed to " << after.toString().substring (8, 200);
        // The latency is read after a new prepare, the same order in which variant 4 shows its
        // short latency in the test above.
        host->prepare (48000, 512);
        EXPECT_EQ (host->latency(), latency) << c.what;
    }

    // The restore path itself works: the same root in other letter case is taken.
    auto lower = juce::AudioProcessor::getXmlFromBinary (good.getData(), (int) good.getSize());
    lower->setTagName ("brisquelpro");
    lower->getChildByAttribute ("id", "instat_sensitivity")->setAttribute ("value", 99.0);
    juce::MemoryBlock lowerBlob;
    juce::AudioProcessor::copyXmlToBinary (*lower, lowerBlob);
    // Without this step a plug-in that ignored every blob would pass the whole loop. The text must
    // move from 42.5 to 99.0.
    host->restorePluginBlob (lowerBlob);
    EXPECT_EQ (host->parameterText (sensitivityIndex), "99.0");
}

//==============================================================================
// The JUCE 7.0.5 VST3 wrapper and the host each allocate a little per block on
// their own (see the fixture tests); the baseline is what the fixture plug-in,
// which allocates nothing, shows for the same layout and blocks.
namespace
{
struct RunPlan
{
    juce::AudioChannelSet layout;
    double rate;
    BlockSizes blocks;
    // Counted in blocks, not samples, because the automation below repeats every 50 blocks: 300
    // blocks give six rounds.
    int numBlocks;
};

// Runs one plan and returns allocations plus deallocations, since freeing memory enters the heap
// allocator just as allocating does. The product and the fixture go through the same steps, which
// makes their counts comparable.
long countAllocations (HostedPlugin& host, const RunPlan& plan, const std::function<void (size_t)>& between)
{
    host.setLayout (plan.layout, plan.layout);
    host.prepare (plan.rate, plan.blocks.largest());
    // Sums the planned blocks so the input is exactly as long as they are: 600 blocks of 64 give
    // 38400 samples.
    int64_t total = 0;
    for (int i = 0; i < plan.numBlocks; ++i)
        total += plan.blocks.sizeOf ((size_t) i);
    const auto input = qvhost::makeNoise (plan.layout.size(), total, 0.3f, 21);

    // Created and started after prepare and after the noise is made, so their allocations stay out
    // of the count.
    AllocationObserver observer;
    host.setProcessObserver (&observer);
    observer.start();
    host.stream (input, plan.blocks, [&] (size_t block, int64_t) { between (block); });
    const auto counts = observer.stop();
    // The observer lives on this stack frame, so the host must drop its pointer before the
    // function returns.
    host.setProcessObserver (nullptr);
    return counts.allocations + counts.deallocations;
}
} // namespace

TEST (BrisquelProRealtime, NoAllocationInProcessBlock)
{
    if (! AllocationWatch::available())
        GTEST_SKIP() << "sanitizer build: the allocation watch is not compiled in";

    using S = juce::AudioChannelSet;
    // Two plans run at rates without resampling and two with it, and both groups include a mono or
    // mixed-size case or a large fixed block.
    const RunPlan plans[] = {
        { S::stereo(), 48000, 64, 600 },
        { S::mono(), 44100, std::vector<int> { 441, 1, 1000, 64 }, 400 },
        { S::stereo(), 96000, std::vector<int> { 480, 17, 4096 }, 300 },
        { S::stereo(), 22050, 1000, 300 },
    };

    for (auto mode : { Mode::normal, Mode::lowLatency })
        for (const auto& plan : plans)
        {
            auto host = loadInMode (mode);
            ASSERT_NE (host, nullptr);
            // A fresh fixture too: the host's own per-instance buffers grow on the first block.
            juce::String error;
            // The rate and block size given here are only a start; countAllocations prepares the
            // fixture again with the plan's values.
            auto fixture = HostedPlugin::load (juce::File (QV_FIXTURE_BUNDLE), 48000, 512, &error);
            ASSERT_NE (fixture, nullptr) << error;

            // Automation between blocks: every kind of parameter, host bypass in and out.
            auto automate = [&] (size_t block) {
                // block % 50 picks the action and block / 50 is the round, which decides the
                // switch states. Host bypass, for example, goes on at block 130 (round 2) and off
                // again at block 180 (round 3).
                switch (block % 50)
                {
                    case 5:  host->setParameter (sensitivityIndex, (float) (block % 7) / 7.0f); break;
                    case 10: host->setParameter (reductionIndex, (float) (block % 5) / 5.0f); break;
                    case 15: host->setParameter (expertIndex, (block / 50) % 2 == 0 ? 1.0f : 0.0f); break;
                    case 20: host->setParameter (differenceIndex, (block / 50) % 3 == 0 ? 1.0f : 0.0f); break;
                    case 25: host->setParameter (engineBypassIndex, (block / 50) % 4 == 1 ? 1.0f : 0.0f); break;
                    case 30: host->setBypassed ((block / 50) % 3 == 2); break;
                    case 35: host->setParameter (4, (float) (block % 11) / 11.0f); break;
                    // Two changes before the same block, which is why mirror makes two at this
                    // position.
                    case 40: host->setParameter (3, 0.5f); host->setParameter (2, 0.2f); break;
                    default: break;
                }
            };
            // One change at 5, 10 and so on up to 35, two at 40, none at 0 and 45: nine per round,
            // as in automate. Whatever the host and wrapper spend on a change then appears in both
            // counts. A new case in automate needs its counterpart here.
            auto mirror = [&] (size_t block) {
                // The same number of parameter changes on the fixture's gain.
                const int changes = (block % 50 == 40) ? 2 : ((block % 50) % 5 == 0 && block % 50 != 0 && block % 50 <= 35) ? 1 : 0;
                // Adding i gives the two changes in one block different values, 4/9 and 5/9 at
                // block 40.
                for (int i = 0; i < changes; ++i)
                    fixture->setParameter (0, (float) ((block + (size_t) i) % 9) / 9.0f);
            };

            const auto plugin = countAllocations (*host, plan, automate);
            const auto baseline = countAllocations (*fixture, plan, mirror);
            // Equality, not an upper limit: a count below the baseline would mean that the two
            // runs are no longer comparable.
            EXPECT_EQ (plugin, baseline) << modeName (mode) << ", " << plan.layout.getDescription() << ", " << plan.rate
                                         << " Hz, blocks " << plan.blocks.describe() << ": " << (plugin - baseline)
                                         << " heap operations inside the plug-in's processBlock"
                                            " (QV_ALLOCATION_TRAP=1 under gdb stops at each one)";
        }
}

//==============================================================================
TEST (BrisquelProHost, EditorRendersUnderXvfb)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display; run under xvfb-run";
    auto host = loadBundle();
    ASSERT_NE (host, nullptr);
    host->prepare (48000, 512);
    const auto png = juce::File::createTempFile (".png");
    juce::String error;
    ASSERT_TRUE (host->snapshotEditor (png, 600, &error)) << error;
    const auto image = juce::ImageFileFormat::loadFrom (png);
    // Deleted before the checks that follow, because a failing ASSERT leaves the test at once.
    png.deleteFile();
    ASSERT_TRUE (image.isValid());
    EXPECT_GT (image.getWidth(), 100);
    EXPECT_GT (image.getHeight(), 100);

    // Something was drawn: more than one colour on screen.
    const auto first = image.getPixelAt (0, 0);
    // Compares every seventh pixel in both directions with the top left one and stops at the first
    // difference. An image filled with one colour leaves this false.
    bool varied = false;
    for (int y = 0; y < image.getHeight() && ! varied; y += 7)
        for (int x = 0; x < image.getWidth() && ! varied; x += 7)
            varied = image.getPixelAt (x, y) != first;
    EXPECT_TRUE (varied) << "the editor drew nothing";
}
