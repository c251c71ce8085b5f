// The processor in process: parameters, layouts, state, latency in both modes at every rate
// and block pattern, smooth parameter steps, silence, non-finite input, mono, and no
// allocation in processBlock.

#include "ulvento/PluginProcessor.h"

#include <alloc_counter.h>
#include <processor_test_utils.h>
#include <signal_test_utils.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace ulvento;
using quenvald::test::setParameter;
using quenvald::test::streamThrough;

namespace
{
struct Fixture
{
    Fixture (double rate, int channels = 2, int block = 512)
    {
        quenvald::test::setMainLayout (p, channels);
        p.prepareToPlay (rate, block);
    }
    TamskVstAudioProcessor p;
};

std::vector<std::vector<float>> stereo (const std::vector<float>& x) { return { x, x }; }

// Index of the largest magnitude.
int peakIndex (const std::vector<float>& v) { return quenvald::test::argMaxAbs (v); }

// Largest second difference over [from, to): a step (click) stands out of a smooth signal.
float roughness (const std::vector<float>& v, int from, int to)
{
    float worst = 0.0f;
    for (int i = std::max (2, from); i < to; ++i)
        worst = std::max (worst, std::fabs (v[(size_t) i] - 2.0f * v[(size_t) i - 1] + v[(size_t) i - 2]));
    return worst;
}

const double allRates[] = { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
} // namespace

TEST (UlventoProcessor, ParametersLayoutsAndIdentity)
{
    TamskVstAudioProcessor p;
    EXPECT_EQ (p.getName(), "Ulvento");
    EXPECT_EQ (p.getLatencySamples(), 0);
    struct Expected
    {
        const char* id;
        const char* name;
        float def;
    };
    const Expected expected[] = { { "input_gain", "Drive", 0.0f },  { "output_gain", "Output Gain", 0.0f },
                                  { "mix", "Mix", 100.0f },         { "amp_type", "Amp Type", 2.0f },
                                  { "bypass", "Bypass", 0.0f },     { "hq", "HQ-Mode", 0.0f },
                                  { "mono_mode", "Mono-Mode", 0.0f } };
    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), 7);
    for (int i = 0; i < 7; ++i)
    {
        auto* rp = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (rp, nullptr);
        EXPECT_EQ (rp->getParameterID(), expected[i].id);
        EXPECT_EQ (rp->getName (64), expected[i].name);
        // The raw value of a fresh instance is the default (the output gain's declared 0.001 dB
        // lies off its 0.1 dB grid: the framework snaps it to 0).
        EXPECT_NEAR (p.parameters.getRawParameterValue (expected[i].id)->load(), expected[i].def, 1e-6f) << expected[i].id;
    }

    using Set = juce::AudioChannelSet;
    auto layout = [] (Set in, Set out) {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    EXPECT_TRUE (p.checkBusesLayoutSupported (layout (Set::mono(), Set::mono())));
    EXPECT_TRUE (p.checkBusesLayoutSupported (layout (Set::stereo(), Set::stereo())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout (Set::mono(), Set::stereo())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout (Set::stereo(), Set::mono())));
}

TEST (UlventoProcessor, StateRoundTripAndForeignBlobs)
{
    TamskVstAudioProcessor a;
    setParameter (a.parameters, "input_gain", 6.5f);
    setParameter (a.parameters, "output_gain", -3.2f);
    setParameter (a.parameters, "mix", 40.0f);
    setParameter (a.parameters, "amp_type", 1.0f);
    setParameter (a.parameters, "hq", 1.0f);
    setParameter (a.parameters, "mono_mode", 1.0f);
    juce::MemoryBlock blob;
    a.getStateInformation (blob);

    TamskVstAudioProcessor b;
    b.setStateInformation (blob.getData(), (int) blob.getSize());
    for (auto* id : { "input_gain", "output_gain", "mix", "amp_type", "bypass", "hq", "mono_mode" })
        EXPECT_FLOAT_EQ (b.parameters.getRawParameterValue (id)->load(), a.parameters.getRawParameterValue (id)->load()) << id;

    // Another root tag, garbage and a truncated blob change nothing.
    TamskVstAudioProcessor c;
    auto xml = juce::XmlDocument::parse ("<Other><PARAM id=\"mix\" value=\"3\"/></Other>");
    juce::MemoryBlock other;
    juce::AudioProcessor::copyXmlToBinary (*xml, other);
    c.setStateInformation (other.getData(), (int) other.getSize());
    const char garbage[] = "not a state at all";
    c.setStateInformation (garbage, (int) sizeof (garbage));
    c.setStateInformation (blob.getData(), (int) blob.getSize() / 2);
    EXPECT_EQ (c.parameters.getRawParameterValue ("mix")->load(), 100.0f);
}

