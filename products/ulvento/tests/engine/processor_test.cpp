// The processor in process: parameters, layouts and state; the standard and high-quality paths
// against their arithmetic; the latency of each mode and its change while audio runs; the
// engine bypass, mono, silence, non-finite input and the display feed; no allocation in
// processBlock and the audio thread beside the message thread.

#include "ulvento/PluginProcessor.h"

#include <alloc_counter.h>
#include <processor_test_utils.h>
#include <signal_test_utils.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

using namespace ulvento;
using quenvald::test::setParameter;
using quenvald::test::streamThrough;

namespace
{
struct Fixture
{
    explicit Fixture (double rate, int channels = 2, int block = 512)
    {
        quenvald::test::setMainLayout (p, channels);
        p.prepareToPlay (rate, block);
    }
    TamskVstAudioProcessor p;
};

using Channels = std::vector<std::vector<float>>;

// Streams `input` in blocks of the pattern; `before` runs before each block with its start.
Channels stream (TamskVstAudioProcessor& p, const Channels& input, const std::vector<int>& blocks,
                 const std::function<void (int)>& before = {}, const std::function<void (int)>& after = {})
{
    const int channels = (int) input.size();
    const int n = (int) input[0].size();
    int largest = 1;
    for (int b : blocks)
        largest = std::max (largest, b);
    Channels out ((size_t) channels, std::vector<float> ((size_t) n));
    juce::AudioBuffer<float> buffer (channels, largest);
    juce::MidiBuffer midi;
    size_t k = 0;
    for (int pos = 0; pos < n;)
    {
        const int len = std::min (blocks[k++ % blocks.size()], n - pos);
        if (before)
            before (pos);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, len);
        for (int c = 0; c < channels; ++c)
            std::copy_n (input[(size_t) c].data() + pos, len, view.getWritePointer (c));
        p.processBlock (view, midi);
        for (int c = 0; c < channels; ++c)
            std::copy_n (view.getReadPointer (c), len, out[(size_t) c].data() + pos);
        pos += len;
        if (after)
            after (pos);
    }
    return out;
}

const double allRates[] = { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
const char* const keys[] = { "brelmo", "tavrim", "ovrand" };

bool isNative (double rate) { return rate == 44100.0 || rate == 48000.0; }

// The drive factor and its inverse as the processor forms them.
float driveOf (float d) { return (float) std::pow (10.0, (5.0 * (double) d - 20.0) / 20.0); }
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
    const Expected expected[] = { { "input_gain", "Drive", 0.0f },  { "output_gain", "Output Gain", 0.001f },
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
        EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue (expected[i].id)->load(), expected[i].def) << expected[i].id;
    }
    // The output gain starts from 0.001 dB (not 0), in the processor and in the saved state,
    // although a host reads its default on the 0.1 dB grid.
    EXPECT_FLOAT_EQ (p.getOutputGain(), (float) std::pow (10.0, (double) (0.001f / 20.0f)));
    EXPECT_NE (p.getOutputGain(), 1.0f);
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    ASSERT_NE (xml, nullptr);
    ASSERT_NE (xml->getChildByAttribute ("id", "output_gain"), nullptr);
    EXPECT_FLOAT_EQ ((float) xml->getChildByAttribute ("id", "output_gain")->getDoubleAttribute ("value"), 0.001f);
    EXPECT_FLOAT_EQ (params[1]->getDefaultValue(), 0.5f);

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

