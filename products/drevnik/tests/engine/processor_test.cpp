// The processor in process: channel modes, the meters' host rule, the model named in the state,
// and band solo, sample feeds, model loads, parameter changes and state recalls while the audio
// thread runs (for the sanitizer builds; in every build the audio stays finite).

#include <unistd.h>
#include "drevnik_test_signals.h"

#include "drevnik/ModelFile.h"
#include "message_pump.h"
#include "processor_test_utils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace drevnik;
using namespace drevnik::test;
using quenvald::test::setParameter;
using quenvald::test::streamThrough;

namespace
{
// A temporary HOME with a key and one model file, "studio", for the processors of a test.
struct TempHome
{
    // HOME has to point at the temporary folder before modelsFolder() and keyFile() are asked for,
    // so that the key and the model land there and not in the user's own folders.
    TempHome()
    {
        home.createDirectory();
        // getenv returns null for an unset variable, and a std::string can't be built from null,
        // hence the empty string.
        old = std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "";
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        modelfiles::modelsFolder().createDirectory();
        std::string key = "TestKey"; // 20 letters and digits
        // "TestKey" has 7 characters, so the loop appends 13 random digits to reach 20.
        while (key.size() < 20)
            key += (char) ('0' + juce::Random::getSystemRandom().nextInt (10));
        modelfiles::keyFile().replaceWithText (key);
        // The text is enciphered with the same key that was just written to the key file; with
        // another key, loading "studio" could not succeed.
        const auto block = modelfiles::encipher (readText (fixturePath ("noise_model_1.json")), key);
        modelfiles::modelsFolder().getChildFile ("studio.qvnd2").replaceWithData (block.getData(), block.getSize());
    }
    // Declare a TempHome before the processors that use it: locals are destroyed in reverse order,
    // so the processors go first and never outlive their HOME.
    ~TempHome()
    {
        ::setenv ("HOME", old.c_str(), 1);
        home.deleteRecursively();
    }

    // This picks an unused name and creates nothing; the constructor body makes the directory. The
    // process id keeps test processes running at the same time from choosing the same name.
    juce::File home { juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("drevnik_home_" + juce::String (getpid()) + "_", "", false) };
    std::string old;
};

juce::String modelInState (TamskVstAudioProcessor& p)
{
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    return xml != nullptr ? xml->getStringAttribute ("current_model") : juce::String ("<none>");
}
} // namespace

TEST (DrevnikProcessor, ChannelModesAndLinkChannels)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const int n = 48000 * 2;
    const auto speech = makeSpeech (n, 48000.0, 4000);
    const auto noisy = add (speech.samples, makeHiss (n, 0.004f));
    const std::vector<int> blocks { 480, 64, 1000 };

    // Each run builds a fresh processor, so no filter or network history carries over and the
    // outputs can be compared sample for sample. The layout is set before prepareToPlay, and 1000
    // is the largest entry in blocks.
    auto run = [&] (int layoutChannels, const std::vector<std::vector<float>>& in, bool link) {
        TamskVstAudioProcessor p;
        quenvald::test::setMainLayout (p, layoutChannels);
        setParameter (p.parameters, ids::expertMode, 1.0f);
        setParameter (p.parameters, ids::statMaxRed, 12.0f);
        setParameter (p.parameters, ids::linkChannels, link ? 1.0f : 0.0f);
        p.prepareToPlay (48000.0, 1000);
        return streamThrough (p, in, blocks);
    };

    // Identical channels come out identical; link_channels changes nothing.
    const auto linked = run (2, { noisy, noisy }, true);
    const auto unlinked = run (2, { noisy, noisy }, false);
    EXPECT_EQ (linked[0], linked[1]);
    EXPECT_EQ (linked, unlinked);

    // Mono layout on a two-channel buffer: the processed first channel on both.
    const auto mono = run (1, { noisy, std::vector<float> ((size_t) n, 0.3f) }, true);
    // The second input is a constant 0.3, so equality here means that it was overwritten with the
    // first channel's result.
    EXPECT_EQ (mono[0], mono[1]);
    const auto monoAlone = run (1, { noisy }, true);
    // The constant must not leak into the first channel either: the result equals a run that never
    // had a second channel.
    EXPECT_EQ (mono[0], monoAlone[0]);
}

