#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quenvald::plugin
{
/** Runs long builds (a network parsed from a text of several megabytes) on a worker thread of
    its own, for requests made on the message thread, where only the latest request matters.

    Requests are numbers the owner gives a meaning to (a network variant, an entry of a list of
    models). While one build runs, a new request waits; a request that is still waiting when a
    newer one arrives is dropped, so clicking through choices never queues up a row of builds.
    A build reports success with its return value; one that throws counts as a failure. Each
    finished build is reported on the message thread, asynchronously, through onFinished.

    Destruction (message thread) drops a waiting request and waits for a build that has already
    started: it cannot be interrupted half-way, and must not outlive what it builds into. No
    report is delivered after destruction. */
class LatestRequestWorker : private juce::AsyncUpdater
{
public:
    /** Builds what `request` asks for; true on success. Runs on the worker thread. */
    using Build = std::function<bool (int request)>;

    LatestRequestWorker (const juce::String& threadName, Build build);
    ~LatestRequestWorker() override;

    /** Message thread: asks for a build, replacing a request that has not started yet. */
    void request (int request);

    /** Message thread: true from a request() until the report of its build has been delivered
        (or, for a dropped request, the report of the build that superseded it). */
    bool isBusy() const noexcept { return requestSerial != deliveredSerial; }

    /** Number of builds the worker has started / finished (any thread). */
    int getNumStarted() const noexcept { return started.load(); }
    int getNumFinished() const noexcept { return finished.load(); }

    /** Blocks until the worker has nothing waiting and nothing running, or the time is up.
        Reports are still delivered asynchronously on the message thread afterwards. */
    bool waitUntilIdle (int timeoutMs) const;

    /** Message thread, after a build has finished (or failed), with the request it was for.
        isBusy() already answers for the requests made until then. */
    std::function<void (int request, bool succeeded)> onFinished;

private:
    void run();
    void handleAsyncUpdate() override;

    const juce::String threadName;
    const Build build;

    // Message thread only.
    juce::uint64 requestSerial = 0, deliveredSerial = 0;

    // Shared with the worker, under `mutex`.
    mutable std::mutex mutex;
    mutable std::condition_variable wake, idle;
    bool hasWaiting = false;
    int waitingRequest = 0;
    juce::uint64 waitingSerial = 0;
    bool building = false;
    bool quit = false;
    struct Result
    {
        int request;
        bool succeeded;
        juce::uint64 serial;
    };
    std::vector<Result> results;

    std::atomic<int> started { 0 }, finished { 0 };
    std::thread worker;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LatestRequestWorker)
};

} // namespace quenvald::plugin