TEST (UlventoProcessor, StandardModeMixesTheInputWithItsNetworkProduct)
{
    // Each output sample is (x (1 - m) + c(x y) m) / drive x output gain, x the driven sample, y
    // its network gain and c the 5 Hz output coupling, with no delay; at 44.1 kHz the network
    // runs at 44.1 kHz.
    for (double rate : { 48000.0, 44100.0 })
        for (int amp = 0; amp < 3; ++amp)
        {
            Fixture f (rate, 1);
            const float d = 6.0f, mixPercent = 70.0f, outDb = 3.0f;
            setParameter (f.p.parameters, "input_gain", d);
            setParameter (f.p.parameters, "mix", mixPercent);
            setParameter (f.p.parameters, "amp_type", (float) amp);
            setParameter (f.p.parameters, "output_gain", outDb);
            const auto x = quenvald::test::sine (4800, 440.0, rate, 0.4f);
            const auto out = streamThrough (f.p, { x }, { 480 });
            EXPECT_EQ (f.p.getLatencySamples(), 0);

            TubeModel reference (keys[amp]);
            OutputCoupling coupling;
            coupling.design (rate);
            const float drive = driveOf (d), inv = 1.0f / drive, m = mixPercent / 100.0f, g = outputGainFor (outDb);
            std::vector<float> gains (480);
            for (int b = 0; b < 4800; b += 480)
            {
                std::vector<float> driven (480);
                for (int i = 0; i < 480; ++i)
                    driven[(size_t) i] = x[(size_t) (b + i)] * drive;
                reference.process (driven.data(), 480, gains, false);
                for (int i = 0; i < 480; ++i)
                {
                    const float xd = driven[(size_t) i];
                    const float expected = ((xd * (1.0f - m) + coupling.process (xd * gains[(size_t) i]) * m) * inv) * g;
                    ASSERT_NEAR (out[0][(size_t) (b + i)], expected, 1e-6f) << rate << " Hz, amp " << amp << ", sample " << b + i;
                }
            }
        }

    // Mix 0: the input itself times the output gain, whatever the drive and amp type.
    Fixture f (48000.0);
    setParameter (f.p.parameters, "input_gain", 10.0f);
    setParameter (f.p.parameters, "mix", 0.0f);
    setParameter (f.p.parameters, "output_gain", -6.0f);
    const auto x = quenvald::test::noise (4096, 0.5f, 3);
    const auto out = streamThrough (f.p, { x, x }, { 1000 });
    for (int i = 0; i < 4096; ++i)
        ASSERT_NEAR (out[0][(size_t) i], x[(size_t) i] * outputGainFor (-6.0f), 1e-6f) << i;
}

TEST (UlventoProcessor, HighQualityModeIsTheOversampledProductBesideTheDelayedDryPath)
{
    // The signal and its gains upsampled eight times by Lagrange interpolators, multiplied,
    // low-passed at the cut-off + 1 kHz and at the cut-off (Q 1) at the oversampled rate and
    // brought back, then held one sample and coupled; the dry path is the driven signal 3
    // samples late.
    for (double rate : { 48000.0, 44100.0 })
    {
        Fixture f (rate, 1);
        const float d = 7.0f, mixPercent = 60.0f;
        setParameter (f.p.parameters, "input_gain", d);
        setParameter (f.p.parameters, "mix", mixPercent);
        setParameter (f.p.parameters, "amp_type", 1.0f);
        setParameter (f.p.parameters, "output_gain", 0.0f);
        setParameter (f.p.parameters, "hq", 1.0f);
        const auto x = quenvald::test::sine (4800, 1000.0, rate, 0.3f);
        const auto out = streamThrough (f.p, { x }, { 480 });
        EXPECT_EQ (f.p.getLatencySamples(), 3);

        const double cutoff = rate == 44100.0 ? 22050.0 : 24000.0;
        TubeModel model ("tavrim");
        juce::LagrangeInterpolator up, upGain, down;
        juce::IIRFilter first, second;
        first.setCoefficients (juce::IIRCoefficients::makeLowPass (8.0 * rate, cutoff + 1000.0, 1.0));
        second.setCoefficients (juce::IIRCoefficients::makeLowPass (8.0 * rate, cutoff, 1.0));
        quenvald::DryDelayLine dry (2100);
        OutputCoupling coupling;
        coupling.design (rate);
        const float drive = driveOf (d), inv = 1.0f / drive, m = mixPercent / 100.0f;
        std::vector<float> gains (480), hi (3840), hiGain (3840), wet (480), driven (480);
        float lastWet = 0.0f;
        for (int b = 0; b < 4800; b += 480)
        {
            for (int i = 0; i < 480; ++i)
                driven[(size_t) i] = x[(size_t) (b + i)] * drive;
            model.process (driven.data(), 480, gains, true);
            up.process (0.125, driven.data(), hi.data(), 3840);
            upGain.process (0.125, gains.data(), hiGain.data(), 3840);
            for (int i = 0; i < 3840; ++i)
                hi[(size_t) i] *= hiGain[(size_t) i];
            first.processSamples (hi.data(), 3840);
            second.processSamples (hi.data(), 3840);
            down.process (8.0, hi.data(), wet.data(), 480);
            for (int i = 0; i < 480; ++i)
                dry.push (driven[(size_t) i]);
            for (int i = 0; i < 480; ++i)
            {
                // The product one sample later (it meets the dry path then, see below), through
                // the output coupling.
                const float product = coupling.process (i == 0 ? lastWet : wet[(size_t) i - 1]);
                const float expected = (product * m + dry.read (3) * (1.0f - m)) * inv;
                ASSERT_NEAR (out[0][(size_t) (b + i)], expected, 1e-6f) << rate << " Hz, sample " << b + i;
            }
            lastWet = wet[479];
        }
    }

    // The low-passes as designed for each host rate: at 8 x 44.1 kHz with 23050 and 22050 Hz
    // where the networks run at 44.1 kHz (an 88.2 kHz host too), at 8 x 48 kHz with 25000 and
    // 24000 Hz everywhere else.
    auto same = [] (const juce::IIRCoefficients& a, const juce::IIRCoefficients& b) {
        for (int k = 0; k < 5; ++k)
            if (a.coefficients[k] != b.coefficients[k])
                return false;
        return true;
    };
    for (double rate : allRates)
    {
        Fixture f (rate);
        const bool at441 = rate == 44100.0 || rate == 88200.0;
        const double r = at441 ? 352800.0 : 384000.0, c = at441 ? 22050.0 : 24000.0;
        EXPECT_TRUE (same (f.p.getHqFirstLowPass(), juce::IIRCoefficients::makeLowPass (r, c + 1000.0, 1.0))) << rate;
        EXPECT_TRUE (same (f.p.getHqSecondLowPass(), juce::IIRCoefficients::makeLowPass (r, c, 1.0))) << rate;
    }
}

