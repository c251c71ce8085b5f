// The processor: parameters, latency and its notification, channel modes, host bypass, the
// LUFS table, the automatic-gain write-back, no allocation in processBlock.

#include "test_utils.h"

#include "tarnavel/PluginProcessor.h"

#include "alloc_counter.h"

#include <gtest/gtest.h>

namespace tarnavel::test
{
namespace
{
    // Drives the processor the way a host does: choose the bus layout, prepare, set parameters,
    // then pass blocks through and look at the audio, the latency or the parameters. Settings
    // travel from the parameters into the engines when a block runs. The automatic gain travels
    // the other way, from the master engine's autoGainDb through publishAutoGain() into
    // "loudness_amount". The gain tests therefore store a value in the engine, run a block and
    // only then publish. The helpers work on the caller's buffers in place.
    struct LatencyCounter : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override { latencyChanges += d.latencyChanged ? 1 : 0; }
        int latencyChanges = 0;
    };

    // Takes the value in the parameter's own units and converts it to the 0..1 a host would send:
    // 4 dB on the -20..40 range becomes 24 / 60 = 0.4.
    void setParam (TamskVstAudioProcessor& p, const char* id, float plain)
    {
        auto* param = p.parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (plain));
    }

    // One mono block of 512 silent samples.
    void processSilentBlock (TamskVstAudioProcessor& p)
    {
        juce::MidiBuffer midi;
        std::vector<float> x (512, 0.0f);
        float* ch[] = { x.data() };
        juce::AudioBuffer<float> buf (ch, 1, 512);
        p.processBlock (buf, midi);
    }

    // Must come before prepareToPlay, as the processor starts out mono. The result is false when
    // the layout is refused, so callers assert it.
    bool setStereo (TamskVstAudioProcessor& p)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (juce::AudioChannelSet::stereo());
        l.outputBuses.add (juce::AudioChannelSet::stereo());
        return p.setBusesLayout (l);
    }

    // Runs a two-channel signal through processBlock in blocks of `block`.
    void runStereo (TamskVstAudioProcessor& p, std::vector<float>& l, std::vector<float>& r, int block)
    {
        juce::MidiBuffer midi;
        for (int start = 0; start < (int) l.size(); start += block)
        {
            // The last block may be shorter: 40000 samples in blocks of 512 end with one of 64.
            const int n = std::min (block, (int) l.size() - start);
            float* chans[] = { l.data() + start, r.data() + start };
            juce::AudioBuffer<float> buf (chans, 2, n);
            p.processBlock (buf, midi);
        }
    }
} // namespace

TEST (TarnavelProcessor, ParametersInHostOrder)
{
    TamskVstAudioProcessor p;
    struct Spec { const char* id; const char* name; float min, max, def; };
    // The order matters as much as the contents: entry i is compared with the parameter at host
    // index i, so inserting or moving one shifts those after it.
    const Spec specs[] = {
        { "denoising_amount", "Denoising Amount", 0, 100, 25 }, { "eq_amount", "EQ Amoung", 0, 100, 50 },
        { "compressor_amount", "Compressor Amount", 0, 100, 25 }, { "loudness_amount", "Loudness Amount", -20, 40, 0 },
        { "denoising_toggle", "Denoising Switch", 0, 1, 1 },    { "eq_toggle", "EQ Switch", 0, 1, 1 },
        { "compressor_toggle", "Compressor Switch", 0, 1, 1 }, { "loudness_toggle", "Loudness Switch", 0, 1, 1 },
        { "autolevel_toggle", "Auto Level Switch", 0, 1, 0 },  { "lufs_target", "LUFS Target", 0, 3, 2 },
        { "expert_toggle", "Expert Mode", 0, 1, 0 },           { "noise_expert", "Noise Expert", 0, 2, 1 },
        { "eq_expert", "EQ Expert", 0, 2, 1 },                 { "comp_expert", "Compressor Expert", 0, 2, 1 },
        { "loudness_expert", "Loudness Expert", 0, 2, 1 },     { "bypass", "Bypass", 0, 1, 0 },
        { "link_channels", "Link Channels", 0, 1, 1 },
    };

    const auto& list = p.getParameters();
    ASSERT_EQ (list.size(), 17);
    for (int i = 0; i < 17; ++i)
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (list[i]);
        ASSERT_NE (param, nullptr);
        EXPECT_EQ (param->getParameterID(), specs[i].id);
        EXPECT_EQ (param->getName (64), specs[i].name);
        EXPECT_EQ (param->getNormalisableRange().start, specs[i].min) << specs[i].id;
        EXPECT_EQ (param->getNormalisableRange().end, specs[i].max) << specs[i].id;
        // The default is stored as 0..1 and has to be converted back. For the loudness amount that
        // is 20 / 60, which is not exact in a float, hence the tolerance.
        EXPECT_NEAR (param->convertFrom0to1 (param->getDefaultValue()), specs[i].def, 1.0e-6f) << specs[i].id;
    }

    EXPECT_EQ (p.parameters.state.getType().toString(), "Lumbrel");
    EXPECT_EQ (p.getName(), "Tarnavel");
    EXPECT_EQ (p.getTotalNumInputChannels(), 1);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 1);
}