TEST (UlventoProcessor, ImpulseComesOutAtTheReportedLatencyInBothModes)
{
    // Through the network path itself (mix 100 at low drive, where the network is close to a
    // gain) and through the dry path (mix 0), for every rate and several block patterns.
    const std::vector<std::vector<int>> patterns { { 512 }, { 1 }, { 441 }, { 4096 }, { 7, 1000, 333, 64 } };
    for (double rate : allRates)
        for (bool hq : { false, true })
            for (float mix : { 0.0f, 100.0f })
                for (const auto& blocks : patterns)
                {
                    Fixture f (rate);
                    setParameter (f.p.parameters, "hq", hq ? 1.0f : 0.0f);
                    setParameter (f.p.parameters, "mix", mix);
                    setParameter (f.p.parameters, "output_gain", 0.0f);
                    f.p.prepareToPlay (rate, 512);
                    const int latency = f.p.getLatencySamples();
                    const bool exactRate = rate == 44100.0 || rate == 48000.0;
                    if (exactRate)
                    {
                        EXPECT_EQ (latency, 3);
                    }

                    // A small impulse after a lead-in of quiet noise (the network sees a signal).
                    const int n = 8192;
                    auto x = quenvald::test::noise (n, 1.0e-4f, 5);
                    x[4000] = 0.05f;
                    const auto out = streamThrough (f.p, stereo (x), blocks);
                    std::vector<float> window (out[0].begin() + 3900, out[0].begin() + 4300);
                    const int delay = peakIndex (window) + 3900 - 4000;
                    const auto where = ::testing::Message() << rate << " Hz " << (hq ? "HQ" : "standard") << " mix " << mix;
                    // At converted rates the band-limited path puts the peak within a sample.
                    if (exactRate)
                    {
                        EXPECT_EQ (delay, latency) << where;
                    }
                    else
                    {
                        EXPECT_NEAR (delay, latency, 1) << where;
                    }
                    if (exactRate && mix == 0.0f)
                    {
                        EXPECT_FLOAT_EQ (out[0][(size_t) (4000 + latency)], x[4000] + 0.0f) << where;
                    }
                    EXPECT_EQ (out[0], out[1]) << where;
                }
}