TEST (DrevnikProcessor, MetersReadZeroOfflineOnlyInHostsThatFreezeThem)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TamskVstAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> b (2, 512);
    juce::MidiBuffer midi;
    juce::Random r (1);
    for (int i = 0; i < 20; ++i)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < 512; ++k)
                b.setSample (ch, k, 0.1f * r.nextFloat());
        p.processBlock (b, midi);
    }
    // A non-zero reading first, so that the zeros below can't come from meters that never moved.
    EXPECT_GT (p.getInputLevel(), 0.0f);
    p.setNonRealtime (true);
    p.setHostType (juce::PluginHostType::AdobeAudition);
    EXPECT_EQ (p.getInputLevel(), 0.0f);
    EXPECT_EQ (p.getOutputLevel(), 0.0f);
    p.setHostType (juce::PluginHostType::SteinbergCubase10);
    // No block was processed since the zero readings, so the level was still held and the host
    // rule applies when it is read.
    EXPECT_GT (p.getInputLevel(), 0.0f);
}

TEST (DrevnikProcessor, StateNamesTheRunningModel)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TempHome home;
    TamskVstAudioProcessor p;
    EXPECT_EQ (modelInState (p), "BASE_MODEL");

    const auto r = p.loadModelNow ("studio");
    ASSERT_TRUE (r.ok) << r.message;
    EXPECT_EQ (modelInState (p), "studio");

    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    TamskVstAudioProcessor q;
    // The model is checked straight after this call with no message pumping, so the recall must
    // have finished the load by the time it returns.
    q.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (q.getCurrentModel(), "studio");

    // A state naming a file that does not decipher: the built-in network runs, not the model that
    // ran before, and the next state names it.
    juce::MemoryBlock junk (64, true);
    modelfiles::modelsFolder().getChildFile ("broken.qvnd2").replaceWithData (junk.getData(), junk.getSize());
    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    ASSERT_NE (xml, nullptr);
    xml->setAttribute ("current_model", "broken");
    juce::MemoryBlock brokenBlob;
    // The edited copy goes into its own blob; the first one still names "studio" and is needed
    // again for the missing file below.
    juce::AudioProcessor::copyXmlToBinary (*xml, brokenBlob);
    q.setStateInformation (brokenBlob.getData(), (int) brokenBlob.getSize());
    EXPECT_EQ (q.getCurrentModel(), "BASE_MODEL");
    EXPECT_EQ (modelInState (q), "BASE_MODEL");
    EXPECT_EQ (q.getModelLoader().getLastResult().failure, LoadFailure::refused);

    // The model file is gone: the next instance keeps the built-in network, and says so.
    modelfiles::modelsFolder().getChildFile ("studio.qvnd2").deleteFile();
    TamskVstAudioProcessor stale;
    stale.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (stale.getCurrentModel(), "BASE_MODEL");
    EXPECT_EQ (modelInState (stale), "BASE_MODEL");
    EXPECT_TRUE (stale.getModelLoader().getLastResult().message.contains ("built-in network"));
}