TEST (UlventoProcessor, ImpulseComesOutAtTheReportedLatencyInBothModes)
{
    // Mix 0 (the dry path alone) at every rate and block pattern: 0 or 3 samples at 44.1 and
    // 48 kHz, the converted path's exact delay elsewhere.
    const std::vector<std::vector<int>> patterns { { 512 }, { 1 }, { 441 }, { 1000 }, { 7, 1000, 333, 64, 1 } };
    for (double rate : allRates)
        for (bool hq : { false, true })
            for (const auto& blocks : patterns)
            {
                Fixture f (rate);
                setParameter (f.p.parameters, "hq", hq ? 1.0f : 0.0f);
                setParameter (f.p.parameters, "mix", 0.0f);
                setParameter (f.p.parameters, "output_gain", 0.0f);
                f.p.prepareToPlay (rate, 512);
                const int reported = f.p.getLatencySamples();
                EXPECT_EQ (reported, TamskVstAudioProcessor::latencyFor (rate, hq));
                if (isNative (rate))
                {
                    EXPECT_EQ (reported, hq ? 3 : 0);
                }

                std::vector<float> x (6000, 0.0f);
                x[3001] = 0.5f;
                const auto out = streamThrough (f.p, { x, x }, blocks);
                EXPECT_EQ (f.p.getLatencySamples(), reported);
                const int delay = quenvald::test::argMaxAbs (out[0]) - 3001;
                const auto where = ::testing::Message() << rate << " Hz " << (hq ? "HQ" : "standard") << ", blocks of " << blocks[0];
                EXPECT_EQ (delay, reported) << where;
                if (isNative (rate))
                {
                    EXPECT_FLOAT_EQ (out[0][(size_t) (3001 + reported)], 0.5f) << where;
                }
                EXPECT_EQ (out[0], out[1]) << where;
            }
}