TEST (TarnavelProcessor, LufsTargetsAndExpertLevels)
{
    const float mono[] = { -14, -16, -23, -27 };
    for (int n = 0; n < 4; ++n)
    {
        float t = 0, ts = 0;
        ASSERT_TRUE (lufsTargetFor (n, false, t));
        // With the flag set the target is 3 lower, for example -17 instead of -14.
        // fillEngineSettings() passes its own flag on in the same way, which is why index 3 gives
        // -30 and then -27 below.
        ASSERT_TRUE (lufsTargetFor (n, true, ts));
        EXPECT_EQ (t, mono[n]);
        EXPECT_EQ (ts, mono[n] - 3.0f);
    }
    float keep = -99;
    // An index past the table returns false and leaves the caller's value alone.
    EXPECT_FALSE (lufsTargetFor (4, false, keep));
    EXPECT_EQ (keep, -99);

    TamskVstAudioProcessor p;
    setParam (p, "lufs_target", 3);
    setParam (p, "noise_expert", 0);
    SpeechChainSettings s;
    p.params.fillEngineSettings (s, true);
    EXPECT_EQ (s.lufsTargetDb, -30.0f);
    EXPECT_EQ (s.noiseExpertLevel, 1); // expert mode off: normal level
    // "noise_expert" has been 0 all along; it takes effect only now that expert mode is on.
    setParam (p, "expert_toggle", 1);
    p.params.fillEngineSettings (s, false);
    EXPECT_EQ (s.lufsTargetDb, -27.0f);
    EXPECT_EQ (s.noiseExpertLevel, 0);
}

TEST (TarnavelProcessor, LatencyNotifiedOnlyWhenItChanges)
{
    TamskVstAudioProcessor p;
    LatencyCounter counter;
    p.addListener (&counter);

    p.prepareToPlay (48000.0, 512);
    EXPECT_EQ (p.getLatencySamples(), 3120);
    // Counting starts after the first preparation, so it does not matter how many notifications
    // that one sent.
    const int before = counter.latencyChanges;
    p.prepareToPlay (48000.0, 512);
    EXPECT_EQ (counter.latencyChanges, before);

    p.prepareToPlay (96000.0, 512);
    EXPECT_EQ (p.getLatencySamples(), SpeechChainEngine::computeLatency (96000.0));
    EXPECT_EQ (counter.latencyChanges, before + 1);
    // The counter is destroyed before the processor, which would otherwise be left with a dangling
    // listener.
    p.removeListener (&counter);
}

TEST (TarnavelProcessor, HostBypassDelaysByTheLatencyAtEveryRate)
{
    for (double rate : { 48000.0, 192000.0, 384000.0 })
    {
        TamskVstAudioProcessor p;
        p.prepareToPlay (rate, 512);
        const int latency = p.getLatencySamples();
        // The extra 600 samples leave room for the delayed impulse: at 48 kHz it moves from sample
        // 5 to 3125, in a buffer of 3720.
        std::vector<float> x ((size_t) latency + 600, 0.0f);
        x[5] = 1.0f;
        juce::MidiBuffer midi;
        // Blocks of 333 are shorter than the prepared 512 and do not divide the latency evenly, so
        // the delay has to carry over from one block to the next.
        for (int start = 0; start < (int) x.size(); start += 333)
        {
            float* ch[] = { x.data() + start };
            juce::AudioBuffer<float> buf (ch, 1, std::min (333, (int) x.size() - start));
            p.processBlockBypassed (buf, midi);
        }
        for (int i = 0; i < (int) x.size(); ++i)
            ASSERT_EQ (x[(size_t) i], i == latency + 5 ? 1.0f : 0.0f) << "rate " << rate << " sample " << i;
    }
}

