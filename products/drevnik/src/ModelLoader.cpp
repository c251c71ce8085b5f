/*
 * Loads noise networks by name into the engine, either directly through loadNow() or queued
 * through load(). A queued name waits under a request number; the worker hands that number to
 * runRequest(), which calls loadNow() and files the result for the onFinished callback to collect.
 * resultMutex guards the request and result tables and the last result, while loadMutex keeps two
 * loads from overlapping. A model file that is missing or refused makes the built-in network run
 * instead.
 */
#include "drevnik/ModelLoader.h"

#include "drevnik/ModelFile.h"

namespace drevnik
{
ModelLoader::ModelLoader (NoiseReductionEngine& m, KeySource key, FolderSource folder)
    : master (m),
      keySource (key ? std::move (key) : KeySource (&modelfiles::installedKey)),
      folderSource (folder ? std::move (folder) : FolderSource (&modelfiles::modelsFolder)),
      worker ("Drevnik model loader", [this] (int request) { return runRequest (request); })
{
    worker.onFinished = [this] (int request, bool)
    {
        LoadResult r;

        {
            std::lock_guard<std::mutex> lock (resultMutex);
            auto it = results.find (request);

            // A request that runRequest() turned away left no result, so nothing is reported for
            // it.
            if (it == results.end())
                return;

            r = it->second;
            results.erase (it);
        }

        // Called after the lock is released, so the callback can itself call load() or
        // getLastResult() without deadlocking.
        if (onFinished)
            onFinished (r);
    };
}

ModelLoader::~ModelLoader()
{
    // Detached first, because the callback uses members that are destroyed after this body.
    worker.onFinished = nullptr;
}

void ModelLoader::setProgress (double p)
{
    progress.store (p);

    if (onProgress)
        onProgress (p);
}

LoadResult ModelLoader::getLastResult() const
{
    std::lock_guard<std::mutex> lock (resultMutex);
    return lastResult;
}

void ModelLoader::load (const juce::String& name)
{
    int request;

    {
        std::lock_guard<std::mutex> lock (resultMutex);
        // The worker carries only an int, so the name is stored under it before the request is
        // made.
        request = nextRequest++;
        requests[request] = name;
    }

    worker.request (request);
}

bool ModelLoader::runRequest (int request)
{
    juce::String name;

    {
        std::lock_guard<std::mutex> lock (resultMutex);
        auto it = requests.find (request);

        if (it == requests.end())
            return false;

        name = it->second;
        // Requests that were superseded before they started are gone for good.
        requests.erase (requests.begin(), std::next (it));
    }

    // resultMutex must be free here: loadNow() takes it at its end, and a std::mutex cannot be
    // locked twice by one thread.
    const auto r = loadNow (name);

    std::lock_guard<std::mutex> lock (resultMutex);
    // Filed before returning, since the finished callback looks the result up by this number.
    results[request] = r;
    return r.ok;
}

void ModelLoader::installBuiltIn()
{
    auto network = buildBuiltInNoiseNetwork();
    const double steps[] = { 0.3, 0.6, 0.9 };

    for (int band = 0; band < 3; ++band)
    {
        if (auto* h = master.holder (band))
            h->install (network);
        setProgress (steps[band]);
    }
}

LoadResult ModelLoader::loadNow (const juce::String& name)
{
    std::lock_guard<std::mutex> lock (loadMutex);
    LoadResult r;
    r.requested = name;

    auto* low = master.holder (0);
    // Band 0 speaks for the three bands, as both ways of installing give them the same network. It
    // is asked after the load, so it names what runs and not what was requested.
    auto running = [low] { return low != nullptr ? low->getModelName() : builtInModelName; };

    // What went wrong with a model file; the built-in network then runs (the running one stays
    // only for a name that is no model name at all).
    juce::String why;

    try
    {
        setProgress (0.0);

        if (low == nullptr)
            throw std::runtime_error ("this engine holds no networks");

        if (name == builtInModelName)
        {
            installBuiltIn();
            r.ok = true;
        }
        else
        {
            const auto folder = folderSource();
            const auto file = modelfiles::fileForName (folder, name);

            if (file == juce::File())
            {
                r.failure = LoadFailure::notAModelName;
                why = "it is not a model name";
            }
            else if (! file.exists() && ! file.isSymbolicLink())
            {
                // A link whose target is gone does not count as missing; it goes on to
                // readModelFile(), which refuses it.
                r.failure = LoadFailure::missing;
                why = "the file is missing from the models folder";
            }
            else
            {
                // Asked for only once the file is found, so a missing file is reported as missing
                // even when there is no key.
                const auto key = keySource();

                if (key.empty())
                {
                    r.failure = LoadFailure::noKey;
                    why = "no model key is installed";
                }
                else
                {
                    auto read = modelfiles::readModelFile (file, folder, key);
                    setProgress (0.1);

                    if (! read.ok)
                    {
                        r.failure = LoadFailure::refused;
                        why = read.error;
                    }
                    else
                    {
                        setProgress (0.2);

                        try
                        {
                            auto network = buildNoiseNetwork (read.text, name, false);
                            // The swap gives the text's memory back at once; clear() could keep
                            // the buffer.
                            std::string().swap (read.text);
                            setProgress (0.5);
                            setProgress (0.7);
                            master.installNetwork (network);
                            setProgress (0.9);
                            setProgress (1.0);
                            r.ok = true;
                        }
                        catch (const std::exception& e)
                        {
                            // Caught here and not by the outer handler, so that the fallback to
                            // the built-in network below still runs.
                            r.failure = LoadFailure::refused;
                            why = juce::String ("it is not a usable noise network (") + e.what() + ")";
                        }
                    }
                }
            }

            // A model file that does not load leaves the built-in network running, not the one
            // that ran before.
            if (! r.ok && r.failure != LoadFailure::notAModelName)
                installBuiltIn();
        }
    }
    catch (const std::exception& e)
    {
        // Errors from outside the inner try end here, and this path installs no fallback.
        r.failure = LoadFailure::refused;
        why = e.what();
    }
    catch (...)
    {
        r.failure = LoadFailure::refused;
        why = "an unknown error";
    }

    r.running = running();

    if (! r.ok)
    {
        r.message = juce::String ("The model \"") + name + "\" could not be loaded: " + why + ".";
        r.message << " Running: " << (r.running == builtInModelName ? juce::String ("the built-in network") : r.running) << ".";
    }

    // Failed loads end at 1.0 too. The value is stored directly, so onProgress is not called for
    // it.
    progress.store (1.0);

    std::lock_guard<std::mutex> resultLock (resultMutex);
    lastResult = r;
    return r;
}
} // namespace drevnik
