// Drevnik through the real bundle: models chosen by the saved state (files that fail give the
// built-in network, names that are no model name keep the running one), and, with the audio thread streaming stereo blocks of changing sizes,
// model switches through state recalls, automation of every parameter and the editor opened
// and closed. Meant for the AddressSanitizer and ThreadSanitizer builds as well; in every build
// the audio stays finite and the instance afterwards still passes the input delayed by its
// latency in its transparent setting.

#include "drevnik_host.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using quenvald::host::BlockSizes;
using quenvald::host::HostEnvironment;
using namespace quenvald::test;
using namespace drevnik::test;

TEST (DrevnikHost, TheSavedStateChoosesTheModelAndFailedFilesGiveTheBuiltInNetwork)
{
    HostModels::get();
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (currentModelOf (*plugin), "BASE_MODEL");

    // A model file that does not load (not decipherable, not a regular file, outside the folder,
    // too large, missing) leaves the built-in network running, not the model before it.
    for (const char* failing : { "badpadding", "fifo", "zero", "escape", "huge", "wrongkey", "no such model" })
    {
        selectModel (*plugin, "hostgood");
        ASSERT_EQ (currentModelOf (*plugin), "hostgood");
        const auto started = juce::Time::getMillisecondCounterHiRes();
        selectModel (*plugin, failing);
        EXPECT_EQ (currentModelOf (*plugin), "BASE_MODEL") << failing;
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, hangLimitMs) << failing;
    }

    // What is no model name is ignored: the running model stays.
    selectModel (*plugin, "hostgood");
    for (const char* path : { "../hostgood", "/dev/zero" })
    {
        selectModel (*plugin, path);
        EXPECT_EQ (currentModelOf (*plugin), "hostgood") << path;
    }

    selectModel (*plugin, "second");
    EXPECT_EQ (currentModelOf (*plugin), "second");
    // No attribute: the built-in network.
    auto xml = juce::AudioProcessor::getXmlFromBinary (plugin->savePluginBlob().getData(), (int) plugin->savePluginBlob().getSize());
    ASSERT_NE (xml, nullptr);
    xml->removeAttribute ("current_model");
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*xml, blob);
    plugin->restorePluginBlob (blob);
    EXPECT_EQ (currentModelOf (*plugin), "BASE_MODEL");
}

TEST (DrevnikConcurrency, ModelSwitchesAutomationAndEditorWhileAudioRuns)
{
    HostModels::get();
    const BlockSizes blockSizes (std::vector<int> { 1, 64, 441, 1000, 4096, 7, 333, 2048, 129 });
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    plugin->prepare (48000, blockSizes.largest());
    plugin->setParameter (expertIndex, 1.0f);
    plugin->setParameter (statMaxRedIndex, 0.8f);

    const char* models[] = { "hostgood", "second", "BASE_MODEL", "badpadding", "hostgood" };
    std::vector<juce::MemoryBlock> states;
    for (const char* m : models)
    {
        auto blob = withRootAttribute (plugin->savePluginBlob(), "current_model", m);
        states.push_back (blob);
    }

    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 }, nonFinite { 0 };

    std::thread audio ([&] {
        juce::Random random (3);
        juce::AudioBuffer<float> block (2, blockSizes.largest());
        for (size_t b = 0; ! stop.load(); ++b)
        {
            const int n = blockSizes.sizeOf (b);
            block.setSize (2, n, false, false, true);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    block.setSample (ch, i, 0.05f * (random.nextFloat() - 0.5f) + ((i % 400) == 0 ? 0.5f : 0.0f));
            plugin->processBlock (block);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    if (! std::isfinite (block.getSample (ch, i)))
                        nonFinite.fetch_add (1);
            blocks.fetch_add (1);
        }
    });

    std::thread automation ([&] {
        juce::Random random (11);
        while (! stop.load())
        {
            plugin->setParameter (random.nextInt (numParameters), random.nextFloat());
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });

    const bool withEditor = hasDisplay();
    const auto png = juce::File::createTempFile (".png");
    for (int i = 0; i < 25; ++i)
    {
        plugin->restorePluginBlob (states[(size_t) (i % (int) states.size())]);
        EXPECT_GT (plugin->savePluginBlob().getSize(), 9u);

        if (withEditor && i % 8 == 3)
        {
            juce::String error;
            EXPECT_TRUE (plugin->snapshotEditor (png, 100, &error)) << error;
        }
        HostEnvironment::pumpMessages (5);
    }
    png.deleteFile();

    waitForBlocks (blocks, 200);
    stop = true;
    audio.join();
    automation.join();

    EXPECT_EQ (nonFinite.load(), 0);
    EXPECT_GT (blocks.load(), 200);

    // Still sound: the transparent setting passes the input delayed by the latency.
    productUnderTest().makeTransparent (*plugin);
    plugin->setParameter (spectralIndex, 0.0f);
    plugin->setParameter (differenceIndex, 0.0f);
    plugin->setParameter (6, 0.0f); // make-up gain
    const auto measured = plugin->measureImpulse (48000, BlockSizes (512), latency48k + 1024, 311);
    EXPECT_EQ (measured.delay, plugin->latency());
    EXPECT_NEAR (measured.peak, 1.0f, 1e-4f);
}
