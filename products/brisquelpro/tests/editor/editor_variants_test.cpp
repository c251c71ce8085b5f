// Network variants from the editor: the room-size arrows and the settings window switch variants
// through a worker thread while the message thread stays free; a failed build leaves what runs on
// screen; the editor closes cleanly while a build runs or while the audio thread is calling its
// sample callbacks; and a stress run switching variants and parameters with audio running.
#include "EditorTestSupport.h"

#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

using namespace editortest;
using brisquelpro::AlgorithmLoader;
using brisquelpro::TamskVstAudioProcessor;
using brisquelpro::TamskVstAudioProcessorEditor;
using quenvald::ui::SettingsComponent;

namespace
{
SettingsComponent& openSettings (TamskVstAudioProcessorEditor& editor)
{
    if (editor.getSettingsWindow() == nullptr)
        editor.showSettingsWindow();

    auto* content = dynamic_cast<SettingsComponent*> (editor.getSettingsWindow()->getContentComponent());
    if (content == nullptr)
        throw std::runtime_error ("no settings content");
    return *content;
}

// Waits until the editor's loader has built and reported everything asked of it.
bool settle (TamskVstAudioProcessorEditor& editor, int timeoutMs = 60000)
{
    const bool ok = pumpUntil ([&] { return ! editor.getAlgorithmLoader().isBusy(); }, timeoutMs);
    if (! ok)
        std::cerr << "loads started " << editor.getAlgorithmLoader().getNumLoadsStarted() << ", finished "
                  << editor.getAlgorithmLoader().getNumLoadsFinished() << "\n";
    return ok;
}

void click (juce::ToggleButton& toggle, std::function<void()> handler)
{
    toggle.setToggleState (! toggle.getToggleState(), juce::dontSendNotification);
    handler();
}

// A load that waits for release() before it runs the real one.
struct GatedLoad
{
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> waiting { 0 };

    AlgorithmLoader::LoadFunction wrap (AlgorithmLoader::LoadFunction inner)
    {
        return [this, inner] (int v, bool keepMode)
        {
            ++waiting;
            std::unique_lock<std::mutex> lock (mutex);
            cv.wait (lock, [this] { return open; });
            lock.unlock();
            return inner (v, keepMode);
        };
    }

    void release()
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            open = true;
        }
        cv.notify_all();
    }
};

// The host's audio thread: stereo blocks of changing sizes through processBlock until stopped.
class AudioThread
{
public:
    explicit AudioThread (TamskVstAudioProcessor& p)
        : processor (p), thread ([this] { run(); })
    {
    }

    ~AudioThread() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    std::atomic<int> blocks { 0 }, nonFinite { 0 };

private:
    void run()
    {
        std::mt19937 rng (7);
        std::normal_distribution<float> noise (0.0f, 0.1f);
        const int sizes[] = { 64, 441, 512, 1000, 256 };
        juce::AudioBuffer<float> buffer (2, 1024);
        juce::MidiBuffer midi;
        int n = 0;

        while (running)
        {
            const int size = sizes[n++ % 5];
            buffer.setSize (2, size, false, false, true);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < size; ++i)
                    buffer.setSample (ch, i, noise (rng) * ((n / 20) % 2 == 0 ? 1.0f : 0.05f));

            processor.processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < size; ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)))
                        ++nonFinite;

            ++blocks;
        }
    }

    TamskVstAudioProcessor& processor;
    std::atomic<bool> running { true };
    std::thread thread;
};

bool networkTextAvailable()
{
    return ! reverbNetworkText().empty();
}
} // namespace