TEST (UlventoProcessor, ParameterStepsDoNotClick)
{
    // A 220 Hz tone; each parameter jumps between blocks. The largest second difference after
    // the jump stays within that of the steady output before or long after it.
    struct Step
    {
        const char* id;
        float from, to;
    };
    const Step steps[] = { { "input_gain", 2.0f, 8.0f }, { "output_gain", -10.0f, 10.0f }, { "mix", 100.0f, 0.0f },
                           { "amp_type", 0.0f, 2.0f },   { "amp_type", 1.0f, 0.0f },       { "hq", 0.0f, 1.0f },
                           { "hq", 1.0f, 0.0f },         { "bypass", 0.0f, 1.0f },         { "bypass", 1.0f, 0.0f },
                           { "mono_mode", 0.0f, 1.0f },  { "mono_mode", 1.0f, 0.0f } };
    for (double rate : { 48000.0, 96000.0 })
        for (const auto& s : steps)
        {
            Fixture f (rate);
            setParameter (f.p.parameters, "input_gain", 5.0f);
            setParameter (f.p.parameters, s.id, s.from);
            f.p.prepareToPlay (rate, 256);
            const int n = (int) rate / 2 / 256 * 256;
            auto left = quenvald::test::sine (n, 220.0, rate, 0.3f);
            auto right = quenvald::test::sine (n, 330.0, rate, 0.3f);
            const int change = n / 2 / 256 * 256;
            std::vector<std::vector<float>> in { left, right };
            std::vector<std::vector<float>> out (2, std::vector<float> ((size_t) n));
            juce::AudioBuffer<float> block (2, 256);
            juce::MidiBuffer midi;
            for (int pos = 0; pos < n; pos += 256)
            {
                if (pos == change)
                    setParameter (f.p.parameters, s.id, s.to);
                for (int c = 0; c < 2; ++c)
                    block.copyFrom (c, 0, in[(size_t) c].data() + pos, 256);
                f.p.processBlock (block, midi);
                for (int c = 0; c < 2; ++c)
                    std::copy_n (block.getReadPointer (c), 256, out[(size_t) c].data() + pos);
            }
            // Steady roughness of either channel (a crossfade between the two channels' signals,
            // as in the mono switch, may show both at once); a click is far above it.
            float steady = 0.0f;
            for (const auto& o : out)
                steady = std::max ({ steady, roughness (o, change - (int) (rate * 0.1), change), roughness (o, n - (int) (rate * 0.1), n) });
            for (int c = 0; c < 2; ++c)
            {
                const float around = roughness (out[(size_t) c], change, change + (int) (rate * 0.05));
                EXPECT_LE (around, 2.0f * steady + 1e-4f) << s.id << " " << s.from << " -> " << s.to << " at " << rate
                                                          << " Hz, channel " << c;
            }
        }
}

TEST (UlventoProcessor, ProcessingMatchesTheNetworkAndKeepsItsInvariants)
{
    // At 48 kHz, standard mode, unity drive and mix 100: the output is the input times the
    // network gains through the output coupling (5 Hz high-pass), 3 samples late, times the
    // output gain.
    Fixture f (48000.0, 1);
    setParameter (f.p.parameters, "input_gain", 4.0f);
    setParameter (f.p.parameters, "output_gain", 6.0f);
    setParameter (f.p.parameters, "amp_type", 0.0f);
    f.p.prepareToPlay (48000.0, 512);
    const auto x = quenvald::test::sine (4800, 440.0, 48000.0, 0.5f);
    const auto out = streamThrough (f.p, { x }, { 480 });
    TubeModel reference ("brelmo");
    TubeChannel::Coupling coupling;
    coupling.design (48000.0);
    const float g = outputGainFor (6.0f);
    for (int i = 0; i + 3 < 4800; ++i)
    {
        const float y = reference.processSample (x[(size_t) i], false);
        ASSERT_NEAR (out[0][(size_t) i + 3], coupling.process (x[(size_t) i] * y) * g, 1e-5f) << i;
    }

    // No DC offset from an asymmetric gain: a full-drive sine comes out without DC.
    for (int amp = 0; amp < 3; ++amp)
    {
        Fixture d (48000.0, 1);
        setParameter (d.p.parameters, "input_gain", 10.0f);
        setParameter (d.p.parameters, "amp_type", (float) amp);
        d.p.prepareToPlay (48000.0, 512);
        const auto s = quenvald::test::sine (96000, 1000.0, 48000.0, 0.25f);
        const auto o = streamThrough (d.p, { s }, { 512 });
        double mean = 0.0, power = 0.0;
        for (int i = 48000; i < 96000; ++i)
        {
            mean += o[0][(size_t) i];
            power += (double) o[0][(size_t) i] * o[0][(size_t) i];
        }
        mean /= 48000.0;
        EXPECT_LT (std::fabs (mean), 0.01 * std::sqrt (power / 48000.0)) << "amp type " << amp;
    }

    // A non-finite sample does not poison what follows; silence comes out as silence.
    Fixture h (96000.0);
    auto noisy = quenvald::test::noise (20000, 0.3f, 2);
    noisy[100] = NAN;
    noisy[200] = INFINITY;
    auto o = streamThrough (h.p, stereo (noisy), { 512 });
    for (int i = 2000; i < 20000; ++i)
        ASSERT_TRUE (std::isfinite (o[0][(size_t) i]) && std::isfinite (o[1][(size_t) i])) << i;
    std::vector<float> silence (96000, 0.0f);
    o = streamThrough (h.p, stereo (silence), { 512 });
    for (int i = 20000; i < 96000; ++i)
        ASSERT_EQ (o[0][(size_t) i], 0.0f) << i;

    // Mono mode: both outputs carry channel 0.
    Fixture m (44100.0);
    setParameter (m.p.parameters, "mono_mode", 1.0f);
    m.p.prepareToPlay (44100.0, 512);
    o = streamThrough (m.p, { quenvald::test::noise (4096, 0.3f, 1), quenvald::test::noise (4096, 0.3f, 9) }, { 512 });
    EXPECT_EQ (o[0], o[1]);

    // releaseResources clears the networks.
    m.p.releaseResources();
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < 3; ++t)
            EXPECT_TRUE (m.p.channel (c).model (t).hiddenState.isZero (0.0f));
}

