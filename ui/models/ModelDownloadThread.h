#pragma once

#include "ModelEntry.h"
#include "ModelManagerSettings.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>

namespace quenvald::ui
{

/** Downloads one model into the Models folder, on a thread of the model list's pool.

    The body goes to "<name>.temp" in the Models folder and is renamed to "<name><extension>"
    only when the transfer is complete: HTTP status 200, a non-empty body, every announced
    byte received and no transfer error. Every failure deletes the temporary file, leaves any
    installed file alone, sets the entry's progress back to -1 and records why. Names and
    addresses are checked again here, so nothing is fetched from a refused address and
    nothing is ever written outside the Models folder. A stop request from the pool (the list
    closing) cancels the transfer at once. */
class ModelDownloadThread : public juce::ThreadPoolJob,
                            private juce::Thread::Listener
{
public:
    ModelDownloadThread (std::shared_ptr<ModelEntry> entry, const ModelManagerSettings& settings);
    ~ModelDownloadThread() override;

    JobStatus runJob() override;

private:
    void exitSignalSent() override;
    juce::String download (const juce::String& name, const juce::String& url);
    void fail (const juce::String& name, const juce::String& why);

    std::shared_ptr<ModelEntry> entry;
    const juce::File modelsFolder;
    const juce::String extension;
    const int timeoutMs;
    const juce::int64 maxBytes;

    std::mutex streamMutex;
    std::unique_ptr<juce::WebInputStream> stream;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModelDownloadThread)
};

} // namespace quenvald::ui
