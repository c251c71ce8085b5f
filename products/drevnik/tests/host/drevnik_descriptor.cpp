// Drevnik's description for the host conformance suite.

#include "drevnik_host.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace drevnik::test
{
namespace
{
juce::MemoryBlock encipher (const std::string& text, const std::string& key)
{
    juce::MemoryBlock block;
    block.setSize (text.size() + 8, true);
    block.copyFrom (text.data(), 0, text.size());
    juce::BlowFish bf (key.data(), (int) key.size());
    block.setSize ((size_t) bf.encrypt (block.getData(), text.size(), block.getSize()));
    return block;
}
} // namespace

const HostModels& HostModels::get()
{
    static const HostModels models = [] {
        HostModels m;
        m.home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("drevnik_host_home_" + juce::String (getpid()) + "_", "", false);
        m.home.createDirectory();
        ::setenv ("HOME", m.home.getFullPathName().toRawUTF8(), 1);

        const auto product = m.home.getChildFile (".config/Quenvald/Drevnik");
        m.folder = product.getChildFile ("Models");
        m.folder.createDirectory();

        std::string key;
        juce::Random r;
        for (int i = 0; i < 20; ++i)
            key += "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[r.nextInt (36)];
        product.getChildFile ("model.key").replaceWithText (key);

        const auto text = juce::File (QV_NN_FIXTURES_DIR).getChildFile ("noise_model_1.json").loadFileAsString().toStdString();
        const auto good = encipher (text, key);
        m.folder.getChildFile ("hostgood.qvnd2").replaceWithData (good.getData(), good.getSize());
        m.folder.getChildFile ("second.qvnd2").replaceWithData (good.getData(), good.getSize());
        auto bad = encipher (text + "x", key);
        static_cast<char*> (bad.getData())[bad.getSize() - 3] ^= 0x5a; // the padding no longer deciphers
        m.folder.getChildFile ("badpadding.qvnd2").replaceWithData (bad.getData(), bad.getSize());
        const auto other = encipher (text, "AnotherKey0123456789");
        m.folder.getChildFile ("wrongkey.qvnd2").replaceWithData (other.getData(), other.getSize());
        ::mkfifo (m.folder.getChildFile ("fifo.qvnd2").getFullPathName().toRawUTF8(), 0600);
        juce::File ("/dev/zero").createSymbolicLink (m.folder.getChildFile ("zero.qvnd2"), true);
        const auto outside = m.home.getChildFile ("outside.qvnd2");
        outside.replaceWithData (good.getData(), good.getSize());
        outside.createSymbolicLink (m.folder.getChildFile ("escape.qvnd2"), true);
        const auto huge = m.folder.getChildFile ("huge.qvnd2");
        huge.create();
        [[maybe_unused]] const int rc = ::truncate (huge.getFullPathName().toRawUTF8(), 65 * 1024 * 1024);
        return m;
    }();
    return models;
}

// Set up before the first instance is created.
static const bool homeIsSet = (HostModels::get(), true);
} // namespace drevnik::test

