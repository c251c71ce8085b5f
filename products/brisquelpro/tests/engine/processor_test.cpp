// Processor identity, state and the rules for loading networks.
#include "test_utils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace enginetest;
using brisquelpro::TamskVstAudioProcessor;

namespace
{
// Fetches the saved state as one block. Tests compare two such blocks as a whole, so a difference
// in any byte counts.
juce::MemoryBlock stateOf (TamskVstAudioProcessor& p)
{
    juce::MemoryBlock mb;
    p.getStateInformation (mb);
    return mb;
}

// Wraps arbitrary XML in the same envelope that StateBlobRoundTrip checks on a real state: four
// tag bytes, a 32-bit length, the UTF-8 text and a zero byte. A text of 100 bytes gives a block of
// 109.
juce::MemoryBlock blobWithXml (const juce::String& xml)
{
    juce::MemoryBlock mb;
    const auto utf8 = xml.toUTF8();
    const auto len = (juce::uint32) std::strlen (utf8);
    // Stored in little-endian order the bytes are 56 43 32 21, which spell "VC2!". Both this value
    // and the length are copied in the machine's own byte order, so the helper needs a
    // little-endian machine.
    const juce::uint32 magic = 0x21324356;
    mb.append (&magic, 4);
    mb.append (&len, 4);
    mb.append (utf8.getAddress(), len);
    // The terminator is not counted in the length field. Appending one byte takes just the
    // explicit zero, not the one the literal adds.
    mb.append ("\0", 1);
    return mb;
}

// Serialises the current parameters on one line and puts the attribute text, quotes included,
// inside the opening root tag. An empty attribute text adds only a space there, which is still
// valid XML.
juce::String stateXml (TamskVstAudioProcessor& p, const juce::String& algorithmAttribute)
{
    auto xml = p.parameters.copyState().createXml();
    auto text = xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    return text.replaceFirstOccurrenceOf ("<BrisquelPro", "<BrisquelPro " + algorithmAttribute);
}
} // namespace

// Row i of the table must match the parameter at index i, so this pins the order as well as the
// IDs, ranges and defaults. Adding or moving a parameter means editing the table too.
TEST (Processor, ParametersInOrderWithDefaults)
{
    TamskVstAudioProcessor p;
    // Limits and defaults are in the parameter's own units, not normalised to 0..1.
    struct Expected { const char* id; float min, max, def; };
    const Expected table[] = {
        { "instat_sensitivity", 0, 120, 75 }, { "instat_max_red", 0, 100, 100 }, { "broadband_attack", 0, 150, 0 },
        { "broadband_release", 0, 150, 0 }, { "low_mid_freq", 150, 1000, 400 }, { "mid_high_freq", 2000, 7000, 3000 },
        { "makeup_gain", 0, 10, 0 }, { "expert_mode", 0, 1, 0 }, { "bypass", 0, 1, 0 },
        { "instat_sensitivity_low", 0, 120, 75 }, { "instat_max_red_low", 0, 100, 100 }, { "low_attack", 0, 150, 0 },
        { "low_release", 0, 150, 0 }, { "instat_sensitivity_mid", 0, 120, 75 }, { "instat_max_red_mid", 0, 100, 100 },
        { "mid_attack", 0, 150, 0 }, { "mid_release", 0, 150, 0 }, { "instat_sensitivity_high", 0, 120, 75 },
        { "instat_max_red_high", 0, 100, 100 }, { "high_attack", 0, 150, 0 }, { "high_release", 0, 150, 0 },
        { "only_reverb", 0, 1, 0 },
    };

    const auto& params = p.getParameters();
    // The table has exactly 22 rows and the loop reads one row per parameter, so a different count
    // ends the test here.
    ASSERT_EQ (params.size(), 22);
    for (int i = 0; i < 22; ++i)
    {
        auto* rp = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (rp, nullptr);
        EXPECT_EQ (rp->getParameterID(), table[i].id) << i;
        EXPECT_FLOAT_EQ (rp->getNormalisableRange().start, table[i].min) << table[i].id;
        EXPECT_FLOAT_EQ (rp->getNormalisableRange().end, table[i].max) << table[i].id;
        // The framework stores the default normalised, so it is mapped back to real units before
        // it is compared with the table.
        EXPECT_FLOAT_EQ (rp->convertFrom0to1 (rp->getDefaultValue()), table[i].def) << table[i].id;
    }

    EXPECT_EQ (p.getName(), "BrisquelPro");
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getProgramName (0), "BrisquelPro");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    // The "bypass" entry in the table is not offered to the host as its bypass control, so a host
    // bypasses through processBlockBypassed, which HostBypassDelaysByTheLatency covers.
    EXPECT_EQ (p.getBypassParameter(), nullptr);

    // Values are snapped and clamped on the way in: 75.04 reads back as 75.0, and 500, below the
    // minimum of mid_high_freq, reads back as 2000.
    setParam (p, "instat_sensitivity", 75.04f);
    EXPECT_FLOAT_EQ (*p.parameters.getRawParameterValue ("instat_sensitivity"), 75.0f);
    setParam (p, "mid_high_freq", 500.0f);
    EXPECT_FLOAT_EQ (*p.parameters.getRawParameterValue ("mid_high_freq"), 2000.0f);
}