TEST_F (EditorTest, RoomSizeArrowsSwitchVariantsOnAWorkerThread)
{
    ASSERT_TRUE (networkTextAvailable());
    std::atomic<int> onMessageThread { 0 };
    auto editor = std::make_unique<TamskVstAudioProcessorEditor> (*processor, [&] (int v, bool keepMode)
    {
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            ++onMessageThread;
        return makeVariantLoad (*processor, &loadCount) (v, keepMode);
    });

    auto& settings = openSettings (*editor);
    auto& box = settings.roomSizeSelector;
    EXPECT_TRUE (settings.automaticToggle.getToggleState());
    EXPECT_FALSE (box.leftArrow.isEnabled());
    EXPECT_TRUE (box.veil.isVisible());
    EXPECT_EQ (box.roomLabel.getText(), "automatic");
    EXPECT_EQ (box.veil.colour.getARGB(), 0x800a0a0au);

    // Automatic room size off: medium, chosen by hand.
    click (settings.automaticToggle, [&] { settings.onAutomaticRoomSizeClicked(); });
    ASSERT_TRUE (settle (*editor));
    EXPECT_EQ (processor->selectedAlgorithm.load(), 2);
    EXPECT_TRUE (processor->masterEngine.hasNetwork());
    EXPECT_EQ (box.roomLabel.getText(), "medium");
    EXPECT_TRUE (box.rightArrow.isEnabled());
    EXPECT_FALSE (box.veil.isVisible());
    EXPECT_FALSE (settings.highPrecisionToggle.isEnabled());

    // The arrow buttons are wired to the steps (a click is delivered through the message loop).
    box.leftArrow.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return box.roomLabel.getText() == "small"; }, 5000));
    ASSERT_TRUE (settle (*editor));
    EXPECT_EQ (processor->selectedAlgorithm.load(), 1);

    const int before = loadCount.load();
    for (const auto& [variant, text] : std::vector<std::pair<int, const char*>> { { 2, "medium" }, { 3, "large" }, { 1, "small" } })
    {
        box.stepRight();
        EXPECT_EQ (box.roomLabel.getText(), text); // shown at once, while the build runs
        ASSERT_TRUE (settle (*editor));
        EXPECT_EQ (processor->selectedAlgorithm.load(), variant);
        EXPECT_EQ (box.roomLabel.getText(), text);
        EXPECT_EQ (processor->getLatencySamples(), 6144);
    }

    EXPECT_EQ (loadCount.load() - before, 3);
    EXPECT_EQ (onMessageThread.load(), 0);

    // A selection changed by the host (a restored state whose variant is already running) shows
    // within the box's 200 ms follow-up, without a build.
    const int loads = loadCount.load();
    processor->selectedAlgorithm.store (3);
    EXPECT_TRUE (pumpUntil ([&] { return box.roomLabel.getText() == "large"; }, 5000));
    EXPECT_EQ (loadCount.load(), loads);
}

TEST_F (EditorTest, SettingsWindowSwitchesPrecisionAndLatency)
{
    ASSERT_TRUE (networkTextAvailable());
    auto editor = makeEditor();
    auto& settings = openSettings (*editor);

    click (settings.lowLatencyToggle, [&] { settings.onLowLatencyClicked(); });
    // The choice shows at once; the latency changes with the network that needs it.
    EXPECT_TRUE (settings.lowLatencyToggle.getToggleState());
    EXPECT_FALSE (settings.highPrecisionToggle.getToggleState());
    ASSERT_TRUE (settle (*editor));
    EXPECT_EQ (processor->selectedAlgorithm.load(), 4);
    EXPECT_TRUE (processor->lowLatency.load());
    EXPECT_EQ (processor->getLatencySamples(), 2048);

    // A click on the toggle that is on changes nothing.
    const int loads = loadCount.load();
    click (settings.lowLatencyToggle, [&] { settings.onLowLatencyClicked(); });
    EXPECT_TRUE (settings.lowLatencyToggle.getToggleState());
    pump (50);
    EXPECT_EQ (loadCount.load(), loads);

    // Automatic room size off from low latency: medium, normal latency.
    click (settings.automaticToggle, [&] { settings.onAutomaticRoomSizeClicked(); });
    ASSERT_TRUE (settle (*editor));
    EXPECT_EQ (processor->selectedAlgorithm.load(), 2);
    EXPECT_FALSE (processor->lowLatency.load());
    EXPECT_EQ (processor->getLatencySamples(), 6144);
    EXPECT_EQ (settings.roomSizeSelector.roomLabel.getText(), "medium");

    click (settings.automaticToggle, [&] { settings.onAutomaticRoomSizeClicked(); });
    ASSERT_TRUE (settle (*editor));
    EXPECT_EQ (processor->selectedAlgorithm.load(), 0);
    EXPECT_TRUE (settings.highPrecisionToggle.getToggleState());
    EXPECT_EQ (settings.roomSizeSelector.roomLabel.getText(), "automatic");
}

