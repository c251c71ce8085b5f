// Zerrina's processor in process: parameters, gain laws and smoothing, bypass, silence,
// conversion at other rates, non-finite input, mono, allocation.

#include "zerrina/PluginProcessor.h"

#include "alloc_counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

using zerrina::TamskVstAudioProcessor;

namespace
{
// Takes the value in the parameter's own units, such as dB, and converts it, because the
// host-facing setter expects 0 to 1.
void setParam (TamskVstAudioProcessor& p, const char* id, float plain)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

// The offset is the absolute position of the first sample, so passing k * n for block k continues
// the wave without a jump. Each channel is shifted by one radian more than the last, which makes
// swapped or duplicated channels visible.
juce::AudioBuffer<float> sine (int channels, int n, float amp, float cyclesPerSample, int offset = 0)
{
    juce::AudioBuffer<float> b (channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, amp * (float) std::sin (6.283185307179586 * (double) cyclesPerSample * (double) (i + offset) + (double) c));
    return b;
}

void run (TamskVstAudioProcessor& p, juce::AudioBuffer<float>& b)
{
    juce::MidiBuffer midi;
    p.processBlock (b, midi);
}
} // namespace

// Position, identifier and displayed name are all checked, since saved sessions and host
// automation can depend on them.
TEST (ZerrinaProcessor, ParametersInOrderWithTheirDefaults)
{
    TamskVstAudioProcessor p;
    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), 4);
    const char* names[] = { "Drive", "Bypass", "Noise Supression", "Output Gain" };
    // The output gain is declared with a default of 0.001 dB, which the 0.1 dB step snaps to 0.
    const float defaults[] = { 0.0f, 0.0f, 1.0f, 0.0f };
    const char* idList[] = { "input_gain", "bypass", "noise_suppression", "output_gain" };
    for (int i = 0; i < 4; ++i)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), idList[i]);
        EXPECT_EQ (ranged->getName (64), names[i]);
        EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue (idList[i])->load(), defaults[i]) << idList[i];
    }
    // The text has one decimal, in line with the 0.1 dB step.
    EXPECT_EQ (params[3]->getText (params[3]->getValue(), 16), "0.0");
    EXPECT_EQ (p.getName(), "Zerrina");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
}

// The drive figures fit 5 dB per unit less 12 dB: 0 gives -12 dB, 2.4 gives unity and 10 gives 38
// dB, or 79.43. The output figures are the dB value as a gain times 1.6, so -15 dB gives 0.1778 *
// 1.6 = 0.2845.
TEST (ZerrinaProcessor, GainLaws)
{
    EXPECT_NEAR (TamskVstAudioProcessor::driveGainFor (0.0f), 0.2512f, 1e-4f);
    EXPECT_NEAR (TamskVstAudioProcessor::driveGainFor (2.4f), 1.0f, 1e-5f);
    EXPECT_NEAR (TamskVstAudioProcessor::driveGainFor (5.0f), 4.467f, 1e-3f);
    EXPECT_NEAR (TamskVstAudioProcessor::driveGainFor (10.0f), 79.43f, 1e-2f);
    EXPECT_NEAR (TamskVstAudioProcessor::outputGainFor (0.0f), 1.6f, 1e-6f);
    EXPECT_NEAR (TamskVstAudioProcessor::outputGainFor (15.0f), 8.997f, 1e-3f);
    EXPECT_NEAR (TamskVstAudioProcessor::outputGainFor (-15.0f), 0.2845f, 1e-4f);
}

