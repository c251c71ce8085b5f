#include "brisquelpro/AlgorithmLoader.h"

namespace brisquelpro
{
AlgorithmLoader::AlgorithmLoader (TamskVstAudioProcessor& p, LoadFunction loadFunction)
    : processor (p),
      load (std::move (loadFunction))
{
    if (! load)
        load = [this] (int variant) { return processor.selectAlgorithm (variant); };

    worker = std::thread ([this] { run(); });
}

AlgorithmLoader::~AlgorithmLoader()
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        waitingVariant = -1;
        quit = true;
    }

    wake.notify_all();

    if (worker.joinable())
        worker.join();

    cancelPendingUpdate();
}

int AlgorithmLoader::getSelectedAlgorithm() const
{
    if (isBusy() && shownRequest >= 0)
        return shownRequest;

    return processor.selectedAlgorithm.load();
}

void AlgorithmLoader::setSelectedAlgorithm (int variant)
{
    if (variant >= 0 && variant <= 4)
        shownRequest = variant;
}

void AlgorithmLoader::loadAlgorithm (int variant)
{
    if (variant < 0 || variant > 4)
        return;

    shownRequest = variant;
    ++requestSerial;

    {
        std::lock_guard<std::mutex> lock (mutex);
        waitingVariant = variant;
        waitingSerial = requestSerial;
    }

    wake.notify_all();
}

void AlgorithmLoader::setLowLatency (bool)
{
    // Set by the load itself, together with the network it belongs to.
}

void AlgorithmLoader::updateLatency()
{
    if (! isBusy())
        processor.updateLatency();
}

bool AlgorithmLoader::waitUntilIdle (int timeoutMs) const
{
    std::unique_lock<std::mutex> lock (mutex);
    return idle.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this] { return waitingVariant < 0 && ! building; });
}

void AlgorithmLoader::run()
{
    juce::Thread::setCurrentThreadName ("BrisquelPro network loader");

    for (;;)
    {
        int variant = -1;
        juce::uint64 serial = 0;

        {
            std::unique_lock<std::mutex> lock (mutex);
            wake.wait (lock, [this] { return quit || waitingVariant >= 0; });

            if (quit)
                break;

            variant = std::exchange (waitingVariant, -1);
            serial = waitingSerial;
            building = true;
        }

        ++loadsStarted;
        bool ok = false;

        try
        {
            ok = load (variant);
        }
        catch (...)
        {
            ok = false;
        }

        ++loadsFinished;

        {
            std::lock_guard<std::mutex> lock (mutex);
            building = false;
            results.push_back ({ variant, ok, serial });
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

void AlgorithmLoader::handleAsyncUpdate()
{
    std::vector<Result> finished;

    {
        std::lock_guard<std::mutex> lock (mutex);
        finished.swap (results);
    }

    for (const auto& r : finished)
    {
        deliveredSerial = std::max (deliveredSerial, r.serial);

        if (! isBusy())
            shownRequest = -1;

        if (onLoadFinished)
            onLoadFinished (r.variant, r.succeeded);
    }
}
} // namespace brisquelpro