TEST (DrevnikProcessor, BandSoloFeedsLoadsAndStateRecallsWhileAudioRuns)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TempHome home;
    TamskVstAudioProcessor p;
    p.prepareToPlay (44100.0, 1024);
    setParameter (p.parameters, ids::spectralMode, 1.0f);
    setParameter (p.parameters, ids::expertMode, 1.0f);
    juce::MemoryBlock base;
    // Taken after both modes are switched on and before any load, so recalling it brings those
    // settings back and names the built-in network.
    p.getStateInformation (base);

    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 }, nonFinite { 0 }, fed { 0 };

    std::thread audio ([&] {
        juce::AudioBuffer<float> b (2, 1024);
        juce::MidiBuffer midi;
        juce::Random r (5);
        const int sizes[] = { 1, 64, 441, 1024, 7, 300 };
        for (int i = 0; ! stop.load(); ++i)
        {
            const int n = sizes[i % 6];
            // The last argument avoids reallocation: the buffer starts at 1024 samples, the
            // largest size in the list, so the smaller sizes reuse its memory.
            b.setSize (2, n, false, false, true);
            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < n; ++k)
                    b.setSample (ch, k, 0.05f * (r.nextFloat() - 0.5f));
            p.processBlock (b, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < n; ++k)
                    if (! std::isfinite (b.getSample (ch, k)))
                        ++nonFinite;
            ++blocks;
        }
    });

    std::thread automation ([&] {
        juce::Random r (9);
        auto& params = p.getParameters();
        while (! stop.load())
        {
            params[r.nextInt (params.size())]->setValueNotifyingHost (r.nextFloat());
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    for (int i = 0; i < 40; ++i)
    {
        // Low, mid and high take turns, and every fourth round (i % 4 == 3) solos nothing.
        p.setBandSolo (i % 4 == 0, i % 4 == 1, i % 4 == 2);
        if (i % 3 == 0)
            p.setInputSampleCallback ([&fed] (float) { ++fed; });
        else
            p.setInputSampleCallback ({});
        p.setOutputSampleCallback (i % 2 == 0 ? std::function<void (float)> ([] (float) {}) : std::function<void (float)> {});
        // The result is not awaited, so a request can arrive while an earlier load is still under
        // way. The recalls at i = 5, 15, 25 and 35 follow a request for "BASE_MODEL".
        p.loadModel (i % 2 == 0 ? "studio" : "BASE_MODEL");
        if (i % 10 == 5)
            p.setStateInformation (base.getData(), (int) base.getSize());
        quenvald::test::pump (10);
    }
    p.getModelLoader().waitUntilIdle (10000);

    // The six sizes add up to 1837 samples, so 500 blocks are about 152,000 samples, or 3.5 s of
    // audio at 44.1 kHz.
    while (blocks.load() < 500)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    stop = true;
    // Both threads use locals of this test by reference and must end before those go away;
    // destroying a joinable std::thread would also terminate the program.
    audio.join();
    automation.join();
    // The last round (i = 39) leaves a callback installed that refers to fed, and fed is destroyed
    // before p, so it is removed here.
    p.setInputSampleCallback ({});
    p.setOutputSampleCallback ({});

    EXPECT_EQ (nonFinite.load(), 0);
    EXPECT_GT (fed.load(), 0);
    EXPECT_TRUE (p.getCurrentModel() == "studio" || p.getCurrentModel() == "BASE_MODEL");
}

TEST (DrevnikProcessor, HostBypassDelaysByTheLatencyAboveTheUsualRates)
{
    // The dry lines are sized from the prepared rate: at 352.8 and 384 kHz the latency is longer
    // than a line sized for 192 kHz would hold.
    juce::ScopedJuceInitialiser_GUI gui;
    for (double rate : { 352800.0, 384000.0, 22050.0 })
    {
        TamskVstAudioProcessor p;
        p.prepareToPlay (rate, 4096);
        const int latency = p.getLatencySamples();
        EXPECT_EQ (latency, NoiseReductionEngine::computeLatencySamples (rate));
        // The tail of 20000 samples leaves room for the impulse at 5000 + latency, with about
        // 15000 samples after it.
        std::vector<float> x ((size_t) (latency + 20000), 0.0f);
        x[5000] = 1.0f;
        x[5001] = -0.5f;
        const auto y = streamThrough (p, { x, x }, { 4096, 1, 333 }, true);
        for (int ch = 0; ch < 2; ++ch)
        {
            // Exact equality: the bypassed path may not scale or interpolate. Two neighbouring
            // samples of different value also expose a shift by one, since a delay one sample
            // short would put -0.5 here.
            EXPECT_EQ (y[(size_t) ch][(size_t) (5000 + latency)], 1.0f) << rate;
            EXPECT_EQ (y[(size_t) ch][(size_t) (5001 + latency)], -0.5f) << rate;
        }
    }
}
