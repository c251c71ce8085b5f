/*
 * Fetches one model file over HTTP on a pool thread and reports through the shared ModelEntry,
 * which the list polls. runJob clears the previous failure, lets download do the work and turns a
 * non-empty reason from it into the entry's failed state; an empty reason means the file is
 * installed. The stream pointer is shared with the thread that requests a stop, so it is created,
 * cancelled and destroyed under streamMutex. busy is cleared last, which tells the list that the
 * outcome is final.
 */
#include "ModelDownloadThread.h"

namespace quenvald::ui
{

namespace
{
constexpr int chunkSize = 32768;
}

ModelDownloadThread::ModelDownloadThread (std::shared_ptr<ModelEntry> e, const ModelManagerSettings& settings)
    : juce::ThreadPoolJob ("Download thread"),
      entry (std::move (e)),
      modelsFolder (settings.getModelsFolder()),
      extension (settings.modelExtension),
      timeoutMs (juce::jmax (1, settings.downloadTimeoutMs)),
      maxBytes (settings.maxModelBytes)
{
    jassert (entry != nullptr);
    // Subscribes to the job's own exit signal. The shouldExit flag alone would not be noticed
    // while a connect or read is blocking.
    addListener (this);
}

ModelDownloadThread::~ModelDownloadThread()
{
    removeListener (this);
}

// Runs on the thread that signals the stop. The lock keeps runJob from destroying the stream while
// cancel is using it.
void ModelDownloadThread::exitSignalSent()
{
    const std::lock_guard<std::mutex> lock (streamMutex);

    if (stream != nullptr)
        stream->cancel();
}

// Returns the counters to their idle values so that the entry can be started again. The text is
// stored before failed is set, so a reader that sees the flag finds the reason.
void ModelDownloadThread::fail (const juce::String& name, const juce::String& why)
{
    entry->bytesReceived = 0;
    entry->totalBytes = -1;
    entry->setFailure ("Download of \"" + name + "\" failed: " + why);
    entry->failed = true;
    entry->progress = -1;
}

juce::ThreadPoolJob::JobStatus ModelDownloadThread::runJob()
{
    const auto name = entry->name;
    const auto url = entry->pathOrUrl;

    entry->failed = false;
    entry->setFailure ({});

    const auto why = download (name, url);

    {
        const std::lock_guard<std::mutex> lock (streamMutex);
        stream.reset();
    }

    if (why.isNotEmpty())
        fail (name, why);

    entry->busy = false;
    return jobHasFinished;
}

juce::String ModelDownloadThread::download (const juce::String& name, const juce::String& url)
{
    if (! isValidModelName (name))
        return "the model name is not allowed";

    if (! isAllowedDownloadUrl (url))
        return "the download address is not allowed";

    const auto target = modelsFolder.getChildFile (name + extension);
    const auto temp = modelsFolder.getChildFile (name + ".temp");

    // A name such as "../x" would resolve into another folder; comparing the parents catches that
    // independently of the name check.
    if (target.getParentDirectory() != modelsFolder || temp.getParentDirectory() != modelsFolder)
        return "the model name is not allowed";

    {
        const std::lock_guard<std::mutex> lock (streamMutex);

        // Tested under the lock that exitSignalSent takes: an earlier stop is seen here, a later
        // one finds a stream to cancel, and none can fall in between.
        if (shouldExit())
            return "cancelled";

        stream = std::make_unique<juce::WebInputStream> (juce::URL (url), false);
        // Redirects are not followed, because only the original address has been checked.
        stream->withConnectionTimeout (timeoutMs).withNumRedirectsToFollow (0);
    }

    // Only this thread replaces or destroys the stream; the stop path only cancels it.
    auto& s = *stream;
    s.connect (nullptr);

    if (shouldExit())
        return "cancelled";

    const int status = s.getStatusCode();

    if (status <= 0)
        return "the server could not be reached";

    if (status != 200)
        return "the server answered HTTP " + juce::String (status);

    if (s.isError())
        return "the connection failed";

    const auto length = s.getTotalLength();

    if (length == 0)
        return "the server sent no data";

    // An unannounced length is -1 and passes both tests; the running count in the loop then
    // enforces the limit.
    if (length > maxBytes)
        return "the model is too large";

    if (! modelsFolder.createDirectory())
        return "the Models folder cannot be created";

    temp.deleteFile();

    juce::String why;
    juce::int64 received = 0;

    {
        juce::FileOutputStream out (temp, chunkSize);

        if (out.failedToOpen())
            return "the Models folder cannot be written";

        entry->totalBytes = length;
        entry->bytesReceived = 0;

        juce::HeapBlock<char> buffer (chunkSize);

        while (! s.isExhausted() && ! shouldExit())
        {
            const int n = s.read (buffer, chunkSize);

            if (n <= 0)
                break;

            if (! out.write (buffer, (size_t) n))
            {
                why = "the model file cannot be written";
                break;
            }

            received += n;
            entry->bytesReceived = received;

            if (received > maxBytes || (length > 0 && received > length))
            {
                why = "the model is too large";
                break;
            }

            // 32768 of 100000 bytes gives 32. The product is computed in 64 bits, so large files
            // do not overflow it.
            entry->progress = length > 0 ? (int) ((received * 100) / length) : 0;

            if (length > 0 && received == length)
                break;
        }

        if (why.isEmpty())
        {
            // A stop is tested first, since a cancelled transfer can also look like a lost
            // connection.
            if (shouldExit())
                why = "cancelled";
            else if (s.isError())
                why = "the connection was lost";
            else if (length > 0 && received < length)
                why = "the transfer ended early";
            else if (received == 0)
                why = "the server sent no data";
        }

        if (why.isEmpty())
        {
            // Brings out write errors still hidden in the buffer. The stream then goes out of
            // scope before the rename, because Windows does not normally rename a file that is
            // open.
            out.flush();

            if (out.getStatus().failed())
                why = "the model file cannot be written";
        }
    }

    if (why.isEmpty() && ! temp.moveFileTo (target))
        why = "the model file cannot be installed";

    if (why.isNotEmpty())
    {
        temp.deleteFile();
        return why;
    }

    entry->setInstalledFile (target.getFullPathName());
    entry->progress = 100;
    // Set after the path: once isLocal is true the row can be chosen, and getChosenPath must
    // already find the installed file.
    entry->isLocal = true;
    return {};
}

} // namespace quenvald::ui
