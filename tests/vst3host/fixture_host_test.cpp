// The host measured against a plug-in whose behaviour is known exactly: latency
// 100 + rate/1000 samples, output = gain * delayed input, delayed bypass,
// mono/mono and stereo/stereo only, an "allocate" switch that allocates in
// processBlock, and an editor painted in one colour. The conformance suite runs on
// it from the descriptor below; the cases here prove what the suite relies on.

#include "HostConformance.h"

#include <cmath>

using quenvald::host::BlockSizes;
using quenvald::host::HostedPlugin;

namespace quenvald::test
{
namespace
{
int fixtureLatency (double rate) { return 100 + (int) (rate / 1000.0); }
constexpr int gainIndex = 0, allocateIndex = 1;
} // namespace

const ProductDescriptor& productUnderTest()
{
    static const ProductDescriptor descriptor = [] {
        using S = juce::AudioChannelSet;
        ProductDescriptor d;
        d.name = "QvHostFixture";
        d.category = "Fx";
        d.bundle = bundleUnderTest();
        d.programs = { "QvHostFixture" };
        d.parameters = {
            { "gain", "Gain", false, 0.0f, 2.0f, 0.01f, 1.0f, 2 },
            // Allocates on purpose: kept out of the automation of the allocation check.
            { "allocate", "Allocate", true, 0, 1, 1, 0, 0, false },
        };
        d.layouts = {
            { S::mono(), S::mono(), true },
            { S::stereo(), S::stereo(), true },
            { S::mono(), S::stereo(), false },
            { S::stereo(), S::mono(), false },
            { S::create5point1(), S::create5point1(), false },
        };
        d.modes = { { "default", {}, [] (double rate) {
                         LatencyExpectation e;
                         e.nominal = fixtureLatency (rate);
                         return e;
                     } } };
        // Gain 1 (its default) passes the input exactly.
        d.makeTransparent = [] (HostedPlugin& plugin) { plugin.setParameterFromText (gainIndex, "1.00"); };
        d.transparentTolerance = 1.0e-6f;
        d.stateRoot = "QvHostFixture";
        d.editorWidth = 320;
        d.editorHeight = 200;
        return d;
    }();
    return descriptor;
}

TEST (FixtureHost, StreamsAutomatesAndBypassesSampleExactly)
{
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    plugin->prepare (48000, 480);
    const int d = plugin->latency();
    const auto noise = host::makeNoise (2, 48000, 0.5f, 7);

    // Gain 0.5 (normalised 0.25), set before streaming.
    plugin->setParameter (gainIndex, 0.25f);
    auto out = plugin->stream (noise, 480);
    juce::AudioBuffer<float> half (noise);
    half.applyGain (0.5f);
    EXPECT_LT (host::maxDelayedDifference (half, out, d, 480), 1e-6f);

    // Automation between blocks lands at the next block boundary.
    plugin->prepare (48000, 480);
    out = plugin->stream (noise, 480, [&] (size_t block, int64_t) {
        if (block == 10)
            plugin->setParameter (gainIndex, 0.5f);
    });
    EXPECT_NEAR (out.getSample (0, 10 * 480 - 1), 0.5f * noise.getSample (0, 10 * 480 - 1 - d), 1e-6f);
    EXPECT_NEAR (out.getSample (0, 10 * 480 + 5), noise.getSample (0, 10 * 480 + 5 - d), 1e-6f);

    // Host bypass: the plug-in's processBlockBypassed runs, gain is not applied, the delay stays.
    plugin->setParameter (gainIndex, 0.25f);
    plugin->setBypassed (true);
    plugin->prepare (48000, 480);
    out = plugin->stream (noise, 480);
    EXPECT_LT (host::maxDelayedDifference (noise, out, d), 1e-6f);
    plugin->setBypassed (false);
}

TEST (FixtureHost, StateRoundTripsIntoAFreshInstance)
{
    auto a = loadBundle();
    ASSERT_NE (a, nullptr);
    a->setParameterFromText (gainIndex, "1.37");
    const auto state = a->saveState();
    const auto blob = HostedPlugin::pluginBlobOf (HostedPlugin::componentStateOf (state));
    ASSERT_GT (blob.getSize(), 8u);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) blob.getData(), 4), "VC2!");
    // The component state is the plug-in's blob byte for byte: text length at 4, a NUL at the end.
    EXPECT_EQ ((size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (blob.getData()) + 4), blob.getSize() - 9);
    EXPECT_EQ (static_cast<const char*> (blob.getData())[blob.getSize() - 1], 0);

    auto b = loadBundle();
    ASSERT_NE (b, nullptr);
    b->restorePluginBlob (blob);
    EXPECT_EQ (b->parameterText (gainIndex), "1.37");
}

TEST (FixtureHost, AllocationWatchCatchesAllocationsInsideTheModule)
{
    if (! AllocationWatch::available())
        GTEST_SKIP() << "sanitizer build: allocations inside the module are not seen";

    // In this process.
    AllocationWatch::begin();
    auto* volatile p = new int (3);
    delete p;
    void* volatile m = std::malloc (17);
    std::free (m);
    const auto local = AllocationWatch::end();
    EXPECT_EQ (local.allocations, 2);
    EXPECT_EQ (local.deallocations, 2);

    // The always-on count of the unit tests sees the same allocations.
    {
        AllocationScope scope;
        auto* volatile q = new int (4);
        delete q;
        EXPECT_EQ (scope.count(), 1u);
    }

    // Inside the plug-in module, through the host's processBlock.
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    plugin->prepare (48000, 256);
    const auto noise = host::makeNoise (2, 256 * 50, 0.1f, 3);
    AllocationObserver observer;
    plugin->setProcessObserver (&observer);

    // JUCE 7.0.5's VST3 wrapper copies one channel mapping per input bus and
    // block (a small vector) before it calls the processor, so a plug-in that
    // allocates nothing still shows at most that many; product tests compare
    // against this baseline instead of zero.
    const auto blocks = noise.getNumSamples() / 256;
    plugin->stream (noise, 256); // the host's own bus vectors grow on the first block
    observer.start();
    plugin->stream (noise, 256);
    const auto clean = observer.stop();
    EXPECT_LE (clean.allocations, blocks);

    plugin->setParameter (allocateIndex, 1.0f);
    observer.start();
    plugin->stream (noise, 256);
    const auto dirty = observer.stop();
    EXPECT_EQ (dirty.allocations, clean.allocations + blocks);
    plugin->setProcessObserver (nullptr);
}

TEST (FixtureHost, RendersTheEditorToAPng)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display; run under xvfb-run";
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    const auto png = juce::File::createTempFile (".png");
    juce::String error;
    ASSERT_TRUE (plugin->snapshotEditor (png, 400, &error)) << error;
    const auto image = juce::ImageFileFormat::loadFrom (png);
    png.deleteFile();
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 320);
    EXPECT_EQ (image.getHeight(), 200);
    EXPECT_EQ (image.getPixelAt (160, 60).getARGB() & 0xffffffu, 0x3366aau);
    EXPECT_EQ (image.getPixelAt (160, 190).getARGB() & 0xffffffu, 0xffffffu);
}

} // namespace quenvald::test