// Input and output must be the same set, and that set must be mono or stereo. The cases cover both
// mixed pairs, a missing input and a matching pair of three channels.
TEST (Processor, LayoutsMonoAndStereoOnly)
{
    TamskVstAudioProcessor p;
    using S = juce::AudioChannelSet;
    struct Case { S in, out; bool ok; };
    const Case cases[] = {
        { S::mono(), S::mono(), true }, { S::stereo(), S::stereo(), true },
        { S::mono(), S::stereo(), false }, { S::stereo(), S::mono(), false },
        { S::disabled(), S::stereo(), false }, { S::createLCR(), S::createLCR(), false },
    };
    for (const auto& c : cases)
    {
        // One bus each way, because the framework turns down a layout with another number of buses
        // before it asks the processor about the channel sets.
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (c.in);
        l.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (l), c.ok) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

// First reads the envelope byte by byte, then restores the state of one processor into a second
// and compares the two.
TEST (Processor, StateBlobRoundTrip)
{
    TamskVstAudioProcessor a;
    const auto blob = stateOf (a);
    const auto* bytes = static_cast<const unsigned char*> (blob.getData());
    // Tag, length and terminator take 4 + 4 + 1 = 9 bytes. A longer block has some text in it, and
    // the subtraction of 9 below cannot wrap round.
    ASSERT_GT (blob.getSize(), 9u);
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    // Assembles the length from little-endian bytes. The top byte is made unsigned before the
    // shift, since a value of 128 or more shifted by 24 does not fit a signed int.
    const juce::uint32 len = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | ((juce::uint32) bytes[7] << 24);
    EXPECT_EQ (len, blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "BrisquelPro");
    EXPECT_EQ (xml->getStringAttribute ("selected_algorithm"), "0");
    // One child element for each parameter.
    EXPECT_EQ (xml->getNumChildElements(), 22);

    // These values differ from the defaults, so a restore that did nothing would fail the
    // comparison below. 612.37 also tests a value with a fractional part.
    setParam (a, "makeup_gain", 4.3f);
    setParam (a, "expert_mode", 1.0f);
    setParam (a, "low_mid_freq", 612.37f);
    a.selectAlgorithm (4); // no network built in: recorded with its mode
    TamskVstAudioProcessor b;
    const auto saved = stateOf (a);
    b.setStateInformation (saved.getData(), (int) saved.getSize());
    // Compares the normalised values for exact equality, so writing a value as text and reading it
    // back must give the same float.
    for (int i = 0; i < 22; ++i)
        EXPECT_EQ (a.getParameters()[i]->getValue(), b.getParameters()[i]->getValue()) << i;
    EXPECT_EQ (b.selectedAlgorithm.load(), a.selectedAlgorithm.load());
    EXPECT_EQ (b.lowLatency.load(), a.lowLatency.load());
}

// Each blob is damaged in one way, and the complete state must come out byte for byte as it was
// before.
TEST (Processor, MalformedStateChangesNothing)
{
    TamskVstAudioProcessor p;
    // A value other than the default of 75, so a restore that reset the parameters would show up
    // as well.
    setParam (p, "instat_sensitivity", 33.0f);
    p.selectAlgorithm (2);
    const auto before = stateOf (p);

    std::vector<juce::MemoryBlock> blobs;
    // Prefixes of 0 to 8 bytes: nothing at all, part of the header, and at 8 the full header with
    // no text after it.
    for (int n = 0; n <= 8; ++n)
        blobs.emplace_back (before.getData(), (size_t) n);

    // Overwrites only bytes 4 to 7, the length field, in a copy of a good state. Tag and text stay
    // valid, so the length alone is under test.
    auto withLength = [&] (juce::uint32 len) {
        juce::MemoryBlock mb (before);
        std::memcpy (static_cast<char*> (mb.getData()) + 4, &len, 4);
        return mb;
    };
    blobs.push_back (withLength (0));
    // Becomes negative when it is read as a signed 32-bit number.
    blobs.push_back (withLength (0x80000000u));
    juce::MemoryBlock wrongMagic (before);
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    blobs.push_back (wrongMagic);
    // Envelope and length are right, but the text stops inside an attribute value. Nothing of it
    // may be used: a partial read could select variant 1 or set the sensitivity to 3.
    blobs.push_back (blobWithXml ("<BrisquelPro selected_algorithm=\"1\"><PARAM id=\"instat_sensitivity\" value=\"3"));

    for (size_t i = 0; i < blobs.size(); ++i)
    {
        // The same processor takes all the blobs in turn and is not reset between them, so the
        // first index reported is the blob that did the damage.
        p.setStateInformation (blobs[i].getData(), (int) blobs[i].getSize());
        EXPECT_EQ (stateOf (p), before) << "blob " << i;
        // Variant 2 was chosen through selectAlgorithm, which brings the normal latency mode, so
        // the flag must still be false.
        EXPECT_FALSE (p.lowLatency.load()) << "blob " << i;
    }
}

TEST (Processor, RestoredAlgorithmReadsAsTheFrameworksInteger)
{
    // "selected_algorithm" is read as the framework reads an integer attribute (absent or not a
    // number: 0; "2.5" and "2abc": 2) and brings its latency mode. A restored 0 loads variant 0
    // when another variant runs, and a number outside 0..4 selects nothing: both so that the
    // state and the editor always name the network that runs (here variant 1 before the restore).
    for (int v = 0; v <= 4; ++v)
        ASSERT_TRUE (brisquelpro::ReverbModel::isVariantAvailable (v)) << "variant " << v << " is not built in";

    // The attribute text goes into the root tag as it stands. The empty string is the case of a
    // missing attribute, while selected_algorithm="" is one that is present but blank.
    struct Case { const char* attribute; int selected; int latency; };
    const Case cases[] = {
        { "selected_algorithm=\"4\"", 4, 2048 },   { "selected_algorithm=\"3\"", 3, 6144 },
        { "selected_algorithm=\"0\"", 0, 6144 },   { "", 0, 6144 },
        { "selected_algorithm=\"two\"", 0, 6144 }, { "selected_algorithm=\"\"", 0, 6144 },
        { "selected_algorithm=\"2.5\"", 2, 6144 }, { "selected_algorithm=\"2abc\"", 2, 6144 },
        { "selected_algorithm=\" 2\"", 2, 6144 },  { "selected_algorithm=\"4.9\"", 4, 2048 },
        { "selected_algorithm=\"7\"", 1, 6144 },   { "selected_algorithm=\"-1\"", 1, 6144 },
        { "selected_algorithm=\"5\"", 1, 6144 },
    };

    for (const auto& c : cases)
    {
        TamskVstAudioProcessor p;
        p.prepareToPlay (48000.0, 512);
        // Variant 1 is the starting point because it tells the outcomes apart: a restored 0 must
        // move to variant 0, whereas 7, -1 and 5 must leave 1 in place.
        ASSERT_TRUE (p.selectAlgorithm (1));

        const auto blob = blobWithXml (stateXml (p, c.attribute));
        p.setStateInformation (blob.getData(), (int) blob.getSize());

        EXPECT_EQ (p.selectedAlgorithm.load(), c.selected) << c.attribute;
        // The selection is only a number in the state, so the network actually installed is
        // checked separately.
        EXPECT_EQ (p.getInstalledVariant(), c.selected) << c.attribute << ": the state names the network that runs";
        EXPECT_EQ (p.lowLatency.load(), c.latency == 2048) << c.attribute;
        EXPECT_EQ (p.getLatencySamples(), c.latency) << c.attribute;
        // The two modes differ by 6144 - 2048 = 4096 samples and by four look-ahead hops, which
        // makes 1024 samples a hop at this rate.
        EXPECT_EQ (p.masterEngine.lookAheadHops.load(), c.latency == 2048 ? 0 : 4) << c.attribute;
    }
}

TEST (Processor, RestoredZeroLoadsNothingWhileVariantZeroRunsOrNothingIsBuilt)
{
    // A fresh instance: the restore records 0 and builds nothing; the first preparation builds it.
    TamskVstAudioProcessor fresh;
    const auto zero = blobWithXml (stateXml (fresh, "selected_algorithm=\"0\""));
    fresh.setStateInformation (zero.getData(), (int) zero.getSize());
    // Selecting 0 before any preparation records the number but must leave the engine without a
    // network.
    EXPECT_FALSE (fresh.masterEngine.hasNetwork());
    EXPECT_EQ (fresh.selectedAlgorithm.load(), 0);
    fresh.prepareToPlay (48000.0, 512);
    EXPECT_EQ (fresh.getInstalledVariant(), 0);

    // Variant 0 running: the holders keep the very network they hold.
    const auto* running = fresh.masterEngine.modelLow->getNetwork();
    fresh.setStateInformation (zero.getData(), (int) zero.getSize());
    // Comparing the pointer, not the variant number, is what shows that nothing was reloaded: a
    // second copy of variant 0 would report 0 too.
    EXPECT_EQ (fresh.masterEngine.modelLow->getNetwork(), running);

    // A restored 2 before the first preparation is built at once and survives it.
    TamskVstAudioProcessor early;
    const auto two = blobWithXml (stateXml (early, "selected_algorithm=\"2\""));
    early.setStateInformation (two.getData(), (int) two.getSize());
    EXPECT_EQ (early.getInstalledVariant(), 2);
    // Prepared at 44.1 kHz here. The latency in samples is the same 6144 that the other tests see
    // at 48 kHz.
    early.prepareToPlay (44100.0, 512);
    EXPECT_EQ (early.getInstalledVariant(), 2);
    EXPECT_EQ (early.getLatencySamples(), 6144);
}

// The root tag decides whether the parameters are taken, but the selection is read from whatever
// root there is. Both blobs carry a sensitivity of 90, so a leak would replace the 33 set here.
TEST (Processor, AnotherRootTagKeepsTheParametersButAppliesItsSelection)
{
    TamskVstAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    setParam (p, "instat_sensitivity", 33.0f);

    const auto blob = blobWithXml ("<OtherPlugin selected_algorithm=\"4\"><PARAM id=\"instat_sensitivity\" value=\"90\"/></OtherPlugin>");
    p.setStateInformation (blob.getData(), (int) blob.getSize());

    EXPECT_FLOAT_EQ (*p.parameters.getRawParameterValue ("instat_sensitivity"), 33.0f);
    EXPECT_EQ (p.selectedAlgorithm.load(), 4);
    EXPECT_EQ (p.getInstalledVariant(), 4);
    EXPECT_TRUE (p.lowLatency.load());
    EXPECT_EQ (p.getLatencySamples(), 2048);

    // Without the attribute it reads 0: back to variant 0 and the normal latency.
    const auto bare = blobWithXml ("<brisquel><PARAM id=\"instat_sensitivity\" value=\"90\"/></brisquel>");
    // Starts from variant 4 in low latency, so both the network and the latency have to change
    // back.
    p.setStateInformation (bare.getData(), (int) bare.getSize());
    EXPECT_FLOAT_EQ (*p.parameters.getRawParameterValue ("instat_sensitivity"), 33.0f);
    EXPECT_EQ (p.getInstalledVariant(), 0);
    EXPECT_EQ (p.getLatencySamples(), 6144);
}

TEST (Processor, RoomSizeArrowsKeepTheLatencyMode)
{
    // The settings' choices bring their latency mode; the room-size arrows change the network only.
    TamskVstAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (p.selectAlgorithm (4));
    ASSERT_EQ (p.getLatencySamples(), 2048);

    // Through selectAlgorithm variant 1 would bring 6144 samples. Loaded as a room size it must
    // leave the 2048 that came with variant 4.
    ASSERT_TRUE (p.loadRoomSize (1));
    EXPECT_EQ (p.selectedAlgorithm.load(), 1);
    EXPECT_EQ (p.getInstalledVariant(), 1);
    EXPECT_TRUE (p.lowLatency.load());
    EXPECT_EQ (p.getLatencySamples(), 2048);

    ASSERT_TRUE (p.selectAlgorithm (2));
    EXPECT_FALSE (p.lowLatency.load());
    EXPECT_EQ (p.getLatencySamples(), 6144);
    // The same rule from the other side: variant 2 has set the normal mode, and a room size loaded
    // on top keeps it.
    ASSERT_TRUE (p.loadRoomSize (3));
    EXPECT_EQ (p.getLatencySamples(), 6144);

    // Numbers outside 0..4 are refused, and the selection stays at 3 from the last load that
    // worked.
    EXPECT_FALSE (p.loadRoomSize (5));
    EXPECT_FALSE (p.loadRoomSize (-1));
    EXPECT_EQ (p.selectedAlgorithm.load(), 3);
}

// Bad values are dropped one at a time, not the whole blob: low_attack, which comes after the two
// bad ones, must still arrive as 12.5.
TEST (Processor, NonFiniteRestoredValuesKeepTheCurrentOnes)
{
    TamskVstAudioProcessor p;
    // Not the default of 0, so falling back to the default for "nan" would fail. Likewise the
    // "inf" must leave the sensitivity at 75 and not clamp it to the maximum of 120.
    setParam (p, "makeup_gain", 2.0f);
    const auto blob = blobWithXml ("<BrisquelPro selected_algorithm=\"0\"><PARAM id=\"makeup_gain\" value=\"nan\"/>"
                                   "<PARAM id=\"instat_sensitivity\" value=\"inf\"/><PARAM id=\"low_attack\" value=\"12.5\"/></BrisquelPro>");
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_FLOAT_EQ (*p.parameters.getRawParameterValue ("makeup_gain"), 2.0f);
    EXPECT_FLOAT_EQ (*p.parameters.getRawParameterValue ("instat_sensitivity"), 75.0f);
    EXPECT_FLOAT_EQ (*p.parameters.getRawParameterValue ("low_attack"), 12.5f);
}

TEST (Processor, FailedVariantLoadKeepsTheRunningNetwork)
{
    if (reverbFixtureText().empty())
        GTEST_SKIP() << "no reverb network fixture";

    TamskVstAudioProcessor p;
    // The fixture is installed under the number 1, so the state has a variant to name while the
    // failed loads go on.
    ASSERT_TRUE (p.loadModelFromText (reverbFixtureText(), 1));
    p.prepareToPlay (48000.0, 512); // a network is installed: preparing loads nothing
    const auto* net = p.masterEngine.modelLow->getNetwork();
    ASSERT_NE (net, nullptr);

    // Only variants that are not built in can fail here. When all five are present the loop checks
    // nothing, and the broken text below is the one failing load.
    for (int v = 0; v <= 4; ++v)
    {
        if (brisquelpro::ReverbModel::isVariantAvailable (v))
            continue;

        EXPECT_FALSE (p.selectAlgorithm (v));
        EXPECT_EQ (p.masterEngine.modelLow->getNetwork(), net);
        EXPECT_EQ (p.selectedAlgorithm.load(), 1) << "the state must name the network that runs";
        EXPECT_FALSE (p.getLastLoadError().isEmpty());
    }

    // Text that cannot be parsed must also leave the network alone. The middle and high holders
    // are compared with the pointer taken from the low one, so all three share a single network.
    EXPECT_FALSE (p.loadModelFromText ("{ broken"));
    EXPECT_EQ (p.masterEngine.modelMid->getNetwork(), net);
    EXPECT_EQ (p.masterEngine.modelHigh->getNetwork(), net);
}

// While bypassed, the output must be the input delayed by the reported latency, so that switching
// the bypass does not shift the track in time. This is checked at a normal and a high sample rate.
TEST (Processor, HostBypassDelaysByTheLatency)
{
    for (double rate : { 48000.0, 192000.0 })
    {
        auto p = makeProcessor (2);
        p->prepareToPlay (rate, 512);
        const int latency = p->getLatencySamples();
        // Leaves 3000 samples to compare once the delay has filled. With a latency of 6144 that is
        // 9144 samples: nine blocks of 1000 and a last one of 144.
        const int n = latency + 3000;
        // Each channel gets its own noise, so crossed channels would be noticed.
        const auto l = noise (n, 0.5f, 2), r = noise (n, 0.5f, 3);

        std::vector<std::vector<float>> out { l, r };
        // Blocks of 1000 samples are longer than the 512 announced to prepareToPlay, so the bypass
        // path must cope with more than it was prepared for.
        juce::AudioBuffer<float> buffer (2, 1000);
        juce::MidiBuffer midi;
        for (int pos = 0; pos < n; pos += 1000)
        {
            const int len = std::min (1000, n - pos);
            // A view onto the same memory with the current length, so the short last block reports
            // its true size.
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, len);
            view.copyFrom (0, 0, l.data() + pos, len);
            view.copyFrom (1, 0, r.data() + pos, len);
            p->processBlockBypassed (view, midi);
            std::copy_n (view.getReadPointer (0), len, out[0].data() + pos);
            std::copy_n (view.getReadPointer (1), len, out[1].data() + pos);
        }

        // The allowed error is exactly zero: samples must pass through bit for bit, with no gain
        // or filtering.
        EXPECT_EQ (maxDelayedError (l, out[0], latency, 0, n), 0.0f) << rate;
        EXPECT_EQ (maxDelayedError (r, out[1], latency, 0, n), 0.0f) << rate;
    }
}

