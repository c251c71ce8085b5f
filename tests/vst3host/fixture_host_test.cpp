// The host measured against a plug-in whose behaviour is known exactly: latency
// 100 + rate/1000 samples, output = gain * delayed input, delayed bypass,
// mono/mono and stereo/stereo only, an "allocate" switch that allocates in
// processBlock, and an editor painted in one colour.

#include "HostTestSupport.h"

#include <cmath>

using qvhost::BlockSizes;
using qvhost::HostedPlugin;
using namespace qvtest;

namespace
{
int fixtureLatency (double rate) { return 100 + (int) (rate / 1000.0); }
constexpr int gainIndex = 0, allocateIndex = 1;
} // namespace

TEST (FixtureHost, ListsParametersBusesAndHostBypass)
{
    auto host = loadBundle();
    ASSERT_NE (host, nullptr);
    EXPECT_EQ (host->description().name, "QvHostFixture");
    EXPECT_EQ (host->description().manufacturerName, "Quenvald");

    const auto params = host->parameters();
    ASSERT_EQ (params.size(), 3u); // gain, allocate, and the wrapper's own bypass
    EXPECT_EQ (params[0].name, "Gain");
    EXPECT_EQ (params[0].id, juce::String ((juce::uint32) juce::String ("gain").hashCode() & 0x7fffffffu));
    EXPECT_EQ (params[0].minText, "0.00");
    EXPECT_EQ (params[0].maxText, "2.00");
    EXPECT_EQ (params[0].defaultText, "1.00");
    EXPECT_FALSE (params[0].isDiscrete);
    EXPECT_TRUE (params[1].isBoolean);
    EXPECT_TRUE (params[2].isHostBypass);
    EXPECT_EQ (params[2].id, juce::String (0x62797073)); // 'byps'
    EXPECT_EQ (host->hostBypass(), host->parameter (2));

    const auto buses = host->buses();
    ASSERT_EQ (buses.size(), 2u);
    EXPECT_EQ (buses[0].name, "Input");
    EXPECT_EQ (buses[1].name, "Output");
    EXPECT_EQ (buses[1].layout, juce::AudioChannelSet::stereo());
}

TEST (FixtureHost, AcceptsOnlyTheLayoutsThePluginAccepts)
{
    auto host = loadBundle();
    ASSERT_NE (host, nullptr);
    using S = juce::AudioChannelSet;
    EXPECT_TRUE (host->supportsLayout (S::mono(), S::mono()));
    EXPECT_TRUE (host->supportsLayout (S::stereo(), S::stereo()));
    EXPECT_FALSE (host->supportsLayout (S::mono(), S::stereo()));
    EXPECT_FALSE (host->supportsLayout (S::stereo(), S::mono()));
    EXPECT_FALSE (host->supportsLayout (S::create5point1(), S::create5point1()));

    ASSERT_TRUE (host->setLayout (S::mono(), S::mono()));
    EXPECT_EQ (host->numInputChannels(), 1);
    EXPECT_EQ (host->numOutputChannels(), 1);
    EXPECT_FALSE (host->setLayout (S::stereo(), S::mono()));
}

TEST (FixtureHost, MeasuresTheReportedLatencyAtEveryRateAndBlockSize)
{
    auto host = loadBundle();
    ASSERT_NE (host, nullptr);
    const std::vector<BlockSizes> blocks { 1, 64, 441, 1000, 4096, 8192, std::vector<int> { 1, 17, 480, 4096, 3, 1024 } };
    for (double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const auto& b : blocks)
        {
            const auto r = host->measureImpulse (rate, b, 2000);
            EXPECT_EQ (host->latency(), fixtureLatency (rate)) << rate;
            EXPECT_EQ (r.delay, fixtureLatency (rate)) << "rate " << rate << " blocks " << b.describe();
            EXPECT_EQ (r.peak, 1.0f);
        }
}

