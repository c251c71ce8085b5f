// BrisquelPro's own host tests, beside the conformance suite (brisquelpro_descriptor.cpp):
// the network variant a saved state selects ("selected_algorithm", the low-latency mode
// among them) and the trained networks staying silent at Reduction 0.

#include "brisquelpro_host.h"

using quenvald::host::BlockSizes;
using quenvald::host::HostedPlugin;
using namespace quenvald::test;
using namespace brisquelpro::test;

TEST (BrisquelProState, NewInstanceSelectsTheFirstVariant)
{
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (rootAttribute (plugin->savePluginBlob(), "selected_algorithm"), "0");
}

TEST (BrisquelProState, RestoresEveryParameterAndTheVariantIntoAFreshInstance)
{
    const auto& params = productUnderTest().parameters;
    for (int variant = 0; variant < numVariants; ++variant)
    {
        SCOPED_TRACE (juce::String ("variant ") + juce::String (variant));
        auto a = loadBundle();
        ASSERT_NE (a, nullptr);
        for (int i = 0; i < numParameters; ++i)
            a->setParameter (i, params[(size_t) i].isSwitch ? 1.0f : 0.1f + 0.037f * (float) i);
        selectVariant (*a, variant);
        const auto blobA = a->savePluginBlob();
        EXPECT_EQ (rootAttribute (blobA, "selected_algorithm"), juce::String (variant))
            << "the variant did not load, or the state does not say so";

        auto b = loadBundle();
        ASSERT_NE (b, nullptr);
        b->restorePluginBlob (blobA);
        for (int i = 0; i < numParameters; ++i)
            EXPECT_EQ (b->parameterText (i), a->parameterText (i)) << params[(size_t) i].id;
        const auto blobB = b->savePluginBlob();
        EXPECT_EQ (rootAttribute (blobB, "selected_algorithm"), juce::String (variant));
        EXPECT_TRUE (blobA == blobB) << "a restored instance saves another blob";

        // The variant's mode follows it: the low-latency variant runs with the short latency.
        b->prepare (48000, 512);
        EXPECT_EQ (b->latency(), variant == lowLatencyVariant ? lowLatency48k : normalLatency48k);
    }
}

// What a host's saved state selects: "selected_algorithm" read as the framework reads an integer,
// also under another product's root tag (whose parameters are not taken); numbers that name no
// variant select nothing. The selection brings its latency mode.
TEST (BrisquelProState, SavedSelectionReadsAsTheFrameworksInteger)
{
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    plugin->prepare (48000, 512);

    struct Case { const char* value; const char* rootTag; int selected; };
    const Case cases[] = {
        { "2.5", nullptr, 2 }, { "large", nullptr, 0 }, { "4abc", nullptr, 4 }, { "", nullptr, 0 },
        { "9", nullptr, 0 },   { "3", "NotThisProduct", 3 }, { "-2", "NotThisProduct", 3 }, { "4", "OtherPlugin", 4 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("\"") + c.value + "\" under " + (c.rootTag != nullptr ? c.rootTag : "BrisquelPro"));
        const auto before = plugin->savePluginBlob();
        auto blob = withRootAttribute (before, "selected_algorithm", c.value);

        if (c.rootTag != nullptr)
        {
            // Another root, with every parameter at another value: the parameters must stay.
            auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
            xml->setTagName (c.rootTag);
            for (auto* child : xml->getChildIterator())
                child->setAttribute ("value", 1);
            blob.reset();
            juce::AudioProcessor::copyXmlToBinary (*xml, blob);
        }

        plugin->restorePluginBlob (blob);
        const auto after = plugin->savePluginBlob();
        EXPECT_EQ (rootAttribute (after, "selected_algorithm"), juce::String (c.selected));

        if (c.rootTag != nullptr)
            EXPECT_TRUE (withRootAttribute (after, "selected_algorithm", 0) == withRootAttribute (before, "selected_algorithm", 0))
                << "another root tag changed a parameter";

        plugin->prepare (48000, 512);
        EXPECT_EQ (plugin->latency(), c.selected == lowLatencyVariant ? lowLatency48k : normalLatency48k);
    }
}

// Reduction 0 must pass the input through whatever the trained network of the chosen
// variant estimates: every variant, broadband and Spectral Focus, the most sensitive
// setting. (The suite checks the default variant in every layout and block pattern.)
TEST (BrisquelProHost, ReductionZeroPassesTheInputWithEveryVariant)
{
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    setReductionZero (*plugin);
    for (int i : { 0, 9, 13, 17 }) // every sensitivity at its top
        plugin->setParameter (i, 1.0f);

    const auto input = quenvald::host::makeNoise (2, 48000, 0.5f, 13);
    for (int variant = 0; variant < numVariants; ++variant)
        for (float focus : { 0.0f, 1.0f })
        {
            selectVariant (*plugin, variant);
            plugin->setParameter (expertIndex, focus);
            for (const BlockSizes& blocks : std::vector<BlockSizes> { 441, std::vector<int> { 7, 1024, 333, 4096, 1 } })
            {
                plugin->prepare (48000, blocks.largest());
                const int latency = plugin->latency();
                const auto output = plugin->stream (input, blocks);
                EXPECT_LT (quenvald::host::maxDelayedDifference (input, output, latency), 1e-5f)
                    << "variant " << variant << (focus > 0 ? ", Spectral Focus" : ", broadband") << ", blocks "
                    << blocks.describe();
            }
        }
}
