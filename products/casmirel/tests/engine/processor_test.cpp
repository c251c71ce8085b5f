// Processor identity, parameters, buses, the host bypass and the saved state with its curve.
#include "casmirel_test_support.h"

#include "casmirel/StateFormat.h"
#include "processor_test_utils.h"
#include "signal_test_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace casmirel;

namespace
{
// Each call serialises the processor again into a block of its own. Callers below take the pointer
// from one call and the size from a second within one expression. That holds because both
// temporaries live until the expression ends and the state does not change between the calls.
juce::MemoryBlock stateOf (TamskVstAudioProcessor& p)
{
    juce::MemoryBlock mb;
    p.getStateInformation (mb);
    return mb;
}

juce::MemoryBlock blobOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock mb;
    juce::AudioProcessor::copyXmlToBinary (xml, mb);
    return mb;
}

// getStaticCurve writes through a bare pointer, so the vector must already hold all 309 points
// before the call.
std::vector<float> curveOf (TamskVstAudioProcessor& p)
{
    std::vector<float> c (309);
    p.getStaticCurve (c.data());
    return c;
}

// A fixed seed gives the same curve on every run of a build. The range -1 to 4 has to stay inside
// SpectralEqEngine::minCut and maxCut: setStaticCurve holds values beyond them at the limit, and
// the bit comparisons against the original curve would then fail.
std::vector<float> randomCurve (unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-1.0f, 4.0f);
    std::vector<float> c (309);
    for (auto& v : c)
        v = d (rng);
    return c;
}

// Compares representations, not values: 0.0f and -0.0f differ here although == calls them equal,
// and a NaN matches an identical NaN. The size test comes first so that memcmp never reads past
// the shorter vector.
bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}
} // namespace

TEST (CasmirelProcessor, TwentySevenParametersWithIdsRangesDefaultsAndAutomation)
{
    TamskVstAudioProcessor p;
    EXPECT_EQ (p.getName(), "Casmirel");
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getProgramName (0), "Casmirel");

    struct Row { const char* id; const char* name; float min, max, def; bool automatable; };
    // Row order is part of the contract, since the loop matches rows to parameters by position.
    // The bundle tests also address parameters by index, for example 8 for makeup_gain_static and
    // 24 for static_mode, so inserting a row in the middle shifts them.
    const Row table[] = {
        { "max_reduction", "Max Reduction", 0, 24, 12, true },         { "offset", "Threshold", 0, 10, 0, true },
        { "sensitivity", "Amount", 0, 200, 100, true },                { "speed", "Speed", 1, 100, 100, true },
        { "broadband_release", "Release", 0, 500, 0, true },           { "low_mid_freq", "Low/Mid Band Freq", 100, 900, 250, true },
        { "mid_high_freq", "Mid/High Band Freq", 1000, 6000, 2500, true },
        { "makeup_gain", "Make-Up Gain Dynamic Mode", 0, 10, 0, false },
        { "makeup_gain_static", "Make-Up Gain Static Mode", 0, 10, 0, false },
        { "spectral_mode", "Spectral Focus Mode", 0, 1, 0, true },     { "bypass", "Bypass", 0, 1, 0, true },
        { "max_reduction_low", "Max Reduction Low", 0, 24, 12, true }, { "offset_low", "Threshold Low", 0, 10, 0, true },
        { "sensitivity_low", "Amount Low", 0, 200, 100, true },        { "low_speed", "Speed Low", 1, 100, 100, true },
        { "max_reduction_mid", "Max Reduction Mid", 0, 24, 12, true }, { "offset_mid", "Threshold Mid", 0, 10, 0, true },
        { "sensitivity_mid", "Amount Mid", 0, 200, 100, true },        { "mid_speed", "Speed Mid", 1, 100, 100, true },
        { "max_reduction_high", "Max Reduction High", 0, 24, 12, true }, { "offset_high", "Threshold High", 0, 10, 0, true },
        { "sensitivity_high", "Amount High", 0, 200, 100, true },      { "high_speed", "Speed High", 1, 100, 100, true },
        { "only_residual", "Difference", 0, 1, 0, true },              { "static_mode", "Static Mode", 0, 1, 0, true },
        { "expert_mode", "Expert Mode", 0, 1, 0, true },               { "auto_makeup_mode", "AutoMakeUp DynamicMode", 0, 1, 1, true },
    };

    const auto& params = p.getParameters();
    // Fatal on purpose: the loop below indexes both the parameter list and the table up to 26.
    ASSERT_EQ (params.size(), 27);
    for (int i = 0; i < 27; ++i)
    {
        // The list holds base-class pointers, which offer neither the ID nor the range read below.
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (param, nullptr);
        const auto& r = table[i];
        EXPECT_EQ (param->getParameterID(), r.id) << i;
        // The argument is the longest name allowed; 100 leaves every name in the table uncut.
        EXPECT_EQ (param->getName (100), r.name) << i;
        EXPECT_EQ (param->isAutomatable(), r.automatable) << r.id;
        const auto& range = param->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, r.min) << r.id;
        EXPECT_FLOAT_EQ (range.end, r.max) << r.id;
        // getDefaultValue is normalised to 0..1, so it is converted back to plain units before the
        // comparison, whatever the skew of the range. The tolerance absorbs the rounding of that
        // conversion.
        EXPECT_NEAR (param->convertFrom0to1 (param->getDefaultValue()), r.def, 1e-4f) << r.id;
    }
    EXPECT_EQ (p.getBypassParameter(), nullptr); // "bypass" is the engine's own switch
}

