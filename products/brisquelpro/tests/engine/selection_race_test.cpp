// The selected variant, the latency mode and the latency move with the network they name, and
// the host hears of a new latency on the message thread only, whichever thread chose the
// variant. The races are forced: the first selection is held right after its network has been
// installed while the second one tries to run through.
#include "test_utils.h"

#include "brisquelpro/AlgorithmLoader.h"
#include "message_pump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace enginetest;
using brisquelpro::TamskVstAudioProcessor;

namespace
{
juce::MemoryBlock stateWithAlgorithm (TamskVstAudioProcessor& p, int variant)
{
    juce::MemoryBlock mb;
    p.getStateInformation (mb);
    auto xml = juce::AudioProcessor::getXmlFromBinary (mb.getData(), (int) mb.getSize());
    xml->setAttribute ("selected_algorithm", variant);
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary (*xml, out);
    return out;
}

int savedAlgorithm (TamskVstAudioProcessor& p)
{
    juce::MemoryBlock mb;
    p.getStateInformation (mb);
    return juce::AudioProcessor::getXmlFromBinary (mb.getData(), (int) mb.getSize())->getIntAttribute ("selected_algorithm", -1);
}

// Counts the host notifications of a changed latency, and those made off the message thread.
struct LatencyReports : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (! details.latencyChanged)
            return;

        reports.fetch_add (1);

        if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
            offMessageThread.fetch_add (1);
    }

    std::atomic<int> reports { 0 }, offMessageThread { 0 };
};

// What the state, the networks, the engines and the host see must all agree.
void expectOneSelection (TamskVstAudioProcessor& p, const char* what)
{
    const int running = p.getInstalledVariant();
    EXPECT_EQ (p.selectedAlgorithm.load(), running) << what;
    EXPECT_EQ (savedAlgorithm (p), running) << what << ": the saved state names another network";
    EXPECT_EQ (p.lowLatency.load(), running == 4) << what;

    for (auto* engine : { &p.masterEngine, &p.leftEngine, &p.rightEngine })
        EXPECT_EQ (engine->lookAheadHops.load(), running == 4 ? 0 : 4) << what;

    EXPECT_TRUE (quenvald::test::pumpUntil ([&] { return p.getLatencySamples() == (running == 4 ? 2048 : 6144); }, 5000))
        << what << ": reported " << p.getLatencySamples();
}
} // namespace

TEST (SelectionRace, ARestoreRacingAnEditorChoiceSavesTheRunningNetwork)
{
    juce::ScopedJuceInitialiser_GUI gui;

    // Each case: the first selection (an editor choice on the loader's thread, or a restore on
    // the host's thread) is held after its install until the second one has run through, or
    // for 300 ms when the second cannot get in.
    struct Case { bool firstIsRestore; int first, second; };
    const Case cases[] = { { false, 4, 2 }, { false, 3, 1 }, { true, 4, 1 }, { true, 2, 4 } };

    for (const auto& c : cases)
    {
        const auto what = juce::String (c.firstIsRestore ? "restore " : "choice ") + juce::String (c.first)
                        + (c.firstIsRestore ? " racing choice " : " racing restore ") + juce::String (c.second);
        TamskVstAudioProcessor p;
        p.prepareToPlay (48000.0, 512);
        const auto firstState = stateWithAlgorithm (p, c.first);
        const auto secondState = stateWithAlgorithm (p, c.second);

        std::atomic<bool> secondDone { false };
        std::thread second;
        std::atomic<int> holds { 0 };

        p.afterNetworkInstalled = [&] (int variant)
        {
            if (variant != c.first || holds.fetch_add (1) != 0)
                return;

            second = std::thread ([&] {
                if (c.firstIsRestore)
                    p.selectAlgorithm (c.second);
                else
                    p.setStateInformation (secondState.getData(), (int) secondState.getSize());
                secondDone = true;
            });

            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (300);
            while (! secondDone.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        };

        std::thread first ([&] {
            if (c.firstIsRestore)
                p.setStateInformation (firstState.getData(), (int) firstState.getSize());
            else
                p.selectAlgorithm (c.first);
        });

        first.join();
        if (second.joinable())
            second.join();

        ASSERT_EQ (holds.load(), 1) << what;
        EXPECT_EQ (p.getInstalledVariant(), c.second) << what << ": the later selection runs";
        expectOneSelection (p, what.toRawUTF8());
        p.afterNetworkInstalled = {};
    }
}

TEST (SelectionRace, TheLatencyIsReportedOnTheMessageThreadOnly)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TamskVstAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    ASSERT_EQ (p.getLatencySamples(), 6144);

    LatencyReports watch;
    p.addListener (&watch);

    {
        // The editor's choice: built on the loader's worker thread.
        brisquelpro::AlgorithmLoader loader (p);
        loader.loadAlgorithm (4);
        ASSERT_TRUE (loader.waitUntilIdle (20000));
        EXPECT_TRUE (quenvald::test::pumpUntil ([&] { return p.getLatencySamples() == 2048; }, 5000));
    }

    // A restore on the host's thread, racing the editor's latency update on the message thread.
    const auto normal = stateWithAlgorithm (p, 1);
    std::thread host ([&] { p.setStateInformation (normal.getData(), (int) normal.getSize()); });
    for (int i = 0; i < 50; ++i)
        p.updateLatency();
    host.join();
    expectOneSelection (p, "after the restore");

    EXPECT_EQ (watch.offMessageThread.load(), 0);
    EXPECT_GE (watch.reports.load(), 2);
    p.removeListener (&watch);
}
