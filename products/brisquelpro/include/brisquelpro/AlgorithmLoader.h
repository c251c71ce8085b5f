#pragma once

#include "brisquelpro/PluginProcessor.h"

#include <qv_plugin/LatestRequestWorker.h>
#include <qv_ui/AlgorithmSwitcher.h>
#include <qv_ui/SelectorComponent.h>

#include <functional>

namespace brisquelpro
{
// The "Room Size" box of the settings window is the kit's selector; BrisquelPro drives it (and
// the rest of the settings window) through an AlgorithmLoader, so its arrows never build a
// network on the message thread.
using SelectorComponent = quenvald::ui::SelectorComponent;

// Switches BrisquelPro's network variant on behalf of the editor.
//
// Building a variant parses a network text of several megabytes, so the build runs on the thread
// of a quenvald::plugin::LatestRequestWorker; the processor's load publishes the new network
// atomically and keeps the audio thread running on the old one meanwhile. Requests come from the message thread. While one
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
class AlgorithmLoader : public quenvald::ui::AlgorithmSwitcher
{
public:
    // Builds and installs a variant; true on success. Runs on the worker thread. `keepMode` is
    // true for the room-size arrows, which leave the latency mode alone.
    using LoadFunction = std::function<bool (int variant, bool keepMode)>;

    // By default a load is the processor's selectAlgorithm(), or loadRoomSize() for the arrows.
    explicit AlgorithmLoader (TamskVstAudioProcessor& processor, LoadFunction load = {});
    ~AlgorithmLoader() override;

    int getSelectedAlgorithm() const override;
    void setSelectedAlgorithm (int variant) override;
    void loadAlgorithm (int variant) override;
    void loadRoomSize (int variant) override;
    // The latency mode belongs to the variant: the processor sets it together with each load
    // (low latency for variant 4 only), so a mode change asked for while a load is outstanding is
    // left to that load, and updateLatency() only refreshes the report when nothing is pending.
    void setLowLatency (bool on) override;
    void updateLatency() override;

    // Message thread: true from a loadAlgorithm() call until its result has been delivered.
    bool isBusy() const noexcept { return worker.isBusy(); }

    // Number of builds the worker has started / finished (any thread).
    int getNumLoadsStarted() const noexcept { return worker.getNumStarted(); }
    int getNumLoadsFinished() const noexcept { return worker.getNumFinished(); }

    // Blocks until the worker has nothing waiting and nothing running, or the time is up.
    // Results are still delivered asynchronously on the message thread afterwards.
    bool waitUntilIdle (int timeoutMs) const { return worker.waitUntilIdle (timeoutMs); }

    // Message thread, after a build has finished (or failed), with the variant it was for.
    std::function<void (int variant, bool succeeded)> onLoadFinished;

private:
    void loadFinished (int variant, bool succeeded);

    TamskVstAudioProcessor& processor;

    // Message thread only.
    int shownRequest = -1;

    // Last, so that it stops (and delivers nothing more) before the rest goes.
    quenvald::plugin::LatestRequestWorker worker;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AlgorithmLoader)
};
} // namespace brisquelpro