TEST_F (EditorTest, QuickClicksBuildOnlyTheLatestChoiceAndAFailedBuildShowsWhatRuns)
{
    ASSERT_TRUE (networkTextAvailable());
    GatedLoad gate;
    std::atomic<int> started { 0 };
    auto editor = std::make_unique<TamskVstAudioProcessorEditor> (*processor, gate.wrap ([&] (int v, bool keepMode)
    {
        ++started;
        if (v == 3)
            return false; // this build fails
        return makeVariantLoad (*processor) (v, keepMode);
    }));

    auto& settings = openSettings (*editor);
    auto& box = settings.roomSizeSelector;
    box.setManual (true);
    box.selectedIndex = 1;

    box.stepRight(); // medium: starts, held at the gate
    ASSERT_TRUE (pumpUntil ([&] { return gate.waiting.load() == 1; }, 5000));
    box.stepRight(); // large: waits
    box.stepRight(); // small: replaces large
    box.stepLeft();  // large again: replaces small
    pump (20);
    EXPECT_EQ (box.roomLabel.getText(), "large");
    EXPECT_EQ (processor->selectedAlgorithm.load(), 0); // nothing built yet

    gate.release();
    ASSERT_TRUE (settle (*editor));
    pump (250); // the box follows the processor on its 200 ms timer

    // Two builds: medium, then the latest choice (large), which failed.
    EXPECT_EQ (started.load(), 2);
    EXPECT_EQ (processor->selectedAlgorithm.load(), 2);
    EXPECT_EQ (box.roomLabel.getText(), "medium");
    EXPECT_EQ (editor->getAlgorithmLoader().getSelectedAlgorithm(), 2);
    EXPECT_FALSE (settings.automaticToggle.getToggleState());
}

TEST_F (EditorTest, ClosingTheEditorWhileABuildRunsWaitsForItAndDropsWhatWasQueued)
{
    ASSERT_TRUE (networkTextAvailable());
    GatedLoad gate;
    std::atomic<int> started { 0 };
    auto editor = std::make_unique<TamskVstAudioProcessorEditor> (*processor, gate.wrap ([&] (int v, bool keepMode)
    {
        ++started;
        return makeVariantLoad (*processor) (v, keepMode);
    }));

    auto& settings = openSettings (*editor);
    settings.roomSizeSelector.setManual (true);
    settings.roomSizeSelector.stepRight(); // small, held at the gate
    ASSERT_TRUE (pumpUntil ([&] { return gate.waiting.load() == 1; }, 5000));
    settings.roomSizeSelector.stepRight(); // medium, waiting

    std::thread opener ([&] { juce::Thread::sleep (200); gate.release(); });
    editor.reset();
    opener.join();

    EXPECT_EQ (started.load(), 1);
    EXPECT_EQ (processor->selectedAlgorithm.load(), 1);
    EXPECT_TRUE (processor->masterEngine.hasNetwork());
    pump (50); // a stale result notification must find nobody to call

    // A real build in flight when the editor closes.
    editor = makeEditor();
    auto& again = openSettings (*editor);
    again.roomSizeSelector.setManual (true);
    again.roomSizeSelector.selectedIndex = 1;
    again.roomSizeSelector.stepRight();
    auto& loader = editor->getAlgorithmLoader();
    ASSERT_TRUE (pumpUntil ([&] { return loader.getNumLoadsStarted() > 0; }, 5000));
    editor.reset();
    pump (50);
    EXPECT_EQ (processor->selectedAlgorithm.load(), 2);
}

