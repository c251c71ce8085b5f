// Brisquel's processor: identity, exact delay, Reduction 0 and the host bypass, failed network
// builds, state, real-time safety.
#include "test_utils.h"
#include "alloc_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

using namespace brisqueltest;

TEST (BrisquelProcessor, IdentityParametersAndState)
{
    auto p = makeProcessor (2);
    EXPECT_EQ (p->getName(), "Brisquel");
    EXPECT_EQ (p->getNumPrograms(), 1);
    EXPECT_EQ (p->getProgramName (0), "Brisquel");
    EXPECT_EQ (p->getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p->parameters.state.getType().toString(), "Brisquel");

    const char* ids[] = { "fennrik_sensitivity", "fennrik_reduction", "makeup", "room_type", "bypass" };
    const float defaults[] = { 50, 100, 0, 1, 0 };
    const auto& list = p->getParameters();
    ASSERT_EQ (list.size(), 5);
    for (int i = 0; i < 5; ++i)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (list[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), ids[i]);
        EXPECT_FLOAT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), defaults[i]) << ids[i];
    }
    EXPECT_EQ (p->getBypassParameter(), nullptr) << "the engine's switch is not the host's bypass";

    // Round trip into a fresh instance.
    setParam (*p, "room_type", 2.0f);
    setParam (*p, "makeup", 3.5f);
    setParam (*p, "fennrik_sensitivity", 12.0f);
    setParam (*p, "bypass", 1.0f);
    juce::MemoryBlock blob;
    p->getStateInformation (blob);
    ASSERT_GT (blob.getSize(), 8u);
    EXPECT_EQ (std::memcmp (blob.getData(), "VC2!", 4), 0);
    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("Brisquel"));

    auto fresh = makeProcessor (2);
    fresh->setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (fresh->params.roomType.get(), 2);
    EXPECT_FLOAT_EQ (fresh->params.makeup.get(), 3.5f);
    EXPECT_FLOAT_EQ (fresh->params.sensitivity.get(), 12.0f);
    EXPECT_TRUE (fresh->params.bypass.get());

    // Blobs that are not Brisquel's state change nothing.
    juce::MemoryBlock other;
    juce::XmlElement foreign ("Other");
    juce::AudioProcessor::copyXmlToBinary (foreign, other);
    const auto random = noise (300, 1.0f, 4);
    const std::pair<const void*, int> bad[] = {
        { other.getData(), (int) other.getSize() }, { blob.getData(), 7 }, { blob.getData(), 8 },
        { random.data(), (int) (random.size() * sizeof (float)) }, { nullptr, 0 },
    };
    for (auto [data, size] : bad)
    {
        fresh->setStateInformation (data, size);
        EXPECT_EQ (fresh->params.roomType.get(), 2);
        EXPECT_FLOAT_EQ (fresh->params.makeup.get(), 3.5f);
    }
}

TEST (BrisquelProcessor, ImpulseComesOutAtTheReportedLatencyForEveryBlockSize)
{
    // Without a network the path is transparent: the impulse is the whole story.
    auto p = makeProcessor (1, [] (const juce::String&) { return std::make_unique<brisquel::ReverbModel>(); });
    for (double rate : { 48000.0, 44100.0 })
        for (const auto& blocks : std::vector<std::vector<int>> { { 1 }, { 64 }, { 441 }, { 1000 }, { 4096 }, { 8192 },
                                                                  { 65536 }, { 7, 1000, 333, 8192, 1, 64 } })
        {
            p->prepareToPlay (rate, 65536);
            EXPECT_EQ (p->getLatencySamples(), 6144);
            std::vector<float> x (80000, 0.0f);
            x[100] = 1.0f;
            const auto y = stream (*p, { x }, blocks)[0];
            const int at = argMaxAbs (y);
            EXPECT_EQ (at, 100 + 6144) << rate << " Hz, first block " << blocks[0];
            EXPECT_NEAR (y[(size_t) at], 1.0f, 1e-5f);
        }

    // At converted rates the reported latency is where the impulse's peak comes out.
    for (double rate : { 22050.0, 32000.0, 88200.0, 96000.0, 192000.0, 384000.0 })
    {
        p->prepareToPlay (rate, 4096);
        const int latency = p->getLatencySamples();
        EXPECT_NEAR (latency, rate * 6144.0 / 48000.0 + 3.0, 0.02 * latency + 64) << rate;
        std::vector<float> x ((size_t) latency + 20000, 0.0f);
        x[500] = 1.0f;
        const auto y = stream (*p, { x }, { 1000, 4096, 17 })[0];
        EXPECT_NEAR (argMaxAbs (y), 500 + latency, 1) << rate;
    }
}