TEST (UlventoProcessor, NoDcOffsetFromTheAsymmetricGains)
{
    // The networks' gains are asymmetric: without the output coupling a 1 kHz sine at full
    // drive left with a DC offset of 50 to 62 % of its RMS level (Hybrid 60, Vintage 62, Ghost
    // 51 %). With it the offset is gone in both modes.
    for (bool hq : { false, true })
        for (int amp = 0; amp < 3; ++amp)
        {
            Fixture f (48000.0, 1);
            setParameter (f.p.parameters, "input_gain", 10.0f);
            setParameter (f.p.parameters, "amp_type", (float) amp);
            setParameter (f.p.parameters, "hq", hq ? 1.0f : 0.0f);
            const auto x = quenvald::test::sine (96000, 1000.0, 48000.0, 0.25f);
            const auto out = streamThrough (f.p, { x }, { 512 });
            double mean = 0.0, power = 0.0;
            for (int i = 48000; i < 96000; ++i)
            {
                mean += out[0][(size_t) i];
                power += (double) out[0][(size_t) i] * out[0][(size_t) i];
            }
            mean /= 48000.0;
            EXPECT_LT (std::fabs (mean), 0.01 * std::sqrt (power / 48000.0)) << "amp type " << amp << (hq ? " HQ" : "");
        }
}

TEST (UlventoProcessor, OversampledProductComesOutAtTheLatencyToo)
{
    // Mix 100, unity drive: the product of a small impulse over quiet noise peaks at the
    // reported latency in both modes. Straight out of the interpolators and low-passes the
    // high-quality product peaks 2 samples after its input, one before the dry path and the
    // latency: at mix 50 the two would meet a sample apart (-4.7 dB at 20 kHz).
    for (double rate : { 48000.0, 44100.0 })
        for (bool hq : { false, true })
        {
            Fixture f (rate);
            setParameter (f.p.parameters, "hq", hq ? 1.0f : 0.0f);
            setParameter (f.p.parameters, "input_gain", 4.0f);
            setParameter (f.p.parameters, "output_gain", 0.0f);
            auto x = quenvald::test::noise (8192, 1.0e-4f, 5);
            x[4000] = 0.05f;
            const auto out = streamThrough (f.p, { x, x }, { 512 });
            std::vector<float> window (out[0].begin() + 3900, out[0].begin() + 4300);
            EXPECT_EQ (quenvald::test::argMaxAbs (window) + 3900 - 4000, hq ? 3 : 0) << rate << (hq ? " HQ" : " standard");
        }
}

TEST (UlventoProcessor, LatencyFollowsTheModeAtTheNextBlockWithSignal)
{
    for (double rate : allRates)
    {
        Fixture f (rate);
        setParameter (f.p.parameters, "mix", 0.0f);
        setParameter (f.p.parameters, "output_gain", 0.0f);
        const int standard = TamskVstAudioProcessor::latencyFor (rate, false);
        const int hq = TamskVstAudioProcessor::latencyFor (rate, true);
        EXPECT_EQ (f.p.getLatencySamples(), standard) << rate;

        juce::AudioBuffer<float> silence (2, 256), signal (2, 256);
        silence.clear();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                signal.setSample (c, i, 0.1f * std::sin (0.05f * (float) i));
        juce::MidiBuffer midi;
        setParameter (f.p.parameters, "hq", 1.0f);
        for (int k = 0; k < 50; ++k) // silent blocks leave it as it was
            f.p.processBlock (silence, midi);
        EXPECT_EQ (f.p.getLatencySamples(), standard) << rate;
        auto block = signal;
        f.p.processBlock (block, midi);
        EXPECT_EQ (f.p.getLatencySamples(), hq) << rate;
        setParameter (f.p.parameters, "hq", 0.0f);
        block = signal;
        f.p.processBlock (block, midi);
        EXPECT_EQ (f.p.getLatencySamples(), standard) << rate;

        // A new rate's latency is there from preparation on.
        f.p.prepareToPlay (rate == 48000.0 ? 96000.0 : 48000.0, 512);
        EXPECT_EQ (f.p.getLatencySamples(), TamskVstAudioProcessor::latencyFor (rate == 48000.0 ? 96000.0 : 48000.0, false));
    }
    EXPECT_EQ (TamskVstAudioProcessor::latencyFor (48000.0, true), 3);
    EXPECT_EQ (TamskVstAudioProcessor::latencyFor (44100.0, false), 0);
    EXPECT_EQ (TamskVstAudioProcessor::latencyFor (96000.0, false),
               quenvald::StreamingRateConverter::computeLatency (96000.0, 48000.0, 0));
    EXPECT_EQ (TamskVstAudioProcessor::latencyFor (88200.0, true),
               quenvald::StreamingRateConverter::computeLatency (88200.0, 44100.0, 3));
}