namespace quenvald::test
{
namespace
{
using namespace drevnik::test;

// 3072 samples where the engine runs at the host rate (44.1 and 48 kHz); other rates are
// converted, and the plug-in reports the converted path's true delay. At 88.2 kHz the engine
// runs at 44.1 kHz, so the frame path alone is twice the base latency.
LatencyExpectation latencyFor (double rate)
{
    auto e = convertedRateLatency (rate, latency48k);
    if (rate == 88200.0)
    {
        e.nominal = 2 * latency48k;
        e.tolerance = (int) (0.02 * e.nominal + 64);
    }
    return e;
}
} // namespace

const ProductDescriptor& productUnderTest()
{
    static const ProductDescriptor descriptor = [] {
        auto d = namedDescriptor ("Drevnik", "Restoration");

        // Index order as the host sees it. The engine's "bypass" is an ordinary switch: JUCE's
        // wrapper adds the host bypass.
        d.parameters = {
            { "stat_sensitivity", "Steady Sensitivity", false, 0, 100, 0.01f, 50, 2 },
            { "instat_sensitivity", "Impulse Sensitivity", false, 0, 100, 0.01f, 50, 2 },
            { "stat_max_red", "Steady Max Reduction", false, 0, 15, 0.01f, 0, 2 },
            { "instat_max_red", "Impulse Max Reduction", false, 0, 80, 0.01f, 12, 2 },
            { "low_mid_freq", "Low/Mid Band Freq", false, 200, 1000, 0.01f, 400, 2 },
            { "mid_high_freq", "Mid/High Band Freq", false, 2000, 7000, 0.01f, 3000, 2 },
            { "makeup_gain", "Make-Up Gain", false, 0, 10, 0.1f, 0, 1 },
            { "spectral_mode", "Spectral Mode", true, 0, 1, 1, 0 },
            { "expert_mode", "Expert Mode", true, 0, 1, 1, 0 },
            { "bypass", "Bypass", true, 0, 1, 1, 0 },
            { "stat_sensitivity_low", "Steady Sensitivity Low", false, 0, 100, 0.01f, 50, 2 },
            { "instat_sensitivity_low", "Impulse Sensitivity Low", false, 0, 100, 0.01f, 50, 2 },
            { "stat_max_red_low", "Steady Max Reduction Low", false, 0, 15, 0.01f, 0, 2 },
            { "instat_max_red_low", "Impulse Max Reduction Low", false, 0, 80, 0.01f, 12, 2 },
            { "stat_sensitivity_mid", "Steady Sensitivity", false, 0, 100, 0.01f, 50, 2 },
            { "instat_sensitivity_mid", "Impulse Sensitivity Mid", false, 0, 100, 0.01f, 50, 2 },
            { "stat_max_red_mid", "Steady Max Reduction Mid", false, 0, 15, 0.01f, 0, 2 },
            { "instat_max_red_mid", "Impulse Max Reduction Mid", false, 0, 80, 0.01f, 12, 2 },
            { "stat_sensitivity_high", "Steady Sensitivity High", false, 0, 100, 0.01f, 50, 2 },
            { "instat_sensitivity_high", "Impulse Sensitivity High", false, 0, 100, 0.01f, 50, 2 },
            { "stat_max_red_high", "Steady Max Reduction High", false, 0, 15, 0.01f, 0, 2 },
            { "instat_max_red_high", "Impulse Max Reduction High", false, 0, 80, 0.01f, 12, 2 },
            { "link_channels", "Link Channels", true, 0, 1, 1, 1 },
            { "only_noise", "Difference", true, 0, 1, 1, 0 },
        };
        d.textCases = {
            { 0, "62.504", "62.50" }, { 0, "130", "100.00" }, { 2, "20", "15.00" },
            { 3, "-3", "0.00" },      { 4, "150", "200.00" }, { 6, "3.33", "3.3" },
        };

        d.layouts = monoAndStereoLayouts();
        d.modes = { { "default", {}, [] (double rate) { return latencyFor (rate); } } };
        // The engine's own bypass: no rumble filter, no reduction, the latency kept.
        d.makeTransparent = [] (quenvald::host::HostedPlugin& p) {
            for (int i : instatMaxRedIndices)
                p.setParameter (i, 0.0f);
            p.setParameter (engineBypassIndex, 1.0f);
        };

        // The model that runs is state beyond the parameters.
        d.alterState = [] (quenvald::host::HostedPlugin& p) { selectModel (p, "hostgood"); };
        // "current_model" values that are no model name (paths, "..", characters outside the
        // rule) are ignored: the running model stays. (A model name whose file does not load
        // gives the built-in network: DrevnikHost.TheSavedStateChoosesTheModel...)
        d.malformedStates = [] (const juce::MemoryBlock& good) {
            std::vector<NamedBlob> cases;
            for (const char* value : { "../hostgood", "../../.config/Quenvald/Drevnik/Models/second", "/dev/zero",
                                       "Models/second", "second.qvnd2/..", "..", "second\n", "hostgood/../second" })
                cases.push_back ({ juce::String ("current_model ") + juce::String (value).quoted(),
                                   withRootAttribute (good, "current_model", value) });
            cases.push_back ({ "current_model of 100000 characters", withRootAttribute (good, "current_model", juce::String::repeatedString ("a", 100000)) });
            // Another product's state naming a model that exists here: ignored as a whole.
            if (auto xml = juce::AudioProcessor::getXmlFromBinary (good.getData(), (int) good.getSize()))
            {
                xml->setTagName ("BrisquelPro");
                xml->setAttribute ("current_model", "second");
                juce::MemoryBlock foreign;
                juce::AudioProcessor::copyXmlToBinary (*xml, foreign);
                cases.push_back ({ "another product's root naming \"second\"", foreign });
            }
            return cases;
        };

        d.editorWidth = 550;
        d.editorHeight = 460;
        return d;
    }();
    return descriptor;
}
} // namespace quenvald::test
