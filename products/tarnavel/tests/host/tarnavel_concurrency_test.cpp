// Tarnavel through the real bundle in stereo, with the audio thread streaming blocks of changing
// sizes while one thread switches between linked and unlinked channels (and auto level on and
// off), another automates the amounts, levels and targets, and the message thread recalls saved
// states and opens and closes the editor. Meant for the AddressSanitizer and ThreadSanitizer
// builds (a race between the engines, the write-back of the auto gain or the editor is reported
// there); in every build the audio stays finite and below the output ceiling, and the instance
// afterwards still passes a moderate signal delayed by its latency with every stage at 0. (The
// chain's own bypass stays off here: it passes the input, peaks and all, only delayed.)

#include "HostConformance.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>
#include <vector>

using quenvald::host::BlockSizes;
using quenvald::host::HostEnvironment;
using namespace quenvald::test;

namespace
{
// Host index order of Tarnavel's parameters.
enum Index
{
    denoisingAmount, eqAmount, compressorAmount, loudnessAmount,
    denoisingToggle, eqToggle, compressorToggle, loudnessToggle, autolevelToggle,
    lufsTarget, expertToggle, noiseExpert, eqExpert, compExpert, loudnessExpert,
    bypass, linkChannels
};

// A voice-like stereo signal: a buzzy 140 Hz source with a slow syllable envelope, the right
// channel a different take, plus a little noise; it reaches well over full scale now and then
// so that the limiters are busy too.
juce::AudioBuffer<float> makeVoiceLike (int length, float peak, juce::uint32 seed)
{
    juce::AudioBuffer<float> out (2, length);
    juce::Random random ((juce::int64) seed);
    for (int ch = 0; ch < 2; ++ch)
    {
        double phase = 0.0;
        for (int i = 0; i < length; ++i)
        {
            const double t = i / 48000.0;
            const double f0 = 140.0 * (1.0 + 0.08 * std::sin (2.0 * juce::MathConstants<double>::pi * 0.7 * t + ch));
            phase += f0 / 48000.0;
            const double buzz = std::sin (2.0 * juce::MathConstants<double>::pi * phase)
                              + 0.5 * std::sin (4.0 * juce::MathConstants<double>::pi * phase)
                              + 0.25 * std::sin (6.0 * juce::MathConstants<double>::pi * phase);
            const double syllable = std::pow (std::max (0.0, std::sin (2.0 * juce::MathConstants<double>::pi * (3.1 + ch * 0.4) * t)), 2.0);
            out.setSample (ch, i, (float) (peak * syllable * buzz / 1.75) + 0.01f * (2.0f * random.nextFloat() - 1.0f));
        }
    }
    return out;
}
} // namespace