TEST (UlventoProcessor, SwitchingTheModeWhileAudioRunsKeepsTheLatencyExact)
{
    // Mix 0, the mode switched every 3000 samples; an impulse 1000 samples after each switch
    // comes out at the latency reported after the switch's first block.
    const std::vector<std::vector<int>> patterns { { 1 }, { 441 }, { 1000 }, { 7, 1000, 333, 64, 1 } };
    for (double rate : allRates)
        for (const auto& blocks : patterns)
        {
            Fixture f (rate);
            setParameter (f.p.parameters, "mix", 0.0f);
            setParameter (f.p.parameters, "output_gain", 0.0f);
            const int period = 3000, switches = 8;
            auto x = quenvald::test::noise (period * switches, 1.0e-3f, 4);
            for (int k = 0; k < switches; ++k)
                x[(size_t) (k * period + 1000)] = 0.5f;
            std::vector<int> latencyAt (x.size(), -1);
            int nextSwitch = 0;
            const auto out = stream (
                f.p, { x, x }, blocks,
                [&] (int pos) {
                    if (pos >= nextSwitch)
                    {
                        setParameter (f.p.parameters, "hq", (float) ((nextSwitch / period) % 2 == 0));
                        nextSwitch += period;
                    }
                },
                [&] (int pos) { latencyAt[(size_t) pos - 1] = f.p.getLatencySamples(); });
            int reported = -1;
            for (int k = 0; k < switches; ++k)
            {
                // The latency at the impulse: the value after the block that holds it.
                for (int i = k * period + 1000; i < (int) x.size() && reported < 0; ++i)
                    reported = latencyAt[(size_t) i];
                const int expected = TamskVstAudioProcessor::latencyFor (rate, k % 2 == 0);
                EXPECT_EQ (reported, expected) << rate << " Hz, switch " << k;
                std::vector<float> window (out[0].begin() + k * period + 900, out[0].begin() + k * period + 1900);
                const int delay = quenvald::test::argMaxAbs (window) + 900 - 1000;
                EXPECT_EQ (delay, expected) << rate << " Hz, blocks of " << blocks[0] << ", switch " << k;
                reported = -1;
            }
        }
}

TEST (UlventoProcessor, SilenceAfterSignalStillDeliversWhatThePathHolds)
{
    // A block of zeros that follows signal goes through the path while the path still holds
    // the signal's end: returned as it came (zeros), the last samples of the signal would be
    // lost in the high-quality and converted paths (here the impulse in a block's last sample).
    for (double rate : { 48000.0, 96000.0 })
        for (int block : { 1, 64 })
        {
            Fixture f (rate);
            setParameter (f.p.parameters, "hq", 1.0f);
            setParameter (f.p.parameters, "mix", 0.0f);
            setParameter (f.p.parameters, "output_gain", 0.0f);
            std::vector<float> x (4096, 0.0f);
            for (int i = 0; i < 1024; ++i)
                x[(size_t) i] = 0.01f * std::sin (0.01f * (float) i);
            x[1023] = 0.5f; // the last sample with signal, at the end of a block
            const auto out = streamThrough (f.p, { x, x }, { block });
            const int latency = f.p.getLatencySamples();
            EXPECT_EQ (quenvald::test::argMaxAbs (out[0]), 1023 + latency) << rate << " Hz, blocks of " << block;
            EXPECT_GT (std::fabs (out[0][(size_t) (1023 + latency)]), 0.1f) << rate << " Hz, blocks of " << block;
            // Once the path has run dry, silence passes untouched.
            for (int i = 1023 + latency + 400; i < 4096; ++i)
                ASSERT_EQ (out[0][(size_t) i], 0.0f) << i;
        }
}