TEST (ZerrinaProcessor, DriveMovesAFifthOfTheWayPerBlockThenSnaps)
{
    TamskVstAudioProcessor p;
    p.prepareToPlay (48000, 64);
    // Set after preparation on purpose: a value set before it would be taken over at once and
    // there would be no glide to follow.
    setParam (p, "input_gain", 10.0f);
    float expected = 0.0f;
    int blocks = 0;
    // The limit of 500 blocks ends the loop if the drive never arrives.
    while (p.getSmoothedDrive() != 10.0f && blocks < 500)
    {
        auto b = sine (2, 64, 0.1f, 0.01f);
        run (p, b);
        // Each block covers a twentieth of the remaining distance: 0, 0.5, 0.975 and so on. Once
        // within 0.05 of the target the value is set to it exactly, because the glide alone would
        // only creep closer; from 0 to 10 this takes a little over 100 blocks.
        expected = std::abs (expected - 10.0f) > 0.05f ? (float) (0.95 * expected + 0.5) : 10.0f;
        ASSERT_FLOAT_EQ (p.getSmoothedDrive(), expected) << blocks;
        ++blocks;
    }
    EXPECT_EQ (p.getSmoothedDrive(), 10.0f);
    EXPECT_GT (blocks, 50);
}

// At 48 kHz there is no latency, so input and output can be compared sample for sample, without
// tolerance.
TEST (ZerrinaProcessor, BypassAt48kPassesTheInputAndKeepsTheNetworksAtRest)
{
    TamskVstAudioProcessor p;
    p.prepareToPlay (48000, 512);
    setParam (p, "bypass", 1.0f);
    for (int k = 0; k < 5; ++k)
    {
        auto in = sine (2, 512, 0.7f, 0.013f, k * 512);
        auto out = in;
        run (p, out);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (out.getSample (c, i), in.getSample (c, i));
        // The display values start at 0 and running the network on anything would move them, so
        // zeros show that it was not run.
        for (auto& v : p.models[0].getDisplayValues())
            ASSERT_EQ (v.load(), 0.0f);
    }
}

TEST (ZerrinaProcessor, FirstSilentBlockFadesTheSecondIsExactSilence)
{
    for (double rate : { 48000.0, 96000.0 })
    {
        TamskVstAudioProcessor p;
        p.prepareToPlay (rate, 256);
        setParam (p, "input_gain", 6.0f);
        // Eight loud blocks fill the network and the converters, so that there is something to
        // fade.
        for (int k = 0; k < 8; ++k)
        {
            auto b = sine (2, 256, 0.5f, 0.01f, k * 256);
            run (p, b);
        }
        // At converted rates the converters' tail leaves first; then a faded block, then zeros.
        int block = 0;
        bool sawFade = false;
        // The number of blocks before silence depends on the rate, so the loop waits for the state
        // to change and gives up after ten.
        for (; block < 10 && ! p.isSilent(); ++block)
        {
            juce::AudioBuffer<float> z (2, 256);
            z.clear();
            run (p, z);
            if (p.isSilent())
            {
                sawFade = true;
                // The block in which the processor turns silent is the faded one. Its last sample
                // must be below 2 percent of its first; the added 1e-6 covers a first sample that
                // is itself almost zero.
                EXPECT_LT (std::abs (z.getSample (0, 255)), 0.02f * (std::abs (z.getSample (0, 0)) + 1e-6f) + 1e-6f);
            }
        }
        EXPECT_TRUE (sawFade) << rate;
        juce::AudioBuffer<float> z (2, 256);
        z.clear();
        run (p, z);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ (z.getSample (c, i), 0.0f);
        // Silence also puts the network back to rest, so the next sound starts from a zero state.
        for (int i = 0; i < 24; ++i)
            EXPECT_EQ (p.models[0].getHiddenState()[i], 0.0f);

        // One NaN ends the silence (and never reaches the output).
        z.setSample (1, 100, std::numeric_limits<float>::quiet_NaN());
        // The NaN sits in the second channel alone, so this also shows that the silence check
        // looks beyond the first.
        run (p, z);
        EXPECT_FALSE (p.isSilent());
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE (std::isfinite (z.getSample (c, i)));
    }
}