TEST (TarnavelProcessor, ChannelModes)
{
    const auto in = noise (40000, 0.1f, 21);
    const auto other = noise (40000, 0.1f, 22);

    // Linked stereo with L = R: identical outputs.
    {
        TamskVstAudioProcessor p;
        ASSERT_TRUE (setStereo (p));
        p.prepareToPlay (48000.0, 512);
        auto l = in, r = in;
        runStereo (p, l, r, 512);
        EXPECT_EQ (p.channelMode.load(), 2);
        // In linked mode the left engine follows instead of working out its own gains; unlinked,
        // further down, it does not.
        EXPECT_TRUE (p.leftEngine.isFollower);
        EXPECT_EQ (l, r);
    }

    // Unlinked stereo: each channel as a mono instance would process it.
    TamskVstAudioProcessor mono;
    // The reference run keeps the default parameters. The unlinked instance below changes nothing
    // but the link, so the two can be compared sample for sample.
    mono.prepareToPlay (48000.0, 512);
    auto monoOut = in;
    juce::MidiBuffer midi;
    for (int start = 0; start < (int) monoOut.size(); start += 512)
    {
        float* ch[] = { monoOut.data() + start };
        juce::AudioBuffer<float> buf (ch, 1, std::min (512, (int) monoOut.size() - start));
        mono.processBlock (buf, midi);
    }
    EXPECT_EQ (mono.channelMode.load(), 1);

    TamskVstAudioProcessor p;
    ASSERT_TRUE (setStereo (p));
    setParam (p, "link_channels", 0);
    p.prepareToPlay (48000.0, 512);
    auto l = in, r = other;
    runStereo (p, l, r, 512);
    EXPECT_FALSE (p.leftEngine.isFollower);
    // The right channel carries different noise, so anything leaking from it into the left would
    // break this exact match.
    EXPECT_EQ (l, monoOut);
}

TEST (TarnavelProcessor, AutoGainWrittenBackOnlyOnARealChange)
{
    TamskVstAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    auto block = [&] { processSilentBlock (p); };

    // Auto level off: the fixed gain goes into the engines; nothing is written back.
    setParam (p, "loudness_amount", 4.0f);
    block();
    // autoGainDb serves both modes: with auto level off it holds the fixed gain taken from
    // "loudness_amount".
    EXPECT_EQ (p.masterEngine.autoGainDb.load(), 4.0f);
    EXPECT_FALSE (p.publishAutoGain());

    setParam (p, "autolevel_toggle", 1);
    // Stands in for a gain the engine worked out itself. The block that follows is silent, so the
    // value is still there to be published.
    p.masterEngine.autoGainDb.store (7.3f);
    block();
    EXPECT_TRUE (p.publishAutoGain());
    EXPECT_NEAR (p.params.loudnessAmount.get(), 7.3f, 1.0e-4f);
    EXPECT_FALSE (p.publishAutoGain()); // nothing new

    p.masterEngine.autoGainDb.store (7.32f);
    block();
    // 7.32 is 0.02 from the 7.3 already written. The parameter moves in steps of 0.1, so a write
    // needs a difference of about 0.05.
    EXPECT_FALSE (p.publishAutoGain()); // less than half a step
}

TEST (TarnavelProcessor, SwitchingAutoLevelOffKeepsTheLastAutomaticGain)
{
    // When auto level is switched off, "loudness_amount" (and with it the fixed gain) holds the
    // last automatic gain, also when the write-back had not caught up with it yet; but a value the
    // host or the user set meanwhile is left alone.
    for (bool movedMeanwhile : { false, true })
    {
        TamskVstAudioProcessor p;
        p.prepareToPlay (48000.0, 512);
        auto block = [&] { processSilentBlock (p); };

        setParam (p, "autolevel_toggle", 1);
        // The processor must have run a block with auto level on, or there would be no switch for
        // a later block to notice.
        block();
        p.masterEngine.autoGainDb.store (6.0f);
        block();
        ASSERT_TRUE (p.publishAutoGain());
        p.masterEngine.autoGainDb.store (8.44f); // not written yet
        block();

        setParam (p, "autolevel_toggle", 0);
        if (movedMeanwhile)
            setParam (p, "loudness_amount", -4.0f);
        // This block sees the switch. Without a move in between, the pending 8.44 is handed over
        // and published as 8.4, the nearest step.
        block();
        EXPECT_EQ (p.publishAutoGain(), ! movedMeanwhile);
        EXPECT_NEAR (p.params.loudnessAmount.get(), movedMeanwhile ? -4.0f : 8.4f, 1.0e-4f);
        // The published value reaches the engines as the fixed gain only with the next block.
        block();
        EXPECT_NEAR (p.masterEngine.autoGainDb.load(), movedMeanwhile ? -4.0f : 8.4f, 1.0e-4f) << "the fixed gain";
        EXPECT_FALSE (p.publishAutoGain()); // once only
    }
}