TEST (FixtureHost, StreamsAutomatesAndBypassesSampleExactly)
{
    auto host = loadBundle();
    ASSERT_NE (host, nullptr);
    host->prepare (48000, 480);
    const int d = host->latency();
    const auto noise = qvhost::makeNoise (2, 48000, 0.5f, 7);

    // Gain 0.5 (normalised 0.25), set before streaming.
    host->setParameter (gainIndex, 0.25f);
    auto out = host->stream (noise, 480);
    juce::AudioBuffer<float> half (noise);
    half.applyGain (0.5f);
    EXPECT_LT (qvhost::maxDelayedDifference (half, out, d, 480), 1e-6f);

    // Automation between blocks lands at the next block boundary.
    host->prepare (48000, 480);
    out = host->stream (noise, 480, [&] (size_t block, int64_t) {
        if (block == 10)
            host->setParameter (gainIndex, 0.5f);
    });
    EXPECT_NEAR (out.getSample (0, 10 * 480 - 1), 0.5f * noise.getSample (0, 10 * 480 - 1 - d), 1e-6f);
    EXPECT_NEAR (out.getSample (0, 10 * 480 + 5), noise.getSample (0, 10 * 480 + 5 - d), 1e-6f);

    // Host bypass: the plug-in's processBlockBypassed runs, gain is not applied, the delay stays.
    host->setParameter (gainIndex, 0.25f);
    host->setBypassed (true);
    host->prepare (48000, 480);
    out = host->stream (noise, 480);
    EXPECT_LT (qvhost::maxDelayedDifference (noise, out, d), 1e-6f);
    host->setBypassed (false);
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
        GTEST_SKIP() << "sanitizer build: the allocation watch is not compiled in";

    // In this process.
    AllocationWatch::begin();
    auto* volatile p = new int (3);
    delete p;
    void* volatile m = std::malloc (17);
    std::free (m);
    const auto local = AllocationWatch::end();
    EXPECT_EQ (local.allocations, 2);
    EXPECT_EQ (local.deallocations, 2);

    // Inside the plug-in module, through the host's processBlock.
    auto host = loadBundle();
    ASSERT_NE (host, nullptr);
    host->prepare (48000, 256);
    const auto noise = qvhost::makeNoise (2, 256 * 50, 0.1f, 3);
    AllocationObserver observer;
    host->setProcessObserver (&observer);

    // JUCE 7.0.5's VST3 wrapper copies one channel mapping per input bus and
    // block (a small vector) before it calls the processor, so a plug-in that
    // allocates nothing still shows at most that many; product tests compare
    // against this baseline instead of zero.
    const auto blocks = noise.getNumSamples() / 256;
    host->stream (noise, 256); // the host's own bus vectors grow on the first block
    observer.start();
    host->stream (noise, 256);
    const auto clean = observer.stop();
    EXPECT_LE (clean.allocations, blocks);

    host->setParameter (allocateIndex, 1.0f);
    observer.start();
    host->stream (noise, 256);
    const auto dirty = observer.stop();
    EXPECT_EQ (dirty.allocations, clean.allocations + blocks);
    host->setProcessObserver (nullptr);
}

TEST (FixtureHost, RendersTheEditorToAPng)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display; run under xvfb-run";
    auto host = loadBundle();
    ASSERT_NE (host, nullptr);
    const auto png = juce::File::createTempFile (".png");
    juce::String error;
    ASSERT_TRUE (host->snapshotEditor (png, 400, &error)) << error;
    const auto image = juce::ImageFileFormat::loadFrom (png);
    png.deleteFile();
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 320);
    EXPECT_EQ (image.getHeight(), 200);
    EXPECT_EQ (image.getPixelAt (160, 60).getARGB() & 0xffffffu, 0x3366aau);
    EXPECT_EQ (image.getPixelAt (160, 190).getARGB() & 0xffffffu, 0xffffffu);
}
