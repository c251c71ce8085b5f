// BrisquelPro with the audio thread running while the message thread recalls
// presets (which switch the network variant and the latency mode), a third
// thread automates parameters, and the host toggles its bypass. Meant for the
// ThreadSanitizer and AddressSanitizer builds, where a data race or a model
// freed under the audio thread is reported; in any build the audio must stay
// finite and the final state must name a valid variant.

#include "brisquelpro_host.h"

#include <atomic>
#include <cmath>
#include <thread>

using quenvald::host::HostedPlugin;
using namespace quenvald::test;
using namespace brisquelpro::test;

TEST (BrisquelProConcurrency, PresetRecallsAndAutomationWhileAudioRuns)
{
    auto host = loadBundle();
    ASSERT_NE (host, nullptr);
    host->prepare (48000, 256);
    const auto base = host->savePluginBlob();

    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 };
    std::atomic<long> nonFinite { 0 };

    std::thread audio ([&] {
        const auto noise = quenvald::host::makeNoise (2, 48000, 0.3f, 4);
        juce::AudioBuffer<float> block (2, 256);
        int offset = 0;
        while (! stop.load())
        {
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, noise, ch, offset, 256);
            offset = (offset + 256) % (48000 - 256);
            host->processBlock (block);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    if (! std::isfinite (block.getSample (ch, i)))
                        nonFinite.fetch_add (1);
            blocks.fetch_add (1);
        }
    });

    std::thread automation ([&] {
        juce::Random random (3);
        const int indices[] = { 0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 13, 14, 17, 18, 21 };
        while (! stop.load())
        {
            host->setParameter (indices[random.nextInt (juce::numElementsInArray (indices))], random.nextFloat());
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });

    // The message thread: 50 preset recalls cycling through every variant,
    // saves in between, and the host bypass switched now and then.
    for (int i = 0; i < 50; ++i)
    {
        host->restorePluginBlob (withRootAttribute (base, "selected_algorithm", i % numVariants));
        const auto saved = host->savePluginBlob();
        EXPECT_GT (saved.getSize(), 9u);
        if (i % 7 == 3)
            host->setBypassed (true);
        if (i % 7 == 5)
            host->setBypassed (false);
        quenvald::host::HostEnvironment::pumpMessages (5);
    }

    // Let the audio thread run a little past the last switch.
    waitForBlocks (blocks, 200);

    stop = true;
    audio.join();
    automation.join();

    EXPECT_GT (blocks.load(), 200);
    EXPECT_EQ (nonFinite.load(), 0);

    const auto final = host->savePluginBlob();
    auto xml = juce::AudioProcessor::getXmlFromBinary (final.getData(), (int) final.getSize());
    ASSERT_NE (xml, nullptr);
    const int variant = xml->getIntAttribute ("selected_algorithm", -1);
    EXPECT_GE (variant, 0);
    EXPECT_LT (variant, numVariants);
}
