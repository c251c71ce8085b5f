#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace quenvald::ui
{

/** A model known to the model manager or the model selector.

    The manager shares its entries with the download jobs (std::shared_ptr), so a job keeps
    the entry it reports to alive however the list is rebuilt or closed meanwhile. The fields
    a job writes while the list reads them are atomics; the text a job leaves behind (the
    installed file, the reason of a failure) sits behind a lock. */
struct ModelEntry
{
    juce::String pathOrUrl;            // local: full path of the model file; remote: download address
    juce::String name;                 // display name, and the file name a download installs
    std::atomic<int> progress { -1 };  // per cent; -1 = no download running and none succeeded
    int id = 0;                        // 1-based position in its list
    std::atomic<bool> isLocal { false };

    // Download bookkeeping, written by the job that serves the entry.
    std::atomic<bool> busy { false };             // a job is queued or running for the entry
    std::atomic<juce::int64> bytesReceived { 0 };
    std::atomic<juce::int64> totalBytes { -1 };   // announced length, -1 when none
    std::atomic<bool> failed { false };           // the last download failed

    ModelEntry() = default;

    ModelEntry (juce::String path, juce::String entryName, int entryId, bool local)
        : pathOrUrl (std::move (path)), name (std::move (entryName)), id (entryId), isLocal (local) {}

    ModelEntry (const ModelEntry& other) { *this = other; }

    ModelEntry& operator= (const ModelEntry& other)
    {
        if (this != &other)
        {
            pathOrUrl = other.pathOrUrl;
            name = other.name;
            progress = other.progress.load();
            id = other.id;
            isLocal = other.isLocal.load();
            busy = false;
            bytesReceived = other.bytesReceived.load();
            totalBytes = other.totalBytes.load();
            failed = other.failed.load();
            setFailure (other.getFailure());
            setInstalledFile (other.getInstalledFile());
        }

        return *this;
    }

    /** The path to report when the entry is chosen: the installed file after a download,
        otherwise pathOrUrl. */
    juce::String getChosenPath() const
    {
        const auto installed = getInstalledFile();
        return installed.isEmpty() ? pathOrUrl : installed;
    }

    juce::String getInstalledFile() const      { const juce::SpinLock::ScopedLockType l (lock); return installedFile; }
    void setInstalledFile (const juce::String& path) { const juce::SpinLock::ScopedLockType l (lock); installedFile = path; }
    juce::String getFailure() const            { const juce::SpinLock::ScopedLockType l (lock); return failure; }
    void setFailure (const juce::String& text) { const juce::SpinLock::ScopedLockType l (lock); failure = text; }

private:
    mutable juce::SpinLock lock;
    juce::String installedFile, failure;
};

using ModelEntryList = std::vector<std::shared_ptr<ModelEntry>>;

} // namespace quenvald::ui