TEST (Processor, ZeroChannelAndZeroLengthBlocksAreHarmless)
{
    // Such blocks leave every sample and the signal path alone: the impulse fed afterwards still
    // comes out exactly one latency later.
    TamskVstAudioProcessor p;
    // With a maximum reduction of 0 the impulse must come back at full height, which the last
    // check relies on.
    setParam (p, "instat_max_red", 0.0f);
    p.prepareToPlay (48000.0, 512);
    const int latency = p.getLatencySamples();
    juce::MidiBuffer midi;

    // Samples but no channels here, then channels but no samples below. Both entry points must
    // accept either.
    juce::AudioBuffer<float> none (0, 512);
    p.processBlock (none, midi);
    p.processBlockBypassed (none, midi);

    juce::AudioBuffer<float> empty (2, 0);
    p.processBlock (empty, midi);
    p.processBlockBypassed (empty, midi);

    juce::AudioBuffer<float> untouched (2, 16);
    untouched.clear();
    untouched.setSample (0, 3, 0.25f);
    // This view has length zero but points at real samples, so a write that ignored the length
    // would change the 0.25 or raise the magnitude of the 16 samples.
    juce::AudioBuffer<float> emptyView (untouched.getArrayOfWritePointers(), 2, 0);
    p.processBlock (emptyView, midi);
    EXPECT_EQ (untouched.getSample (0, 3), 0.25f);
    EXPECT_EQ (untouched.getMagnitude (0, 16), 0.25f);

    // Long enough for the delayed impulse: with a latency of 6144 the input has 8192 samples and
    // the peak is due at 6244.
    std::vector<float> in ((size_t) latency + 2048, 0.0f);
    in[100] = 1.0f;
    const auto out = stream (p, { in, in }, { 512 });
    for (int ch = 0; ch < 2; ++ch)
    {
        int peak = 0;
        for (int i = 1; i < (int) in.size(); ++i)
            if (std::abs (out[(size_t) ch][(size_t) i]) > std::abs (out[(size_t) ch][(size_t) peak]))
                peak = i;
        // Had one of the empty blocks advanced the delay or restarted the path out of step, the
        // peak would land elsewhere.
        EXPECT_EQ (peak, 100 + latency) << "channel " << ch;
        EXPECT_NEAR (out[(size_t) ch][(size_t) peak], 1.0f, 1e-5f) << "channel " << ch;
    }
}