TEST (BrisquelProcessor, ReductionZeroAndTheEngineSwitchGiveTheInputDelayed)
{
    // The engine's switch stops the networks (here the random-weight fixture, which would cut);
    // Reduction 0 still runs them with the control at 0, and the trained networks ask for no
    // cut there, so it is checked on the embedded networks.
    const bool embedded = brisquel::isRoomNetworkEmbedded ("small") && brisquel::isRoomNetworkEmbedded ("medium")
                       && brisquel::isRoomNetworkEmbedded ("large");

    for (int channels : { 1, 2 })
        for (const char* setting : { "fennrik_reduction", "bypass" })
        {
            const bool reductionZero = setting[0] == 'f';
            if (reductionZero && ! embedded)
                continue;

            auto p = reductionZero ? makeProcessor (channels, {}) : makeProcessor (channels);
            setParam (*p, setting, reductionZero ? 0.0f : 1.0f);
            setParam (*p, "makeup", reductionZero ? 0.0f : 6.0f); // no make-up while the engine's switch is on

            for (const auto& blocks : std::vector<std::vector<int>> { { 64 }, { 441 }, { 1000 }, { 6144 }, { 333, 4096, 1 } })
            {
                p->prepareToPlay (48000.0, 6144);
                std::vector<std::vector<float>> in;
                for (int ch = 0; ch < channels; ++ch)
                    in.push_back (noise (60000, 0.5f, 20 + (unsigned) ch));
                const auto out = stream (*p, in, blocks);
                for (int ch = 0; ch < channels; ++ch)
                    EXPECT_LT (maxDelayedError (in[(size_t) ch], out[(size_t) ch], 6144, 0, 60000), 1e-5f)
                        << setting << ", " << channels << " channels, ch " << ch << ", first block " << blocks[0];
            }
        }
}

TEST (BrisquelProcessor, ReductionZeroStillRunsTheNetworkSoItsFramesStayCurrent)
{
    // Two instances on the same speech-like input: one at Reduction 0 for the first half, one at
    // 100 throughout. At Reduction 0 the network is called every hop (with its control at 0), so
    // at the first hop after the control is raised it sees the same recent frames as the other.
    auto zeroFirst = makeProcessor (1), full = makeProcessor (1);
    const auto x = bursts (48000, 48000.0, 5);
    const std::vector<float> first (x.begin(), x.begin() + 24576), second (x.begin() + 24576, x.begin() + 24576 + 1024);

    for (auto* p : { zeroFirst.get(), full.get() })
        p->prepareToPlay (48000.0, 512);

    setParam (*zeroFirst, "fennrik_reduction", 0.0f);
    const auto* holder = zeroFirst->masterEngine.getHolder (1);
    const int writeIndex = holder->featureHistory.getWriteIndex();
    stream (*zeroFirst, { first }, { 512 });
    stream (*full, { first }, { 512 });
    EXPECT_NE (holder->featureHistory.getWriteIndex(), writeIndex) << "the network was not called at Reduction 0";
    EXPECT_FALSE (std::all_of (holder->gru1State.begin(), holder->gru1State.end(), [] (float v) { return v == 0.0f; }));

    setParam (*zeroFirst, "fennrik_reduction", 100.0f);
    stream (*zeroFirst, { second }, { 1024 });
    stream (*full, { second }, { 1024 });

    const auto* a = zeroFirst->masterEngine.getHolder (1)->getLastFrameInput();
    const auto* b = full->masterEngine.getHolder (1)->getLastFrameInput();
    for (int i = 0; i < 5 * 128; ++i)
        ASSERT_EQ (a[i], b[i]) << "row " << i / 128 << ", band " << i % 128;
}

