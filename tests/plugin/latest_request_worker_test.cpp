// The latest-request-wins worker: only the newest waiting request is built, reports arrive on the
// message thread, failures are reported, and destruction waits for a running build and delivers
// nothing afterwards.
#include "message_pump.h"
#include <qv_plugin/LatestRequestWorker.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>


using quenvald::plugin::LatestRequestWorker;

namespace
{
using quenvald::test::pump;
using quenvald::test::pumpUntil;

// Builds that wait at a gate until it opens, recording what they were asked for.
struct GatedBuilds
{
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    std::vector<int> built;
    std::atomic<int> entered { 0 };

    LatestRequestWorker::Build build()
    {
        return [this] (int request)
        {
            ++entered;
            std::unique_lock<std::mutex> lock (mutex);
            cv.wait (lock, [this] { return open; });
            built.push_back (request);
            if (request < 0)
                throw std::runtime_error ("cannot build");
            return request % 2 == 0;
        };
    }

    void release() { setOpen (true); }

    void setOpen (bool shouldBeOpen)
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            open = shouldBeOpen;
        }
        cv.notify_all();
    }
};

using Reports = std::vector<std::pair<int, bool>>;
} // namespace

TEST (LatestRequestWorker, OnlyTheLatestWaitingRequestIsBuilt)
{
    GatedBuilds gate;
    Reports reports;
    LatestRequestWorker worker ("test worker", gate.build());
    worker.onFinished = [&] (int r, bool ok) { reports.emplace_back (r, ok); };
    EXPECT_FALSE (worker.isBusy());

    worker.request (2);
    ASSERT_TRUE (pumpUntil ([&] { return gate.entered.load() == 1; }));
    for (int r : { 3, 5, 4 }) // quick successive requests while 2 builds
        worker.request (r);
    EXPECT_TRUE (worker.isBusy());

    gate.release();
    ASSERT_TRUE (pumpUntil ([&] { return ! worker.isBusy(); }));
    EXPECT_EQ (gate.built, (std::vector<int> { 2, 4 }));
    EXPECT_EQ (reports, (Reports { { 2, true }, { 4, true } }));
    EXPECT_EQ (worker.getNumStarted(), 2);
    EXPECT_EQ (worker.getNumFinished(), 2);
}

TEST (LatestRequestWorker, BusyUntilTheLastReportIsDeliveredOnTheMessageThread)
{
    GatedBuilds gate;
    gate.release();
    Reports reports;
    std::vector<bool> busyAtReport;
    LatestRequestWorker worker ("test worker", gate.build());
    worker.onFinished = [&] (int r, bool ok)
    {
        EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
        reports.emplace_back (r, ok);
        busyAtReport.push_back (worker.isBusy());
    };

    worker.request (6);
    ASSERT_TRUE (worker.waitUntilIdle (5000));
    EXPECT_TRUE (reports.empty()); // built, but not yet delivered
    EXPECT_TRUE (worker.isBusy());
    ASSERT_TRUE (pumpUntil ([&] { return ! worker.isBusy(); }));
    EXPECT_EQ (reports, (Reports { { 6, true } }));

    // A report that arrives while a newer request is outstanding says the worker is still busy.
    gate.setOpen (false);
    worker.request (8);
    ASSERT_TRUE (pumpUntil ([&] { return gate.entered.load() == 2; }));
    worker.request (10);
    gate.release();
    ASSERT_TRUE (pumpUntil ([&] { return ! worker.isBusy(); }));
    EXPECT_EQ (busyAtReport, (std::vector<bool> { false, true, false }));
}

TEST (LatestRequestWorker, FailedAndThrowingBuildsAreReportedAsFailures)
{
    GatedBuilds gate;
    gate.release();
    Reports reports;
    LatestRequestWorker worker ("test worker", gate.build());
    worker.onFinished = [&] (int r, bool ok) { reports.emplace_back (r, ok); };

    for (int r : { 7, -1, 12 }) // odd numbers fail, negative ones throw
    {
        worker.request (r);
        ASSERT_TRUE (pumpUntil ([&] { return ! worker.isBusy(); }));
    }

    EXPECT_EQ (reports, (Reports { { 7, false }, { -1, false }, { 12, true } }));
}

TEST (LatestRequestWorker, DestructionWaitsForTheRunningBuildAndDropsTheWaitingOne)
{
    GatedBuilds gate;
    auto reports = std::make_shared<int> (0);
    auto worker = std::make_unique<LatestRequestWorker> ("test worker", gate.build());
    worker->onFinished = [reports] (int, bool) { ++*reports; };

    worker->request (2);
    ASSERT_TRUE (pumpUntil ([&] { return gate.entered.load() == 1; }));
    worker->request (4); // waiting behind the running build

    std::thread opener ([&] { juce::Thread::sleep (100); gate.release(); });
    worker.reset(); // blocks until build 2 has finished
    opener.join();

    EXPECT_EQ (gate.built, (std::vector<int> { 2 }));
    pump (50);
    EXPECT_EQ (*reports, 0); // nothing is delivered once the worker is gone
}