TEST (TarnavelProcessor, OfflineTheWriteBackFollowsTheRenderedAudio)
{
    // Rendered offline on the message thread itself (as some hosts do), the block writes the gain
    // once 100 ms of audio have passed since the last write, whatever the clock says.
    TamskVstAudioProcessor p;
    p.setNonRealtime (true);
    p.prepareToPlay (48000.0, 512);
    auto block = [&] { processSilentBlock (p); };

    setParam (p, "autolevel_toggle", 1);
    int written = 0;
    for (int k = 0; k < 100; ++k)
    {
        p.masterEngine.autoGainDb.store (0.2f * (float) k); // a gain that climbs 0.2 dB a block
        // publishAutoGain() is not called in this loop, so a change between the two reads was made
        // by processBlock itself.
        const float before = p.params.loudnessAmount.get();
        block();
        if (p.params.loudnessAmount.get() != before)
        {
            ++written;
            EXPECT_NEAR (p.params.loudnessAmount.get(), 0.2f * (float) k, 0.05f + 1.0e-4f) << "block " << k;
        }
        // Never more than 100 ms of audio (4800 samples, ten blocks of 512) behind.
        EXPECT_GT (p.params.loudnessAmount.get(), 0.2f * (float) (k - 10) - 0.05f) << "block " << k;
    }
    // 4800 samples are 9.4 blocks of 512, so a write falls due every tenth block: about ten in 100
    // blocks, with one either way allowed for where the first one lands.
    EXPECT_GE (written, 9);
    EXPECT_LE (written, 11);
}

TEST (TarnavelProcessor, ProcessBlockAllocatesNothing)
{
    TamskVstAudioProcessor p;
    // With networks installed the blocks run real inference, so the count covers that path as
    // well.
    p.installNetworks (denoiseNetwork(), eqNetwork());
    ASSERT_TRUE (setStereo (p));
    setParam (p, "autolevel_toggle", 1);
    // 4096 is the largest block used below; buffers sized here must be enough for the whole run.
    p.prepareToPlay (96000.0, 4096);

    for (bool linked : { true, false })
    {
        setParam (p, "link_channels", linked ? 1.0f : 0.0f);
        // The signals are built before the scope opens, because their own allocations would be
        // counted.
        auto l = noise (30000, 0.2f, 3), r = noise (30000, 0.2f, 4);
        quenvald::test::AllocationScope scope;
        runStereo (p, l, r, 1000);
        // Works on the output of the run before it, and ends with a short block: 30000 is seven
        // blocks of 4096 and one of 1328.
        runStereo (p, l, r, 4096);
        EXPECT_EQ (scope.count(), 0u) << "linked " << linked;
    }
}

TEST (TarnavelProcessor, StateRoundTrip)
{
    TamskVstAudioProcessor a, b;
    // Both values differ from the defaults of 50 and 2, so the second instance can only have got
    // them from the saved state.
    setParam (a, "eq_amount", 70.0f);
    setParam (a, "lufs_target", 3.0f);
    juce::MemoryBlock blob;
    a.getStateInformation (blob);
    // JUCE's binary XML format starts with an 8-byte header, four marker bytes and a length, so a
    // usable state has to be longer than that.
    ASSERT_GT (blob.getSize(), 8u);
    EXPECT_EQ (std::memcmp (blob.getData(), "VC2!", 4), 0);
    b.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_NEAR (b.params.eqAmount.get(), 70.0f, 1.0e-4f);
    EXPECT_EQ (b.params.lufsTarget.get(), 3.0f);
}
} // namespace tarnavel::test
