#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

namespace tarnavel::standalone
{
// The static overview of one file: a ring of 750 (min, max) points filled by the loader thread
// while the view paints it. Points are relaxed atomics, so a paint may show a partly built
// overview but never reads torn values.
struct WaveformOverview
{
    static constexpr int numPoints = 750;

    explicit WaveformOverview (int samplesPerPointToUse) : samplesPerPoint (samplesPerPointToUse) {}

    // The push rule: extends the current point, or completes it and starts the next one.
    void push (float v) noexcept;

    float getMin (int index) const noexcept { return points[(size_t) (2 * index)].load (std::memory_order_relaxed); }
    float getMax (int index) const noexcept { return points[(size_t) (2 * index + 1)].load (std::memory_order_relaxed); }

    std::array<std::atomic<float>, 2 * numPoints> points {};
    float currentMin = 0.0f, currentMax = 0.0f;
    std::atomic<int> writeIndex { 0 };
    std::atomic<int> countdown { 0 };
    const int samplesPerPoint;
};

// The application's own waveform view: one filled envelope of the whole file (no timer, zoom or
// drag), the drop hints, and a self-adjusting scale that only ever shrinks.
class LiveWaveformComponent : public juce::Component
{
public:
    LiveWaveformComponent();
    ~LiveWaveformComponent() override;

    void paint (juce::Graphics&) override;

    // Builds the closed envelope path of `count` points, oldest first; lowers displayScale by
    // 0.01 when a point leaves the +-1 range.
    void buildOverviewPath (juce::Path& path, const WaveformOverview& overview, int count);

    // Message thread: replaces the overview (the old one is freed here, never during a paint).
    void setOverview (std::shared_ptr<WaveformOverview> newOverview);
    std::shared_ptr<WaveformOverview> getOverview() const { return overview; }

    bool dragHover = false;
    float displayScale = 1.0f;

private:
    std::shared_ptr<WaveformOverview> overview;
};

// The white play-position line over the overview.
class AudioCursor : public juce::Component
{
public:
    AudioCursor();
    void paint (juce::Graphics&) override;

    // The cursor's x for the transport's position, or -1 when there is none to draw (no
    // transport, an empty file).
    int getCursorX() const;

    juce::AudioTransportSource* transport = nullptr;
};

// Reads the whole file through the transport into the overview behind a progress window
// ("Load Audio File", no Cancel button), on its own thread; the window does not block the
// message loop. `onFinished` runs on the message thread when the thread has ended.
class LoadWaveFormThread : public juce::ThreadWithProgressWindow
{
public:
    LoadWaveFormThread (std::shared_ptr<WaveformOverview> overview, juce::AudioTransportSource& transport,
                        std::function<void()> onFinished, juce::Component* centreAround = nullptr);
    ~LoadWaveFormThread() override;

    void run() override;
    void threadComplete (bool userPressedCancel) override;

    // The fill loop itself (also used without a window): returns false when asked to stop.
    static bool fillOverview (juce::AudioTransportSource& transport, WaveformOverview& overview,
                              const std::function<bool (double)>& progress);

private:
    std::shared_ptr<WaveformOverview> overview;
    juce::AudioTransportSource& transport;
    std::function<void()> onFinished;
};

// The file view of the main window: border, overview, cursor; a click seeks, Space plays and
// pauses (back to the clicked position), Return stops and rewinds.
class WaveformComponent : public juce::Component,
                          public juce::ChangeListener,
                          private juce::Timer
{
public:
    WaveformComponent();
    ~WaveformComponent() override;

    // Starts building the overview of the transport's new file; `onLoaded` runs on the message
    // thread once the overview is complete and the view shows it.
    void loadWaveform (juce::AudioTransportSource* transport, std::function<void()> onLoaded);
    bool isLoading() const noexcept { return loader != nullptr; }
    LoadWaveFormThread* getLoader() const noexcept { return loader.get(); }
    // Stops a running loader without finishing it (the owner is going away).
    void stopLoading() { loader.reset(); }

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    float markSeconds = 0.0f;
    juce::AudioTransportSource* transport = nullptr;
    LiveWaveformComponent overviewView;
    bool waveformReady = false;
    AudioCursor cursor;

private:
    void timerCallback() override;

    std::unique_ptr<LoadWaveFormThread> loader;
};
} // namespace tarnavel::standalone
