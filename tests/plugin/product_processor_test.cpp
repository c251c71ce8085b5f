// The processor base on a tiny product: its named program, state blobs (round trip, foreign and
// malformed blobs, values that are not finite numbers), the layout rule and the meters' host rule.
#include <qv_plugin/ProductProcessor.h>

#include <gtest/gtest.h>

#include <cstring>

using quenvald::plugin::ProductProcessor;

namespace
{
// The smallest product that can exercise the base: two parameters and one extra state attribute,
// with empty audio and no editor. The tree's type "Tiny" is also the root tag of its saved state.
class TinyProcessor : public ProductProcessor
{
public:
    TinyProcessor()
        : ProductProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
          tree (*this, nullptr, "Tiny", createLayout())
    {
    }

    // Static because it runs in the constructor's initialiser list, before the object is complete.
    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "gain", 1 }, "Gain",
                                                                 juce::NormalisableRange<float> (0.0f, 10.0f, 0.01f), 1.0f));
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "on", 1 }, "On", false));
        return layout;
    }

    const juce::String getName() const override { return "Tiny"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }

    // Takes the value in the parameter's own units and converts it to the 0 to 1 form that the
    // host call expects: a gain of 2.5 in the range 0 to 10 becomes 0.25. The id must exist, as
    // the pointer is not checked.
    void set (const char* id, float value)
    {
        auto* p = tree.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    // Returns the value in the parameter's own units, with 0 or 1 for the switch.
    float get (const char* id) const { return tree.getRawParameterValue (id)->load(); }

    juce::MemoryBlock save()
    {
        juce::MemoryBlock mb;
        getStateInformation (mb);
        return mb;
    }

    juce::AudioProcessorValueTreeState tree;
    int mode = 0;
    // Counts the calls of readStateAttributes, so a test can tell a blob that was refused early
    // from one that was read but happened to change nothing.
    int attributeReads = 0;

protected:
    juce::AudioProcessorValueTreeState& getParameterTree() override { return tree; }
    void writeStateAttributes (juce::XmlElement& root) override { root.setAttribute ("mode", mode); }

    void readStateAttributes (const juce::XmlElement& root) override
    {
        ++attributeReads;
        // A missing attribute gives -1, which no test uses as a mode, so it cannot be mistaken for
        // a restored value.
        mode = root.getIntAttribute ("mode", -1);
    }
};

// A blob as JUCE writes it: "VC2!", the text's length, the text and a terminating zero.
juce::MemoryBlock blobWithText (const juce::String& text, juce::uint32 magic = 0x21324356)
{
    juce::MemoryBlock mb;
    const auto utf8 = text.toUTF8();
    // The length counts UTF-8 bytes, not characters, and leaves out the terminating zero appended
    // below.
    const auto len = (juce::uint32) std::strlen (utf8);
    // On a little-endian machine the low byte goes first, so 0x21324356 is stored as the
    // characters V, C, 2 and !.
    mb.append (&magic, 4);
    mb.append (&len, 4);
    mb.append (utf8.getAddress(), len);
    mb.append ("\0", 1);
    return mb;
}

// The values go in as raw text, so a test can store something that is no number at all. The mode
// is fixed at 7, which shows whether the attributes were read.
juce::String tinyXml (const juce::String& gainValue, const juce::String& onValue = "1", const juce::String& tag = "Tiny")
{
    return "<" + tag + " mode=\"7\"><PARAM id=\"gain\" value=\"" + gainValue + "\"/><PARAM id=\"on\" value=\"" + onValue + "\"/></" + tag + ">";
}
} // namespace

TEST (ProductProcessor, OneProgramNamedAfterTheProductAndNoMidi)
{
    TinyProcessor p;
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Tiny");
    // Neither call may have an effect: there is no program 3 to select, and the name follows the
    // product.
    p.setCurrentProgram (3);
    p.changeProgramName (0, "Renamed");
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Tiny");

    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
}

TEST (ProductProcessor, StateRoundTripCarriesParametersAndProductAttributes)
{
    TinyProcessor a;
    // All three values differ from the defaults of 1, off and 0, so a restore that did nothing
    // would be noticed.
    a.set ("gain", 4.37f);
    a.set ("on", 1.0f);
    a.mode = 3;
    const auto blob = a.save();

    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Tiny");
    EXPECT_EQ (xml->getIntAttribute ("mode"), 3);
    EXPECT_EQ (xml->getNumChildElements(), 2);

    TinyProcessor b;
    b.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_FLOAT_EQ (b.get ("gain"), 4.37f);
    EXPECT_EQ (b.get ("on"), 1.0f);
    EXPECT_EQ (b.mode, 3);
    EXPECT_EQ (b.attributeReads, 1);
    // Saving the restored state must give the same bytes, so repeated saving and loading cannot
    // make a session drift.
    EXPECT_EQ (b.save(), blob);
}