TEST (ZerrinaProcessor, ImpulseComesOutExactlyAfterTheLatencyOnBothPaths)
{
    // Through the "bypass" path (the converters alone) and through the network at drive 0; the
    // impulse is small enough that the network answers it linearly.
    for (bool network : { false, true })
        for (double rate : { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
            for (int block : { 1, 333, 512 })
            {
                // A new processor per combination keeps the tail of one run out of the next.
                TamskVstAudioProcessor p;
                p.prepareToPlay (rate, block);
                setParam (p, "bypass", network ? 0.0f : 1.0f);
                const float height = network ? 0.05f : 1.0f;
                const int n = 4096;
                std::vector<float> out;
                for (int start = 0; start < n; start += block)
                {
                    // The last block is shortened when the length does not divide evenly: 4096
                    // samples in blocks of 333 end with one of 100.
                    const int len = std::min (block, n - start);
                    juce::AudioBuffer<float> b (1, len);
                    b.clear();
                    // Sample 300 falls in exactly one block. With blocks of 333 it is index 300 of
                    // the first, with blocks of 1 it is index 0 of block 300.
                    if (start <= 300 && 300 < start + len)
                        b.setSample (0, 300 - start, height);
                    run (p, b);
                    for (int i = 0; i < len; ++i)
                        out.push_back (b.getSample (0, i));
                }
                // The peak is searched by magnitude, so an inverted response is found as well.
                const auto peak = std::max_element (out.begin(), out.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
                const int measured = (int) (peak - out.begin()) - 300;
                const auto where = juce::String (network ? "network, " : "bypass, ") + juce::String (rate) + " Hz, blocks " + juce::String (block);
                // These two rates must report no latency at all; for the others the reported
                // figure just has to match the measured one.
                if (rate == 44100.0 || rate == 48000.0)
                {
                    EXPECT_EQ (p.getLatencySamples(), 0) << where;
                }
                EXPECT_EQ (measured, p.getLatencySamples()) << where;
                // Above 48 kHz, conversion narrows the band and lowers a single-sample peak in
                // proportion. At 96 kHz a full-height impulse must therefore reach 0.25 and not
                // 0.5.
                EXPECT_GT (std::abs (*peak), 0.5f * height * (float) std::min (1.0, 48000.0 / rate)) << where;
            }
}

// Covers three ways in which settings arrive: restored while running, restored before preparation,
// and changed before preparation. In all of them the smoothed values must already be at their
// targets, or a loaded project would begin with an audible sweep.
TEST (ZerrinaProcessor, RestoredAndPreparedSettingsApplyFromTheFirstBlock)
{
    // A saved drive of 10 and output of -15 dB.
    TamskVstAudioProcessor saved;
    setParam (saved, "input_gain", 10.0f);
    setParam (saved, "output_gain", -15.0f);
    juce::MemoryBlock blob;
    saved.getStateInformation (blob);

    // Restored into an instance that has been running at its defaults.
    {
        TamskVstAudioProcessor p;
        p.prepareToPlay (48000, 512);
        // Running at the defaults first gives the smoothed values an old position, from which they
        // would glide if restoring did not move them.
        for (int k = 0; k < 4; ++k)
        {
            auto b = sine (2, 512, 0.1f, 0.01f, k * 512);
            run (p, b);
        }
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        auto b = sine (2, 512, 0.1f, 0.01f, 4 * 512);
        run (p, b);
        // Exact comparison: one gliding step from 0 would give 0.5 here, not 10.
        EXPECT_EQ (p.getSmoothedDrive(), 10.0f);
        EXPECT_EQ (p.getSmoothedOutputGain(), -15.0f);
    }
    // Restored before the first preparation, as a host loads a project; and settings changed
    // while the processor was not prepared.
    for (bool restore : { true, false })
    {
        TamskVstAudioProcessor p;
        if (restore)
            p.setStateInformation (blob.getData(), (int) blob.getSize());
        else
        {
            setParam (p, "input_gain", 10.0f);
            setParam (p, "output_gain", -15.0f);
        }
        p.prepareToPlay (96000, 512);
        // Checked before any audio has run, so preparation itself must have placed the values; the
        // checks after the block show that processing leaves them there.
        EXPECT_EQ (p.getSmoothedDrive(), 10.0f) << restore;
        EXPECT_EQ (p.getSmoothedOutputGain(), -15.0f) << restore;
        auto b = sine (2, 512, 0.1f, 0.01f);
        run (p, b);
        EXPECT_EQ (p.getSmoothedDrive(), 10.0f) << restore;
        EXPECT_EQ (p.getSmoothedOutputGain(), -15.0f) << restore;
    }
    // Changes while running still glide.
    TamskVstAudioProcessor p;
    p.prepareToPlay (48000, 512);
    setParam (p, "output_gain", -15.0f);
    auto b = sine (2, 512, 0.1f, 0.01f);
    run (p, b);
    // One step of a twentieth from 0 towards -15 is -0.75, so an ordinary change is still
    // smoothed.
    EXPECT_FLOAT_EQ (p.getSmoothedOutputGain(), -0.75f);
}

TEST (ZerrinaProcessor, HostBypassSwitchesKeepTheStreamContinuous)
{
    // With the engine's "bypass" on, processed and host-bypassed blocks both give the input
    // delayed by the latency: around every switch the output stays on it.
    for (double rate : { 96000.0, 192000.0 })
        for (int block : { 512, 333 })
        {
            TamskVstAudioProcessor p;
            p.prepareToPlay (rate, block);
            setParam (p, "bypass", 1.0f);
            const int L = p.getLatencySamples();
            const int blocks = 60;
            std::vector<float> in, out;
            juce::MidiBuffer midi;
            for (int k = 0; k < blocks; ++k)
            {
                // The sine runs on through k * block whichever call handles the block, so any jump
                // in the output comes from the switch.
                auto b = sine (2, block, 0.5f, 1000.0f / (float) rate, k * block);
                for (int i = 0; i < block; ++i)
                    in.push_back (b.getSample (0, i));
                // Host bypass on for blocks 10-14, 20, 30-39 and 45-46.
                const bool hostBypass = (k >= 10 && k < 15) || k == 20 || (k >= 30 && k < 40) || k == 45 || k == 46;
                // Both calls work on the same stream. Each must keep the delay and the converters
                // going for the other, or a switch would repeat or drop samples.
                if (hostBypass)
                    p.processBlockBypassed (b, midi);
                else
                    p.processBlock (b, midi);
                for (int i = 0; i < block; ++i)
                    out.push_back (b.getSample (0, i));
            }
            float worst = 0.0f;
            // The first five blocks are left out while the converters fill. Starting later also
            // keeps i - L from going below zero.
            for (size_t i = (size_t) (5 * block); i < out.size(); ++i)
                worst = std::max (worst, std::abs (out[i] - in[i - (size_t) L]));
            EXPECT_LT (worst, 1e-4f) << rate << " Hz, blocks " << block;
            std::printf ("[ bypass   ] %6.0f Hz, blocks %3d: largest difference from the delayed input %.2e\n", rate, block, (double) worst);
        }
}

TEST (ZerrinaProcessor, BeforePreparationZerosStayZeros)
{
    TamskVstAudioProcessor p;
    juce::AudioBuffer<float> b (2, 128);
    b.clear();
    // Writing a sample, even a zero, takes away the buffer's cleared mark, so the zeros are
    // handled as ordinary data.
    b.setSample (0, 0, 0.0f);
    run (p, b);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 128; ++i)
            EXPECT_EQ (b.getSample (c, i), 0.0f);
}

TEST (ZerrinaProcessor, MonoLeavesTheSecondNetworkUntouched)
{
    TamskVstAudioProcessor p;
    p.prepareToPlay (48000, 256);
    // A buffer with one channel is passed to a processor that holds two networks.
    auto b = sine (1, 256, 0.5f, 0.01f);
    run (p, b);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ (p.models[1].getHiddenState()[i], 0.0f);
    // Without this check the test would also pass if neither network had run.
    bool moved = false;
    for (int i = 0; i < 24; ++i)
        moved = moved || p.models[0].getHiddenState()[i] != 0.0f;
    EXPECT_TRUE (moved);
}

// Allocation can block for an unknown time, which an audio callback cannot afford. The three rates
// cover the direct path and conversion both down and up.
TEST (ZerrinaProcessor, ProcessBlockAllocatesNothing)
{
    for (double rate : { 48000.0, 96000.0, 22050.0 })
    {
        TamskVstAudioProcessor p;
        p.prepareToPlay (rate, 1024);
        auto b = sine (2, 1024, 0.5f, 0.01f);
        run (p, b); // first block outside the count
        quenvald::test::AllocationScope scope;
        for (int k = 0; k < 20; ++k)
        {
            auto* param = p.parameters.getParameter ("input_gain");
            // The drive target changes on each pass, so gliding is part of what is counted.
            param->setValue ((float) (k % 10) / 10.0f);
            juce::AudioBuffer<float>* buf = &b;
            juce::MidiBuffer midi;
            // Passes 4, 9, 14 and 19 take the host's bypass, so switching in both directions is
            // counted too.
            if (k % 5 == 4)
                p.processBlockBypassed (*buf, midi); // the host's bypass, now and then
            else
                p.processBlock (*buf, midi);
        }
        // Read while the scope is still alive; the buffer and processor were created before it and
        // are not part of the count.
        EXPECT_EQ (scope.count(), 0u) << rate;
    }
}

TEST (ZerrinaProcessor, ConvertedStreamIsTheSameWhateverTheBlocks)
{
    // A steady 1 kHz sine through the bypassed path at 96 kHz: block boundaries leave no mark.
    auto stream = [] (std::vector<int> pattern) {
        TamskVstAudioProcessor p;
        // The prepared size matches the largest block in the patterns below, 4096.
        p.prepareToPlay (96000, 4096);
        setParam (p, "bypass", 1.0f);
        std::vector<float> out;
        int pos = 0, k = 0;
        while (pos < 20000)
        {
            // The pattern repeats from its start when used up, so a single entry means a constant
            // block size.
            const int len = pattern[(size_t) (k++ % (int) pattern.size())];
            // The phase comes from the absolute position, so both patterns feed in identical
            // samples.
            auto b = sine (1, len, 0.5f, 1000.0f / 96000.0f, pos);
            run (p, b);
            for (int i = 0; i < len; ++i)
                out.push_back (b.getSample (0, i));
            pos += len;
        }
        // The last block may run past 20000 by a different amount for each pattern; cutting to a
        // common length makes the streams comparable.
        out.resize (20000);
        return out;
    };
    const auto a = stream ({ 512 });
    const auto b = stream ({ 7, 333, 1, 4096, 64 });
    // No tolerance is given: the converters must reach the same state after each sample, however
    // the calls are cut.
    EXPECT_EQ (a, b);
}

TEST (ZerrinaProcessor, NonFiniteInputNeverReachesTheOutput)
{
    for (double rate : { 48000.0, 96000.0 })
    {
        TamskVstAudioProcessor p;
        p.prepareToPlay (rate, 512);
        setParam (p, "input_gain", 6.0f);
        for (int k = 0; k < 20; ++k)
        {
            auto b = sine (2, 512, 0.3f, 0.01f, k * 512);
            // One block in the middle carries 64 bad samples that cycle through NaN, plus infinity
            // and minus infinity, in both channels.
            if (k == 10)
                for (int c = 0; c < 2; ++c)
                    for (int i = 100; i < 164; ++i)
                        b.setSample (c, i, i % 3 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                                      : (i % 3 == 1 ? std::numeric_limits<float>::infinity()
                                                                    : -std::numeric_limits<float>::infinity()));
            run (p, b);
            // The nine blocks after the bad one matter as much as the block itself: in a network
            // that feeds back its own state, a single NaN would otherwise stay for good.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    ASSERT_TRUE (std::isfinite (b.getSample (c, i))) << rate << " block " << k << " sample " << i;
        }
    }
}
