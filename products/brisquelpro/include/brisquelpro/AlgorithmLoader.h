#pragma once

#include "brisquelpro/PluginProcessor.h"

#include <qv_ui/AlgorithmSwitcher.h>
#include <qv_ui/SelectorComponent.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace brisquelpro
{
// The "Room Size" box of the settings window is the kit's selector; BrisquelPro drives it (and
// the rest of the settings window) through an AlgorithmLoader, so its arrows never build a
// network on the message thread.
using SelectorComponent = quenvald::ui::SelectorComponent;

// Switches BrisquelPro's network variant on behalf of the editor.
//
// Building a variant parses a network text of several megabytes, so the build runs on a worker
// thread of this object; the processor's load publishes the new network atomically and keeps the
// audio thread running on the old one meanwhile. Requests come from the message thread. While one
// build runs, a new request waits; a request that is still waiting when a newer one arrives is
// dropped (only the latest choice matters), so clicking through the room sizes never queues up a
// row of builds.
//
// Until the requested variant is running, getSelectedAlgorithm() answers with the request, so the
// settings window shows the user's choice at once. When a build fails, the processor keeps the
// previous network and its selection, and the answer falls back to what actually runs.
//
// Destruction (message thread) drops a waiting request and waits for a build that has already
// started: it cannot be interrupted half-way, and the worker must not outlive the processor.
class AlgorithmLoader : public quenvald::ui::AlgorithmSwitcher, private juce::AsyncUpdater
{
public:
    // Builds and installs a variant; true on success. Runs on the worker thread.
    using LoadFunction = std::function<bool (int variant)>;

    // By default a load is the processor's selectAlgorithm().
    explicit AlgorithmLoader (TamskVstAudioProcessor& processor, LoadFunction load = {});
    ~AlgorithmLoader() override;

    int getSelectedAlgorithm() const override;
    void setSelectedAlgorithm (int variant) override;
    void loadAlgorithm (int variant) override;
    // The latency mode belongs to the variant: the processor sets it together with each load
    // (low latency for variant 4 only), so a mode change asked for while a load is outstanding is
    // left to that load, and updateLatency() only refreshes the report when nothing is pending.
    void setLowLatency (bool on) override;
    void updateLatency() override;

    // Message thread: true from a loadAlgorithm() call until its result has been delivered.
    bool isBusy() const noexcept { return requestSerial != deliveredSerial; }

    // Number of builds the worker has started / finished (any thread).
    int getNumLoadsStarted() const noexcept { return loadsStarted.load(); }
    int getNumLoadsFinished() const noexcept { return loadsFinished.load(); }

    // Blocks until the worker has nothing waiting and nothing running, or the time is up.
    // Results are still delivered asynchronously on the message thread afterwards.
    bool waitUntilIdle (int timeoutMs) const;

    // Message thread, after a build has finished (or failed), with the variant it was for.
    std::function<void (int variant, bool succeeded)> onLoadFinished;

private:
    void run();
    void handleAsyncUpdate() override;

    TamskVstAudioProcessor& processor;
    LoadFunction load;

    // Message thread only.
    int shownRequest = -1;
    juce::uint64 requestSerial = 0, deliveredSerial = 0;

    // Shared with the worker, under `mutex`.
    mutable std::mutex mutex;
    mutable std::condition_variable wake, idle;
    int waitingVariant = -1;
    juce::uint64 waitingSerial = 0;
    bool building = false;
    bool quit = false;
    struct Result
    {
        int variant;
        bool succeeded;
        juce::uint64 serial;
    };
    std::vector<Result> results;

    std::atomic<int> loadsStarted { 0 }, loadsFinished { 0 };
    std::thread worker;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AlgorithmLoader)
};
} // namespace brisquelpro