TEST (Processor, ConcurrentLoadsStateAndCallbacksWhileAudioRuns)
{
    // The audio thread processes without pause while the message thread swaps networks,
    // restores states (switching the latency mode), replaces the sample callbacks, solos bands,
    // moves parameters and reads the displays' frames. Run under ASan/TSan to see races and
    // use-after-free; here it checks that the audio stays finite and the callbacks stop.
    auto p = makeProcessor (2);
    // Without the fixture the test still runs. Swaps are then left to selectAlgorithm and the
    // restored states.
    const bool haveNetwork = ! reverbFixtureText().empty();
    if (haveNetwork)
        ASSERT_TRUE (p->loadModelFromText (reverbFixtureText()));
    p->prepareToPlay (48000.0, 256);

    TamskVstAudioProcessor other;
    setParam (other, "expert_mode", 1.0f);
    other.selectAlgorithm (4);
    // Two states that differ in their latency mode, prepared ahead so that each round only has to
    // apply one.
    const auto lowLatencyState = stateOf (other);
    other.selectAlgorithm (0);
    const auto normalState = stateOf (other);

    std::atomic<bool> stop { false }, finite { true };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        // The noise for 64 blocks is made once and reused in a cycle, so the loop spends its time
        // in processBlock.
        const auto src = noise (256 * 64, 0.3f, 9);
        for (int block = 0; ! stop.load(); ++block)
        {
            const int offset = (block % 64) * 256;
            buffer.copyFrom (0, 0, src.data() + offset, 256);
            buffer.copyFrom (1, 0, src.data() + offset, 256, 0.5f);
            p->processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)))
                        finite = false;
        }
    });

    float frame[1025];
    float samples[4096];
    for (int round = 0; round < 12; ++round)
    {
        // Rounds 0, 3, 6 and 9 load the fixture, as variant 0 in the even rounds and as variant 4
        // in the odd ones.
        if (haveNetwork && round % 3 == 0)
            p->loadModelFromText (reverbFixtureText(), round % 2 == 0 ? 0 : 4);

        p->selectAlgorithm (round % 5);
        // Alternates on each round, so the latency mode keeps switching under the running audio.
        const auto& blob = round % 2 == 0 ? lowLatencyState : normalState;
        p->setStateInformation (blob.getData(), (int) blob.getSize());

        // On the heap on purpose: it is deleted within the round, so a call that came too late
        // would touch freed memory and be reported by ASan.
        auto* calls = new std::atomic<int> { 0 };
        p->setInputSampleCallback ([calls] (float) { calls->fetch_add (1); });
        p->setPublishDisplaySamples (true);
        // Waits about two seconds at most for the audio thread to make its first call. The check
        // on the count below fails if none came.
        for (int wait = 0; wait < 2000 && calls->load() == 0; ++wait)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        // Must not return while the old callback is still running on the audio thread, because the
        // counter it uses is deleted two statements later.
        p->setInputSampleCallback ({});
        const int seen = calls->load();
        delete calls; // the audio thread must no longer call into it
        EXPECT_GT (seen, 0);

        p->setBandSolo (round % 3 == 0, round % 3 == 1, false);
        setParam (*p, "makeup_gain", (float) (round % 10));
        setParam (*p, "instat_max_red", round % 4 == 0 ? 0.0f : 80.0f);
        // The copied data is not looked at. These reads are here to overlap with the audio thread
        // writing the same histories.
        p->masterEngine.outputHistory.copyFrame (0, frame, nullptr);
        p->masterEngine.reductionHistory.copyFrame (-1, frame, nullptr);
        p->readInputSamples (samples, 4096);
        p->readOutputSamples (samples, 4096);
        (void) p->getInputLevel();
    }

    stop = true;
    // The thread uses p and the two flags by reference, so it has to end before they go out of
    // scope and before the result is read.
    audio.join();
    EXPECT_TRUE (finite.load());
}