TEST (UlventoProcessor, PreparationStartsANewStream)
{
    // What the dry path held at the end of one stream does not come out at the start of the
    // next one after the host prepares again.
    Fixture f (48000.0);
    setParameter (f.p.parameters, "hq", 1.0f);
    setParameter (f.p.parameters, "mix", 0.0f);
    streamThrough (f.p, Channels (2, quenvald::test::noise (4096, 0.5f, 8)), { 512 });
    f.p.prepareToPlay (48000.0, 512);
    auto x = quenvald::test::noise (512, 0.5f, 9);
    const auto out = streamThrough (f.p, { x, x }, { 512 });
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (out[0][(size_t) i], 0.0f) << i;
}

TEST (UlventoProcessor, EngineBypassMonoAndChannels)
{
    // "bypass": the input unchanged in the standard mode, 3 samples late in the high-quality
    // mode, no output gain; the networks rest every block.
    for (bool hq : { false, true })
    {
        Fixture f (48000.0);
        setParameter (f.p.parameters, "hq", hq ? 1.0f : 0.0f);
        setParameter (f.p.parameters, "bypass", 1.0f);
        setParameter (f.p.parameters, "output_gain", 8.0f);
        setParameter (f.p.parameters, "input_gain", 9.0f);
        const auto x = quenvald::test::noise (2048, 0.5f, 2);
        const auto out = streamThrough (f.p, { x, x }, { 300 });
        const int delay = hq ? 3 : 0;
        for (int i = 0; i < 2048; ++i)
            ASSERT_EQ (out[0][(size_t) i], i < delay ? 0.0f : x[(size_t) (i - delay)]) << i;
        for (int k = 0; k < 6; ++k)
            EXPECT_TRUE (f.p.getTubeModel (k).hiddenState.isZero (0.0f)) << k;
    }

    // Mono mode on a stereo bus: channel 0 alone is processed and copied to channel 1.
    Fixture m (44100.0);
    setParameter (m.p.parameters, "mono_mode", 1.0f);
    setParameter (m.p.parameters, "input_gain", 8.0f);
    const auto left = quenvald::test::noise (4096, 0.3f, 1), right = quenvald::test::noise (4096, 0.3f, 9);
    auto out = streamThrough (m.p, { left, right }, { 512 });
    EXPECT_EQ (out[0], out[1]);
    EXPECT_EQ (m.p.getProcessedChannels(), 1);
    EXPECT_TRUE (m.p.getTubeModel (5).hiddenState.isZero (0.0f));
    Fixture single (44100.0, 1);
    setParameter (single.p.parameters, "input_gain", 8.0f);
    EXPECT_EQ (streamThrough (single.p, { left }, { 512 })[0], out[0]);

    // Stereo: each channel through its own network.
    Fixture s (48000.0);
    setParameter (s.p.parameters, "input_gain", 8.0f);
    out = streamThrough (s.p, { left, right }, { 512 });
    EXPECT_EQ (s.p.getProcessedChannels(), 2);
    EXPECT_NE (out[0], out[1]);
    EXPECT_FALSE (s.p.getTubeModel (5).hiddenState.isZero (0.0f));

    // releaseResources clears the networks; a silent block rests them too.
    s.p.releaseResources();
    for (int k = 0; k < 6; ++k)
        EXPECT_TRUE (s.p.getTubeModel (k).hiddenState.isZero (0.0f)) << k;
}

TEST (UlventoProcessor, NonFiniteInputLeavesWithItsBlock)
{
    for (double rate : { 48000.0, 96000.0, 22050.0 })
        for (bool hq : { false, true })
        {
            Fixture f (rate);
            setParameter (f.p.parameters, "hq", hq ? 1.0f : 0.0f);
            setParameter (f.p.parameters, "input_gain", 7.0f);
            auto x = quenvald::test::noise (20480, 0.3f, 2);
            x[1000] = NAN;
            x[1100] = INFINITY;
            x[1200] = -INFINITY;
            const auto out = streamThrough (f.p, { x, x }, { 512 });
            for (int i = 0; i < 20480; ++i)
                ASSERT_TRUE (std::isfinite (out[0][(size_t) i]) && std::isfinite (out[1][(size_t) i])) << rate << " " << i;
            double late = 0.0;
            for (int i = 10240; i < 20480; ++i)
                late += (double) out[0][(size_t) i] * out[0][(size_t) i];
            EXPECT_GT (late, 1.0) << rate; // still sounding
        }
}

