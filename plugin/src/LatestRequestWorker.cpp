/*
 * Runs a build function on a background thread with a single waiting slot that a newer request
 * overwrites: if 2 and 3 arrive while 1 builds, 2 is never built. Results queue under the mutex
 * and reach onFinished on the message thread through the async update.
 */
#include "qv_plugin/LatestRequestWorker.h"

namespace quenvald::plugin
{
LatestRequestWorker::LatestRequestWorker (const juce::String& name, Build buildFunction)
    : threadName (name),
      build (std::move (buildFunction))
{
    jassert (build != nullptr);
    worker = std::thread ([this] { run(); });
}

LatestRequestWorker::~LatestRequestWorker()
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        // Drops the waiting request; a build already running is not interrupted, so the join lasts
        // until it returns.
        hasWaiting = false;
        quit = true;
    }

    wake.notify_all();

    if (worker.joinable())
        worker.join();

    // After the join, because until then the worker could trigger another update.
    cancelPendingUpdate();
}

void LatestRequestWorker::request (int r)
{
    ++requestSerial;

    {
        std::lock_guard<std::mutex> lock (mutex);
        hasWaiting = true;
        waitingRequest = r;
        waitingSerial = requestSerial;
    }

    wake.notify_all();
}

bool LatestRequestWorker::waitUntilIdle (int timeoutMs) const
{
    std::unique_lock<std::mutex> lock (mutex);
    // True can come before onFinished has been called for the last build.
    return idle.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this] { return ! hasWaiting && ! building; });
}

void LatestRequestWorker::run()
{
    if (threadName.isNotEmpty())
        juce::Thread::setCurrentThreadName (threadName);

    for (;;)
    {
        int r = 0;
        juce::uint64 serial = 0;

        {
            std::unique_lock<std::mutex> lock (mutex);
            wake.wait (lock, [this] { return quit || hasWaiting; });

            if (quit)
                break;

            r = waitingRequest;
            hasWaiting = false;
            serial = waitingSerial;
            // Set under the same lock that clears hasWaiting, so waitUntilIdle sees no idle gap
            // between them.
            building = true;
        }

        ++started;
        bool ok = false;

        try
        {
            ok = build (r);
        }
        catch (...)
        {
            // An exception leaving the thread would terminate the process, so it becomes a failed
            // result.
            ok = false;
        }

        ++finished;

        {
            std::lock_guard<std::mutex> lock (mutex);
            building = false;
            results.push_back ({ r, ok, serial });
        }

        idle.notify_all();
        triggerAsyncUpdate();
    }

    {
        std::lock_guard<std::mutex> lock (mutex);
        building = false;
    }

    idle.notify_all();
}

void LatestRequestWorker::handleAsyncUpdate()
{
    std::vector<Result> done;

    {
        std::lock_guard<std::mutex> lock (mutex);
        // Callbacks then run without the lock, so onFinished can call request() without deadlock.
        done.swap (results);
    }

    for (const auto& result : done)
    {
        deliveredSerial = std::max (deliveredSerial, result.serial);

        if (onFinished)
            onFinished (result.request, result.succeeded);
    }
}

} // namespace quenvald::plugin