TEST (UlventoProcessor, NoAllocationInProcessBlock)
{
    for (double rate : { 48000.0, 96000.0, 22050.0 })
    {
        Fixture f (rate, 2, 512);
        f.p.addVisualizerViewer();
        juce::AudioBuffer<float> block (2, 8192);
        juce::MidiBuffer midi;
        auto x = quenvald::test::noise (8192, 0.3f, 4);
        int k = 0;
        for (int len : { 512, 1, 8192, 441, 17, 4096 })
            for (int rep = 0; rep < 8; ++rep, ++k)
            {
                setParameter (f.p.parameters, "hq", (float) (k % 2));
                setParameter (f.p.parameters, "amp_type", (float) (k % 3));
                setParameter (f.p.parameters, "mono_mode", (float) ((k / 3) % 2));
                setParameter (f.p.parameters, "bypass", (float) ((k / 5) % 2));
                juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, len);
                for (int c = 0; c < 2; ++c)
                    view.copyFrom (c, 0, x.data(), len);
                quenvald::test::AllocationScope scope;
                f.p.processBlock (view, midi);
                ASSERT_EQ (scope.count(), 0u) << rate << " Hz, block " << len;
            }
        f.p.removeVisualizerViewer();
    }
}

TEST (UlventoProcessor, AudioThreadRunsWhileSettingsAndViewersChange)
{
    // processBlock on its own thread; this thread switches amp type, mode, mono and bypass as
    // a host's automation would, registers and removes display viewers and reads the feed
    // (for ThreadSanitizer).
    Fixture f (96000.0, 2, 512);
    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 };
    std::atomic<long> nonFinite { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        const auto x = quenvald::test::noise (512, 0.3f, 8);
        while (! stop.load())
        {
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, x.data(), 512);
            f.p.processBlock (block, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    if (! std::isfinite (block.getSample (c, i)))
                        nonFinite.fetch_add (1);
            blocks.fetch_add (1);
        }
    });
    juce::AudioBuffer<float> latest (2, 512);
    for (int k = 0; k < 300; ++k)
    {
        setParameter (f.p.parameters, "amp_type", (float) (k % 3));
        setParameter (f.p.parameters, "hq", (float) ((k / 2) % 2));
        setParameter (f.p.parameters, "mono_mode", (float) ((k / 7) % 2));
        setParameter (f.p.parameters, "bypass", (float) ((k / 11) % 2));
        if (k % 5 == 0)
            f.p.addVisualizerViewer();
        f.p.getVisualizerFifo().copyLatest (latest);
        (void) f.p.getInputLevel();
        if (k % 5 == 4)
            f.p.removeVisualizerViewer();
        std::this_thread::sleep_for (std::chrono::microseconds (300));
    }
    stop = true;
    audio.join();
    EXPECT_GT (blocks.load(), 10);
    EXPECT_EQ (nonFinite.load(), 0);
}