TEST (UlventoProcessor, DisplayFeedIsInputMinusOutputBeforeTheOutputGain)
{
    juce::AudioBuffer<float> latest (2, 512);
    auto feedAfter = [&] (TamskVstAudioProcessor& p, const Channels& in) {
        p.visualizerFifo->reset();
        p.visualizerActive = true;
        streamThrough (p, in, { 512 });
        p.visualizerFifo->copyLatest (latest);
        p.visualizerActive = false;
    };
    auto largest = [&] (int c) {
        float v = 0.0f;
        for (int i = 0; i < 512; ++i)
            v = std::max (v, std::fabs (latest.getSample (c, i)));
        return v;
    };
    const auto x = quenvald::test::sine (8192, 300.0, 48000.0, 0.4f);

    // Mix 0 changes nothing before the output gain: the trace is flat whatever that gain.
    Fixture a (48000.0);
    setParameter (a.p.parameters, "mix", 0.0f);
    setParameter (a.p.parameters, "output_gain", 10.0f);
    setParameter (a.p.parameters, "input_gain", 9.0f);
    feedAfter (a.p, { x, x });
    EXPECT_LT (largest (0), 1e-5f);

    // Processing shows; bypassed, the feed carries zeros.
    Fixture b (48000.0);
    setParameter (b.p.parameters, "input_gain", 9.0f);
    feedAfter (b.p, { x, x });
    EXPECT_GT (largest (0), 0.01f);
    setParameter (b.p.parameters, "bypass", 1.0f);
    feedAfter (b.p, { x, x });
    EXPECT_EQ (largest (0), 0.0f);
    EXPECT_EQ (largest (1), 0.0f);

    // A mono bus feeds one channel (the other stays zero); mono mode on stereo feeds channel 0
    // in both.
    Fixture c (48000.0, 1);
    setParameter (c.p.parameters, "input_gain", 9.0f);
    feedAfter (c.p, { x });
    EXPECT_GT (largest (0), 0.01f);
    EXPECT_EQ (largest (1), 0.0f);
    Fixture d (48000.0);
    setParameter (d.p.parameters, "input_gain", 9.0f);
    setParameter (d.p.parameters, "mono_mode", 1.0f);
    feedAfter (d.p, { x, quenvald::test::noise (8192, 0.3f, 3) });
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (latest.getSample (0, i), latest.getSample (1, i)) << i;
}

TEST (UlventoProcessor, NoAllocationInProcessBlock)
{
    for (double rate : { 48000.0, 96000.0, 22050.0 })
    {
        Fixture f (rate, 2, 512);
        f.p.visualizerActive = true;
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
                if (k % 7 == 3)
                    view.clear();
                quenvald::test::AllocationScope scope;
                if (k % 11 == 5)
                    f.p.processBlockBypassed (view, midi);
                else
                    f.p.processBlock (view, midi);
                ASSERT_EQ (scope.count(), 0u) << rate << " Hz, block " << len;
            }
        f.p.visualizerActive = false;
    }
}

TEST (UlventoProcessor, AudioThreadRunsWhileSettingsAndTheEditorFlagChange)
{
    // processBlock on its own thread; this thread switches amp type, mode, mono and bypass as a
    // host's automation would, switches the display feed and reads it (for ThreadSanitizer).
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
        {
            f.p.visualizerActive = false;
            f.p.visualizerFifo->reset();
            f.p.visualizerActive = true;
        }
        f.p.visualizerFifo->copyLatest (latest);
        (void) f.p.getInputLevel();
        std::this_thread::sleep_for (std::chrono::microseconds (300));
    }
    stop = true;
    audio.join();
    EXPECT_GT (blocks.load(), 10);
    EXPECT_EQ (nonFinite.load(), 0);
}