TEST (ProductProcessor, MalformedOrForeignBlobsChangeNothing)
{
    TinyProcessor p;
    // Gain 2.5 and mode 4 differ from the 6 and 7 in the blobs, so a blob taken by mistake would
    // show up in the saved state.
    p.set ("gain", 2.5f);
    p.mode = 4;
    const auto before = p.save();
    const auto good = blobWithText (tinyXml ("6"));

    struct Case
    {
        const char* what;
        juce::MemoryBlock blob;
    };
    std::vector<Case> cases;
    cases.push_back ({ "empty", {} });
    // The header is 8 bytes, 4 of magic and 4 of length. The cuts run from a single byte to a
    // whole header with no text behind it.
    for (size_t n = 1; n <= 8; ++n)
        cases.push_back ({ "header only", juce::MemoryBlock (good.getData(), n) });
    cases.push_back ({ "wrong magic", blobWithText (tinyXml ("6"), 0x21324357) });
    // Besides zero, these lengths have the top bit set, so they turn negative if read as signed
    // 32-bit numbers.
    for (juce::uint32 len : { 0u, 0x80000000u, 0xffffffffu })
    {
        auto withLength = good;
        // Overwrites bytes 4 to 7, the length field, and leaves the magic and the text intact.
        withLength.copyFrom (&len, 4, 4);
        cases.push_back ({ len == 0 ? "zero length" : "huge length", withLength });
    }
    // The header survives and still announces the full length, but the data ends in the middle of
    // the text.
    cases.push_back ({ "truncated", juce::MemoryBlock (good.getData(), good.getSize() / 2) });
    cases.push_back ({ "not XML", blobWithText ("gain=6 on=1") });
    cases.push_back ({ "other root tag", blobWithText (tinyXml ("6", "1", "Other")) });
    cases.push_back ({ "random bytes", juce::MemoryBlock ("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c", 12) });

    for (const auto& c : cases)
    {
        p.setStateInformation (c.blob.getData(), (int) c.blob.getSize());
        EXPECT_EQ (p.save(), before) << c.what;
        // The refusal has to come before the product's own hook runs, since a product could change
        // its state there.
        EXPECT_EQ (p.attributeReads, 0) << c.what;
    }

    p.setStateInformation (nullptr, 100);
    EXPECT_EQ (p.save(), before);

    // The good blob itself is taken, so the cases above were refused for what they broke.
    p.setStateInformation (good.getData(), (int) good.getSize());
    EXPECT_FLOAT_EQ (p.get ("gain"), 6.0f);
    EXPECT_EQ (p.mode, 7);
}

TEST (ProductProcessor, ValuesThatAreNotFiniteNumbersKeepTheCurrentValue)
{
    // 1e999 is written like a number but overflows a double. "2,5" and "1.5dB" start with a valid
    // number, so a parser that stops at the first odd character would accept them.
    for (const char* value : { "nan", "NaN", "inf", "-inf", "1e999", "loud", "", "0x10", "2,5", "1.5dB" })
    {
        // A new processor for each text, so that the switch and the mode start from off and 0 and
        // prove that this blob was read.
        TinyProcessor p;
        p.set ("gain", 2.5f);
        const auto blob = blobWithText (tinyXml (value));
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_FLOAT_EQ (p.get ("gain"), 2.5f) << value;
        EXPECT_EQ (p.get ("on"), 1.0f) << value; // the rest of the state is taken
        EXPECT_EQ (p.mode, 7) << value;
    }

    TinyProcessor p;
    // The sign and the exponent are valid: the text means -0.15, which lies below the gain's range
    // of 0 to 10.
    const auto blob = blobWithText (tinyXml ("-1.5e-1", "1"));
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_FLOAT_EQ (p.get ("gain"), 0.0f); // a number, clamped into the range
}

TEST (ProductProcessor, LayoutRuleMonoToMonoOrStereoToStereo)
{
    using S = juce::AudioChannelSet;
    struct Case
    {
        S in, out;
        bool ok;
    };
    // Equal layouts are not enough: LCR and 5.1 match on both sides and are still refused, as is a
    // pair with one side disabled.
    const Case cases[] = {
        { S::mono(), S::mono(), true },          { S::stereo(), S::stereo(), true },
        { S::mono(), S::stereo(), false },       { S::stereo(), S::mono(), false },
        { S::disabled(), S::stereo(), false },   { S::stereo(), S::disabled(), false },
        { S::createLCR(), S::createLCR(), false }, { S::create5point1(), S::create5point1(), false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (c.in);
        l.outputBuses.add (c.out);
        EXPECT_EQ (quenvald::plugin::isMatchingMonoOrStereo (l), c.ok) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (ProductProcessor, MetersFreezeOnlyDuringOfflineRendersInAdobeHosts)
{
    using H = juce::PluginHostType;
    struct Case
    {
        H::HostType host;
        bool offline, frozen;
    };
    // Both conditions are needed: an Adobe host in real time and another host rendering offline
    // each leave the meters running.
    const Case cases[] = {
        { H::AdobeAudition, true, true },   { H::AdobePremierePro, true, true },
        { H::AdobeAudition, false, false }, { H::AdobePremierePro, false, false },
        { H::Reaper, true, false },         { H::SteinbergCubase10, true, false },
        { H::UnknownHost, true, false },
    };

    TinyProcessor p;
    // This has to be checked before the loop, where setHostType replaces the detected host.
    EXPECT_EQ (p.getHostType(), H().type); // detected by default

    for (const auto& c : cases)
    {
        // One processor serves all the cases, so host and render mode are both set each time and
        // nothing carries over from the previous row.
        p.setHostType (c.host);
        p.setNonRealtime (c.offline);
        EXPECT_EQ (p.metersFrozen(), c.frozen) << c.host << (c.offline ? " offline" : " real time");
    }
}
