#pragma once

#include "drevnik/NoiseReductionEngine.h"

#include <qv_plugin/LatestRequestWorker.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace drevnik
{
// Why a model load failed.
enum class LoadFailure
{
    none,
    notAModelName, // a path or a name the model-name rule refuses: nothing changes
    missing,       // no file of that name in the models folder: the built-in network runs
    noKey,         // no model key is installed: the built-in network runs
    refused        // the file does not read, decipher or build as a noise network: the built-in network runs
};

// What a model load ended with.
struct LoadResult
{
    bool ok = false;
    LoadFailure failure = LoadFailure::none;
    juce::String requested;  // "BASE_MODEL" or a model name
    juce::String running;    // the network the holders run afterwards
    juce::String message;    // why it failed (empty on success); never the key or the model text
};

// Loads networks into the master engine's three holders, off the audio thread: "BASE_MODEL"
// (the built-in network) or the name of a model file in the models folder. The file is read and
// deciphered, its text built into one network once, and that network handed to the three
// holders with their safe hand-over. A model file that fails in any step (missing, no key, not
// readable, not decipherable, not a noise network) leaves the built-in network running and says
// why; a name that is no model name changes nothing. Nothing escapes as an exception.
//
// load() runs on a worker thread of its own (the latest request wins) and reports on the
// message thread; loadNow() runs on the calling thread (the host's state thread). Loads are
// serialised. Progress: 0, 0.1 (read), 0.2 (deciphered), 0.5 (built), 0.7, 0.9, 1.0 for a file;
// 0, 0.3, 0.6, 0.9 for the built-in network.
class ModelLoader
{
public:
    using KeySource = std::function<std::string()>;
    using FolderSource = std::function<juce::File()>;

    ModelLoader (NoiseReductionEngine& master, KeySource key = {}, FolderSource folder = {});
    ~ModelLoader();

    LoadResult loadNow (const juce::String& name);

    // Message thread: asynchronous load; onFinished is called on the message thread.
    void load (const juce::String& name);
    bool isBusy() const noexcept { return worker.isBusy(); }
    bool waitUntilIdle (int timeoutMs) const { return worker.waitUntilIdle (timeoutMs); }
    double getProgress() const noexcept { return progress.load(); }
    LoadResult getLastResult() const;

    std::function<void (const LoadResult&)> onFinished;

    // For tests: called with each progress value, on the loading thread.
    std::function<void (double)> onProgress;

private:
    void setProgress (double p);
    void installBuiltIn();
    bool runRequest (int request);

    NoiseReductionEngine& master;
    KeySource keySource;
    FolderSource folderSource;

    std::mutex loadMutex;                 // one load at a time
    mutable std::mutex resultMutex;
    LoadResult lastResult;
    std::map<int, juce::String> requests; // under resultMutex
    std::map<int, LoadResult> results;    // under resultMutex
    int nextRequest = 0;
    std::atomic<double> progress { 1.0 };

    quenvald::plugin::LatestRequestWorker worker;
};
} // namespace drevnik