TEST_F (EditorTest, EditorsComeAndGoWhileTheAudioThreadFeedsTheirWaveform)
{
    ASSERT_TRUE (networkTextAvailable());
    ASSERT_TRUE (processor->loadModelFromText (reverbNetworkText(), 0));
    AudioThread audio (*processor);

    for (int i = 0; i < 40; ++i)
    {
        auto editor = makeEditor();
        pump (5 + (i % 4) * 10);

        if (i % 8 == 7)
        {
            // The waveform has been fed by the audio thread.
            auto& history = editor->signalView.waveform.getHistory (0);
            EXPECT_TRUE (pumpUntil ([&] { return history.getWritePosition() > 0; }, 5000));
        }
    }

    const int blocksBefore = audio.blocks.load();
    EXPECT_TRUE (pumpUntil ([&] { return audio.blocks.load() > blocksBefore + 20; }, 5000));
    audio.stop();

    EXPECT_FALSE (processor->masterEngine.inputSampleCallback.isSet());
    EXPECT_FALSE (processor->masterEngine.outputSampleCallback.isSet());
    EXPECT_EQ (audio.nonFinite.load(), 0);
}

TEST_F (EditorTest, StressSwitchingVariantsAndParametersWithAudioRunning)
{
    ASSERT_TRUE (networkTextAvailable());
    ASSERT_TRUE (processor->loadModelFromText (reverbNetworkText(), 0));
    AudioThread audio (*processor);

    std::mt19937 rng (42);
    auto pick = [&rng] (int n) { return (int) (rng() % (unsigned) n); };

    auto editor = makeEditor();
    const auto end = juce::Time::getMillisecondCounterHiRes() + 3000.0;
    int actions = 0, reopenedEditors = 0;

    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        auto& settings = openSettings (*editor);
        auto& box = settings.roomSizeSelector;

        switch (pick (9))
        {
            case 0: click (settings.automaticToggle, [&] { settings.onAutomaticRoomSizeClicked(); }); break;
            case 1: if (settings.lowLatencyToggle.isEnabled()) click (settings.lowLatencyToggle, [&] { settings.onLowLatencyClicked(); }); break;
            case 2: if (settings.highPrecisionToggle.isEnabled()) click (settings.highPrecisionToggle, [&] { settings.onHighPrecisionClicked(); }); break;
            case 3: if (box.rightArrow.isEnabled()) box.rightArrow.triggerClick(); break;
            case 4: if (box.leftArrow.isEnabled()) box.leftArrow.triggerClick(); break;
            case 5:
            {
                auto knobs = editor->controlPanel.getAllKnobs();
                auto* k = knobs[(size_t) pick (16)];
                k->setValue (k->getMinimum() + (k->getMaximum() - k->getMinimum()) * (double) pick (100) / 100.0, juce::sendNotificationSync);
                if (k->onDragEnd)
                    k->onDragEnd();
                break;
            }
            case 6: editor->spectralFocusButton.triggerClick(); break;
            case 7: processor->setBandSolo (pick (2) == 0, false, pick (3) == 0); break;
            case 8:
                if (pick (4) == 0)
                {
                    editor.reset(); // possibly in the middle of a build
                    editor = makeEditor();
                    ++reopenedEditors;
                }
                else
                {
                    editor->showSettingsWindow(); // close; reopened on the next turn
                }
                break;
            default: break;
        }

        ++actions;
        pump (pick (30));
    }

    ASSERT_TRUE (settle (*editor));
    editor.reset();
    audio.stop();

    EXPECT_GT (actions, 50);
    EXPECT_GT (audio.blocks.load(), 100);
    EXPECT_EQ (audio.nonFinite.load(), 0);
    EXPECT_TRUE (processor->masterEngine.hasNetwork());

    // What the processor says it runs is consistent with its latency mode: the low-latency
    // network runs in low-latency mode, and the latency is the mode's. (The room-size arrows
    // keep the mode, so a step that lands while low latency is still on leaves a room size
    // running in that mode.)
    const int algorithm = processor->selectedAlgorithm.load();
    EXPECT_GE (algorithm, 0);
    EXPECT_LE (algorithm, 4);
    if (algorithm == 4)
        EXPECT_TRUE (processor->lowLatency.load());
    if (algorithm == 0)
        EXPECT_FALSE (processor->lowLatency.load());
    EXPECT_EQ (processor->getLatencySamples(), processor->lowLatency.load() ? 2048 : 6144);
    std::cout << "[ stress   ] " << actions << " actions, " << reopenedEditors << " editors reopened, "
              << audio.blocks.load() << " audio blocks\n";
}