TEST (CasmirelProcessor, AcceptsMonoAndStereoOnlyAndTheHostBypassDelaysByTheLatency)
{
    TamskVstAudioProcessor p;
    auto layout = [] (juce::AudioChannelSet in, juce::AudioChannelSet out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    EXPECT_TRUE (p.checkBusesLayoutSupported (layout (juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono())));
    EXPECT_TRUE (p.checkBusesLayoutSupported (layout (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout (juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo())));

    for (double rate : { 48000.0, 96000.0, 192000.0 })
        for (bool isStatic : { false, true })
        {
            // The mode is chosen before prepareToPlay, so that the latency read next belongs to
            // this pairing of rate and mode.
            quenvald::test::setParameter (p.parameters, ids::staticMode, isStatic ? 1.0f : 0.0f);
            p.prepareToPlay (rate, 512);
            const int d = p.getLatencySamples();
            // The 2000 samples beyond the latency leave room for the delayed impulse: sent at
            // index 0, it has to come out at index d.
            std::vector<float> x ((size_t) d + 2000, 0.0f);
            x[0] = 1.0f;
            // The block sizes include a single sample and 4096, which is more than the 512
            // announced to prepareToPlay. The last argument selects the host bypass.
            const auto y = quenvald::test::streamThrough (p, { x, x }, { 300, 1, 4096 }, true);
            EXPECT_EQ (quenvald::test::argMaxAbs (y[0]), d) << rate;
            EXPECT_EQ (quenvald::test::argMaxAbs (y[1]), d) << rate;
        }
}

TEST (CasmirelState, RoundTripCarriesTheCurveBitForBit)
{
    TamskVstAudioProcessor fresh;
    auto xml = juce::AudioProcessor::getXmlFromBinary (stateOf (fresh).getData(), (int) stateOf (fresh).getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("Casmirel"));
    EXPECT_EQ (xml->getNumChildElements(), 27);
    // An untouched curve is 309 zero floats. At 4 bytes each and two digits per byte that makes
    // 309 * 8 = 2472 characters, all "0".
    EXPECT_EQ (xml->getStringAttribute ("gains"), juce::String::repeatedString ("0", 2472));

    const float one = 1.0f;
    // Fixes the byte order of the format: 1.0f is 0x3f800000, and its bytes are written lowest
    // first, as 00 00 80 3f.
    EXPECT_EQ (toHexString (&one, 4), "0000803f");

    TamskVstAudioProcessor a;
    const auto curve = randomCurve (7);
    a.setStaticCurve (curve.data());
    // Moved away from the default of 100, so that the 150 read back from the second instance can
    // only come from the saved state.
    quenvald::test::setParameter (a.parameters, ids::sensitivity, 150.0f);
    const auto saved = stateOf (a);

    TamskVstAudioProcessor b;
    b.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_TRUE (sameBits (curveOf (b), curve));
    EXPECT_FLOAT_EQ (b.params.sensitivity.get(), 150.0f);

    // Upper-case hex and one trailing character are accepted.
    auto x = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    // The extra digit makes 2473 characters, half a byte too many, and the reader still takes the
    // 309 whole values.
    x->setAttribute ("gains", x->getStringAttribute ("gains").toUpperCase() + "7");
    TamskVstAudioProcessor c;
    c.setStateInformation (blobOf (*x).getData(), (int) blobOf (*x).getSize());
    EXPECT_TRUE (sameBits (curveOf (c), curve));

    // A foreign root with a valid curve changes the curve and nothing else.
    juce::XmlElement foreign ("SomethingElse");
    foreign.setAttribute ("gains", juce::String (toHexString (curve.data(), 309 * 4)));
    // Shaped like a parameter entry with a known ID. Under the foreign root it must be ignored, so
    // sensitivity stays at its default of 100 instead of becoming 10.
    auto* param = foreign.createNewChildElement ("PARAM");
    param->setAttribute ("id", "sensitivity");
    param->setAttribute ("value", 10.0);
    TamskVstAudioProcessor d;
    d.setStateInformation (blobOf (foreign).getData(), (int) blobOf (foreign).getSize());
    EXPECT_TRUE (sameBits (curveOf (d), curve));
    EXPECT_FLOAT_EQ (d.params.sensitivity.get(), 100.0f);

    // One range for writing and reading: whatever a writer hands the curve (a dynamic curve of
    // 17.3 nepers, a -25 boost, a value that is not finite) is held as the cut the engine applies
    // and the reader accepts, so it comes back bit for bit.
    std::vector<float> extreme (309, 1.0f);
    extreme[0] = 17.3f;
    extreme[1] = -25.0f;
    extreme[2] = std::numeric_limits<float>::quiet_NaN();
    // The limits themselves are included because both ends of the range count as valid: they must
    // survive the save and the reload unchanged.
    extreme[3] = SpectralEqEngine::maxCut;
    extreme[4] = SpectralEqEngine::minCut;
    TamskVstAudioProcessor e;
    e.setStaticCurve (extreme.data());
    const auto held = curveOf (e);
    EXPECT_EQ (held[0], SpectralEqEngine::maxCut);
    EXPECT_EQ (held[1], SpectralEqEngine::minCut);
    EXPECT_EQ (held[2], 0.0f);
    TamskVstAudioProcessor f;
    f.setStateInformation (stateOf (e).getData(), (int) stateOf (e).getSize());
    // The comparison is with the held curve, not with the values handed in, because the limiting
    // happens in setStaticCurve, before anything is saved.
    EXPECT_TRUE (sameBits (curveOf (f), held));
}

TEST (CasmirelState, MalformedCurvesChangeNothing)
{
    TamskVstAudioProcessor p;
    const auto curve = randomCurve (8);
    p.setStaticCurve (curve.data());
    const auto good = stateOf (p);
    const juce::String hex = juce::AudioProcessor::getXmlFromBinary (good.getData(), (int) good.getSize())->getStringAttribute ("gains");

    // One float becomes eight characters, so point k occupies characters 8k to 8k + 7. The cases
    // below use this to replace point 0 or point 1 without changing the total length.
    auto valueHex = [] (float v) { return juce::String (toHexString (&v, 4)); };
    // The first three cases fail on length alone; the others keep 2472 characters and fail on
    // content. The last two are finite but out of range: the reader refuses such a curve outright,
    // whereas setStaticCurve would limit the value.
    const juce::String cases[][2] = {
        { "2470 characters", hex.substring (0, 2470) },
        { "2480 characters", hex + "00000000" },
        { "empty", "" },
        { "non-hex character", hex.replaceSection (100, 1, "g") },
        { "space", hex.replaceSection (8, 1, " ") },
        { "NaN", valueHex (std::numeric_limits<float>::quiet_NaN()) + hex.substring (8) },
        { "infinity", hex.substring (0, 8) + valueHex (std::numeric_limits<float>::infinity()) + hex.substring (16) },
        { "huge cut", valueHex (1.0e6f) + hex.substring (8) },
        { "huge boost", valueHex (-50.0f) + hex.substring (8) },
    };

    for (const auto& c : cases)
    {
        TamskVstAudioProcessor target;
        // A different seed from the saved curve, so that even a partly applied recall would show:
        // one bad value must leave all 309 points as they were.
        const auto other = randomCurve (9);
        target.setStaticCurve (other.data());
        auto x = juce::AudioProcessor::getXmlFromBinary (good.getData(), (int) good.getSize());
        x->setAttribute ("gains", c[1]);
        const auto blob = blobOf (*x);
        target.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_TRUE (sameBits (curveOf (target), other)) << c[0];
    }

    // Blobs that are no state at all.
    for (int size : { 0, 4, 8 })
    {
        TamskVstAudioProcessor target;
        target.setStaticCurve (curve.data());
        // The data is a valid state cut short. JUCE's binary XML starts with a 4-byte marker and a
        // 4-byte length, so these sizes give nothing, the marker alone, and a header without any
        // text.
        target.setStateInformation (good.getData(), size);
        EXPECT_TRUE (sameBits (curveOf (target), curve));
    }
}