TEST (BrisquelProcessor, HostBypassDelaysTheDryInputAtAnyRateAndSwitchesCleanly)
{
    // Without networks the path is transparent, so the engines' own continuation shows exactly.
    auto p = makeProcessor (2, [] (const juce::String&) { return std::make_unique<brisquel::ReverbModel>(); });
    // 384 kHz: a latency beyond the 24580 samples the lines start with.
    for (double rate : { 48000.0, 96000.0, 192000.0, 384000.0 })
    {
        p->prepareToPlay (rate, 512);
        const int latency = p->getLatencySamples();
        const auto l = noise (latency + 9000, 0.5f, 1), r = noise (latency + 9000, 0.5f, 2);
        const auto out = stream (*p, { l, r }, { 512, 100, 333 }, true);
        EXPECT_EQ (maxDelayedError (l, out[0], latency, 0, (int) l.size()), 0.0f) << rate;
        EXPECT_EQ (maxDelayedError (r, out[1], latency, 0, (int) r.size()), 0.0f) << rate;
    }

    // Processing, then the host's bypass: the first bypassed samples are the dry signal of the
    // moment delayed by the latency, not what an earlier bypass left in the lines.
    p->prepareToPlay (48000.0, 512);
    std::atomic<int> callbackCalls { 0 };
    p->setInputSampleCallback ([&] (float) { callbackCalls.fetch_add (1); });
    const auto x = noise (48000, 0.5f, 8);
    const std::vector<float> a (x.begin(), x.begin() + 20000), b (x.begin() + 20000, x.end());
    stream (*p, { a, a }, { 512 });
    const auto hops = p->masterEngine.getHopCount();
    const int calls = callbackCalls.load();
    const auto bypassed = stream (*p, { b, b }, { 512 }, true);
    for (int i = 0; i < (int) b.size(); ++i)
        ASSERT_EQ (bypassed[0][(size_t) i], x[(size_t) (20000 + i - 6144)]) << i;

    // ... while the engines got nothing: no hop, no display sample ...
    EXPECT_EQ (p->masterEngine.getHopCount(), hops);
    EXPECT_EQ (p->leftEngine.getHopCount(), hops);
    EXPECT_EQ (callbackCalls.load(), calls);

    // ... and back: they continue from where they stopped, as if the bypassed part never came.
    const std::vector<float> c (x.begin(), x.begin() + 10000);
    const auto resumed = stream (*p, { c, c }, { 512 });
    std::vector<float> seen (a);
    seen.insert (seen.end(), c.begin(), c.end());
    for (int i = 0; i < (int) c.size(); ++i)
        ASSERT_NEAR (resumed[0][(size_t) i], seen[(size_t) (20000 + i - 6144)], 1e-5f) << i;
    p->setInputSampleCallback ({});
}

TEST (BrisquelProcessor, AFailedNetworkBuildIsCaughtAndAudioStillPasses)
{
    // One room throws, one returns nothing, one loads.
    auto factory = [] (const juce::String& name) -> std::unique_ptr<brisquel::ReverbModel> {
        if (name == "medium")
            throw std::runtime_error ("broken text");
        if (name == "large")
            return nullptr;
        return brisquel::createReverbModelFromText (reverbFixtureText());
    };
    auto p = makeProcessor (2, factory);
    const auto errors = p->getLoadErrors();
    ASSERT_EQ (errors.size(), 2);
    EXPECT_TRUE (errors[0].startsWith ("medium") && errors[0].contains ("broken text")) << errors[0];
    EXPECT_TRUE (errors[1].startsWith ("large")) << errors[1];
    EXPECT_TRUE (p->masterEngine.hasNetwork (0));
    EXPECT_FALSE (p->masterEngine.hasNetwork (1));
    EXPECT_FALSE (p->masterEngine.hasNetwork (2));

    // The default room (medium) has no network: the input comes out delayed, untouched.
    for (int room : { 1, 2 })
    {
        setParam (*p, "room_type", (float) room);
        p->prepareToPlay (48000.0, 1000);
        const auto x = noise (40000, 0.5f, 5);
        const auto out = stream (*p, { x, x }, { 1000 });
        EXPECT_LT (maxDelayedError (x, out[0], 6144, 0, 40000), 1e-5f) << room;
    }

    // A builder that throws for every room: the instance is still made.
    auto none = makeProcessor (1, [] (const juce::String&) -> std::unique_ptr<brisquel::ReverbModel> { throw 42; });
    EXPECT_EQ (none->getLoadErrors().size(), 3);
}

TEST (BrisquelProcessor, ProcessBlockAllocatesNothing)
{
    for (int channels : { 1, 2 })
    {
        auto p = makeProcessor (channels);
        p->setInputSampleCallback ([] (float) {});
        p->setPublishDisplaySamples (true);
        p->prepareToPlay (96000.0, 8192);
        const auto x = bursts (8192, 96000.0, 1);
        juce::AudioBuffer<float> buffer (channels, 8192);
        juce::MidiBuffer midi;

        quenvald::test::AllocationScope scope;
        for (int block = 0; block < 40; ++block)
        {
            for (int ch = 0; ch < channels; ++ch)
                buffer.copyFrom (ch, 0, x.data(), 8192);
            // Room changes and the engine's switch while audio runs.
            p->params.roomType.setValueNotifyingHost (p->params.roomType.convertTo0to1 ((float) (block % 3)));
            p->params.bypass.setValueNotifyingHost (block % 7 == 3 ? 1.0f : 0.0f);
            if (block % 5 == 4)
                p->processBlockBypassed (buffer, midi);
            else
                p->processBlock (buffer, midi);
        }
        EXPECT_EQ (scope.count(), 0u) << channels << " channels";
    }
}