TEST (TarnavelConcurrency, ChannelModeSwitchesAutomationStateRecallsAndEditorWhileAudioRuns)
{
    const BlockSizes blockSizes (std::vector<int> { 1, 64, 441, 1000, 4096, 7, 333, 2048, 129 });
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->setLayout (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo()));
    plugin->prepare (48000, blockSizes.largest());

    // States to recall: linked and unlinked, auto level on and off, each with other settings.
    std::vector<juce::MemoryBlock> states;
    for (int k = 0; k < 4; ++k)
    {
        plugin->setParameter (linkChannels, (float) (k & 1));
        plugin->setParameter (autolevelToggle, (float) ((k >> 1) & 1));
        plugin->setParameter (denoisingAmount, 0.2f * (float) k);
        plugin->setParameter (compressorAmount, 0.3f * (float) k);
        plugin->setParameter (lufsTarget, (float) k / 3.0f);
        states.push_back (plugin->saveState());
    }

    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 }, nonFinite { 0 }, overCeiling { 0 }, modeSwitches { 0 };

    std::thread audio ([&] {
        const auto input = makeVoiceLike (96000, 3.0f, 5);
        juce::AudioBuffer<float> block (2, blockSizes.largest());
        int offset = 0;
        for (size_t b = 0; ! stop.load(); ++b)
        {
            const int n = blockSizes.sizeOf (b);
            if (offset + n > input.getNumSamples())
                offset = 0;
            block.setSize (2, n, false, false, true);
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, input, ch, offset, n);
            offset += n;
            plugin->processBlock (block);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    const float v = block.getSample (ch, i);
                    if (! std::isfinite (v))
                        nonFinite.fetch_add (1);
                    else if (std::abs (v) > 0.8f) // -1.94 dBFS: just above the final limiter's ceiling
                        overCeiling.fetch_add (1);
                }
            blocks.fetch_add (1);
        }
    });

    std::thread modes ([&] {
        for (int i = 0; ! stop.load(); ++i)
        {
            plugin->setParameter (linkChannels, (float) (i & 1));
            if (i % 5 == 0)
                plugin->setParameter (autolevelToggle, (float) ((i / 5) & 1));
            modeSwitches.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::microseconds (400));
        }
    });

    std::thread automation ([&] {
        juce::Random random (11);
        const int indices[] = { denoisingAmount, eqAmount, compressorAmount, loudnessAmount, denoisingToggle, eqToggle,
                                compressorToggle, loudnessToggle, lufsTarget, expertToggle, noiseExpert, eqExpert,
                                compExpert, loudnessExpert };
        while (! stop.load())
        {
            plugin->setParameter (indices[random.nextInt (juce::numElementsInArray (indices))], random.nextFloat());
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });

    // The message thread: state recalls and saves, the auto gain's write-back delivered, and
    // (with a display) the editor opened, painted and closed through the host now and then.
    const bool withEditor = hasDisplay();
    const auto png = juce::File::createTempFile (".png");
    for (int i = 0; i < 60; ++i)
    {
        plugin->restoreState (states[(size_t) (i % (int) states.size())]);
        EXPECT_GT (plugin->saveState().getSize(), 9u);

        if (withEditor && i % 12 == 5)
        {
            juce::String error;
            EXPECT_TRUE (plugin->snapshotEditor (png, 100, &error)) << error;
        }
        HostEnvironment::pumpMessages (5);
    }
    png.deleteFile();

    waitForBlocks (blocks, 300);

    stop = true;
    audio.join();
    modes.join();
    automation.join();

    EXPECT_EQ (nonFinite.load(), 0);
    EXPECT_EQ (overCeiling.load(), 0);
    EXPECT_GT (blocks.load(), 300);
    EXPECT_GT (modeSwitches.load(), 10) << "the channel modes were hardly switched";
    if (! withEditor)
        std::cout << "[   NOTE   ] no display: the editor was not opened (run under xvfb-run)\n";
    EXPECT_EQ (plugin->instance().getActiveEditor(), nullptr);
    const auto saved = plugin->savePluginBlob();
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr) << "the state is no longer readable";
    EXPECT_TRUE (xml->hasTagName ("Lumbrel"));

    // The same instance, without a new preparation: every stage at 0, auto level off, the chain
    // on. A signal that stays below the limiters' thresholds then comes out only delayed, in
    // both channel modes (the first second lets what the stress left in the stages die away).
    for (int index : { denoisingAmount, eqAmount, compressorAmount, autolevelToggle, bypass, expertToggle })
        plugin->setParameter (index, 0.0f);
    plugin->setParameter (loudnessAmount, 20.0f / 60.0f); // 0 dB on -20..40
    const auto input = makeVoiceLike (2 * 48000, 0.3f, 21);
    for (float link : { 1.0f, 0.0f })
    {
        SCOPED_TRACE (link > 0.5f ? "linked" : "unlinked");
        plugin->setParameter (linkChannels, link);
        const auto out = plugin->stream (input, blockSizes);
        EXPECT_LT (quenvald::host::maxDelayedDifference (input, out, plugin->latency(), 48000), 1.0e-5f);
    }
}
