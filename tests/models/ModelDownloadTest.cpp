// Model downloads against a real HTTP server on 127.0.0.1: installation, every failure path,
// refused input, the pool's limit of three and stopping.

#include "ModelsTestSupport.h"

#include <ModelDownloadThread.h>
#include <ModelManager.h>

using namespace quenvald::ui;
using quenvald::test::HttpReply;

namespace
{
// A given seed gives the same bytes on every run, so a mismatch can be reproduced. nextInt (256)
// covers 0 to 255, so bodies hold zero bytes and line breaks, which any handling as text would
// damage.
std::string randomBytes (size_t n, int seed)
{
    juce::Random r (seed);
    std::string s (n, '\0');

    for (auto& c : s)
        c = (char) r.nextInt (256);

    return s;
}

// The string is built from pointer and size because the content may hold zero bytes. An unreadable
// file gives an empty string, which then fails the comparison with a non-empty body.
std::string fileBytes (const juce::File& f)
{
    juce::MemoryBlock mb;
    f.loadFileAsData (mb);
    return std::string ((const char*) mb.getData(), mb.getSize());
}
} // namespace

// Each test gets its own fixture and so its own server, with no requests or replies left from
// another test. Single jobs go through run(), which polls the entry; the tests of the pool and of
// closing go through ModelListComponent and wait with pumpUntil.
class ModelDownloadTest : public quenvald::test::FreshHome
{
protected:
    // The base class goes first because the Models path is derived under the fresh home. The
    // timeout of 2000 ms is far below the 60000 ms pauses of the failure cases, so those end by
    // timeout and not because the server finally sends.
    void SetUp() override
    {
        FreshHome::SetUp();
        settings = quenvald::test::casmirelModels();
        settings.downloadTimeoutMs = 2000;
        models = settings.getModelsFolder();
        ASSERT_TRUE (models.createDirectory().wasOk());
    }

    // The name comes first here, while the ModelEntry constructor takes the address first. Both
    // are strings, so swapping them would compile.
    std::shared_ptr<ModelEntry> remote (const juce::String& name, const juce::String& url)
    {
        return std::make_shared<ModelEntry> (url, name, 1, false);
    }

    /** Runs one job to its end; calls watch() while it runs. */
    void run (const std::shared_ptr<ModelEntry>& entry, const std::function<void()>& watch = {})
    {
        juce::ThreadPool pool (1);
        // This must be set before the job is queued. The loop below ends as soon as busy is false,
        // so it could otherwise end before the job has started.
        entry->busy = true;
        // The second argument makes the pool delete the job once it has finished.
        pool.addJob (new ModelDownloadThread (entry, settings), true);

        // 3000 rounds of 10 ms bound the wait to about 30 s plus the time spent in watch(), so a
        // job that never clears busy fails the test instead of hanging it.
        for (int i = 0; i < 3000 && entry->busy; ++i)
        {
            // The default argument is an empty function, and calling that would throw.
            if (watch)
                watch();

            juce::Thread::sleep (10);
        }

        // A fatal assertion in a helper only leaves the helper; the calling test goes on with its
        // own checks.
        ASSERT_FALSE (entry->busy.load()) << "download did not end";
    }

    /** The Models folder holds exactly these names. */
    juce::String modelFolderContents() const
    {
        // A leftover temp file would appear as a further name in the list, and an empty folder
        // gives an empty string.
        return quenvald::test::listTree (models).joinIntoString (",");
    }

    quenvald::test::LocalHttpServer server;
    ModelManagerSettings settings;
    juce::File models;
};

TEST_F (ModelDownloadTest, GoodDownloadIsInstalledByteExactOnlyAtTheEnd)
{
    // The four pieces are 32768, 32768, 32768 and 1696 bytes. With 60 ms between them and a poll
    // every 10 ms, watch() normally sees several states of the unfinished transfer.
    const auto body = randomBytes (100000, 1);
    HttpReply reply { 200, body, "application/octet-stream" };
    reply.chunkSize = 32768;
    reply.chunkPauseMs = 60;
    server.setReply ("/m/Studio", reply);

    const auto before = quenvald::test::listTree (home);
    auto entry = remote ("Studio", server.url ("/m/Studio"));
    const auto target = models.getChildFile ("Studio.qvnd");

    std::vector<int> progress;
    bool installedEarly = false;

    run (entry, [&]
    {
        // Only changes are stored. Polling can miss a value, which is why the later checks accept
        // any subset of the expected steps and not an exact sequence.
        if (progress.empty() || progress.back() != entry->progress)
            progress.push_back (entry->progress);

        // The file must not exist while bytes are still missing (look at the file first: the
        // count is complete before the file is moved into place).
        const bool exists = target.exists();
        // The flag latches: one early sighting is kept even if later polls look right.
        installedEarly |= (exists && entry->bytesReceived.load() < (juce::int64) body.size());
    });

    EXPECT_TRUE (entry->isLocal.load());
    EXPECT_EQ (entry->progress.load(), 100);
    EXPECT_FALSE (entry->failed.load());
    EXPECT_EQ (fileBytes (target), body);
    EXPECT_EQ (entry->getChosenPath(), target.getFullPathName());
    EXPECT_FALSE (installedEarly);
    // A -1 read before the first percentage sorts below all of them, so it does not count as a
    // step back.
    EXPECT_TRUE (std::is_sorted (progress.begin(), progress.end())) << "progress went backwards";

    // Progress moves once per 32768-byte chunk: 32, 65, 98, then 100.
    for (int p : progress)
        EXPECT_TRUE (p == -1 || p == 32 || p == 65 || p == 98 || p == 100) << p;
    EXPECT_EQ (modelFolderContents(), "Studio.qvnd");

    // Nothing was written outside the Models folder.
    const auto prefix = models.getRelativePathFrom (home);

    // listTree gives paths relative to the folder it is asked for, so they can be compared with
    // the relative path of the Models folder. Whatever is new must start with that prefix.
    for (const auto& p : quenvald::test::listTree (home))
    {
        EXPECT_TRUE (before.contains (p) || p.startsWith (prefix)) << p;
    }

    const auto seen = server.requestsFor ("/m/Studio");
    // This has to be fatal because seen[0] is read next. Exactly one request also rules out a
    // probe before the download and a retry.
    ASSERT_EQ (seen.size(), 1u);
    EXPECT_EQ (seen[0].method, "GET");
}

TEST_F (ModelDownloadTest, AnyFailureDeletesTheTempFileAndKeepsTheInstalledModel)
{
    const auto body = randomBytes (100000, 2);
    const std::string xmlError = "<Response><error>gone</error></Response>";
    const std::string installed = "the model already installed";

    // Announces 100000 bytes, sends 50000 and closes, so only the announced length shows that the
    // body is incomplete.
    HttpReply truncated { 200, body, "application/octet-stream", 100000, 50000 };
    HttpReply stalled { 200, body, "application/octet-stream" };
    // The first 40000 bytes arrive and then nothing for 60 s, so the timeout strikes when part of
    // the body has already been received.
    stalled.chunkSize = 40000;
    stalled.chunkPauseMs = 60000;
    HttpReply slow { 200, body, "application/octet-stream" };
    slow.delayMs = 60000;

    // The target serves a complete model. Following the redirect would therefore show twice: as an
    // installed entry and as a request for /m/Target.
    HttpReply redirect { 302, xmlError };
    redirect.extraHeaders = "Location: " + server.url ("/m/Target") + "\r\n";
    server.setReply ("/m/Target", { 200, body, "application/octet-stream" });

    struct Case { const char* what; HttpReply reply; };
    const Case cases[] = {
        { "closed after half of the announced length", truncated },
        { "stalled in the middle", stalled },
        { "no answer in time", slow },
        { "404 with an XML body", { 404, xmlError } },
        { "500 with an XML body", { 500, xmlError } },
        { "redirect, even to a good address", redirect },
        { "announced length 0", { 200, "", "application/octet-stream", 0 } },
        { "empty body without length", { 200, "", "application/octet-stream", -2 } },
    };

    for (const auto& c : cases)
    {
        // The installed file is written anew for each case, so damage done by one case cannot hide
        // or cause a failure in the next.
        ASSERT_TRUE (models.getChildFile ("Keep.qvnd").replaceWithText (installed));
        server.setReply ("/m/Keep", c.reply);
        // A fresh entry per case keeps failed and progress from carrying over.
        auto entry = remote ("Keep", server.url ("/m/Keep"));

        run (entry);

        EXPECT_FALSE (entry->isLocal.load()) << c.what;
        EXPECT_EQ (entry->progress.load(), -1) << c.what;
        EXPECT_TRUE (entry->failed.load()) << c.what;
        EXPECT_TRUE (entry->getFailure().startsWith ("Download of \"Keep\" failed: ")) << c.what;
        // The download uses the same name as the installed model. One name in the folder means
        // that no temp file stayed behind and that the old file was not removed.
        EXPECT_EQ (modelFolderContents(), "Keep.qvnd") << c.what;
        EXPECT_EQ (models.getChildFile ("Keep.qvnd").loadFileAsString(), juce::String (installed)) << c.what;
    }

    EXPECT_TRUE (server.requestsFor ("/m/Target").empty()) << "a redirect was followed";
}

TEST_F (ModelDownloadTest, CompleteBodyWithoutAnnouncedLengthIsInstalled)
{
    // Without a Content-Length the end of the connection is the only end mark, so 70000 bytes
    // followed by a close count as complete. An empty body sent the same way is a failure in the
    // test above.
    const auto body = randomBytes (70000, 3);
    server.setReply ("/m/NoLength", { 200, body, "application/octet-stream", -2 });
    auto entry = remote ("NoLength", server.url ("/m/NoLength"));
    run (entry);
    EXPECT_TRUE (entry->isLocal.load());
    EXPECT_EQ (fileBytes (models.getChildFile ("NoLength.qvnd")), body);
}

TEST_F (ModelDownloadTest, RefusedNamesAndAddressesFetchAndWriteNothing)
{
    // The address would deliver a body, so a row with a bad name can only fail because of the
    // name.
    server.setReply ("/m/x", { 200, "payload", "application/octet-stream" });
    const auto before = quenvald::test::listTree (home);
    const auto good = server.url ("/m/x");

    struct Case { juce::String name, url; };
    // Each row has one fault: the first seven pair a bad name with the working address, the last
    // four a good name with a refused address. The name of 65 characters is one over the accepted
    // length.
    const Case cases[] = {
        { "../x", good }, { "a/b", good }, { "..", good }, { "", good }, { juce::String::repeatedString ("n", 65), good },
        { "a\\b", good }, { "../../.config/evil", good },
        { "Fine", "file:///etc/passwd" },
        { "Fine", "http://models.example.com/x" },
        { "Fine", "ftp://127.0.0.1/x" },
        { "Fine", "not an address" },
    };

    for (const auto& c : cases)
    {
        auto entry = remote (c.name, c.url);
        // run() also needs a refused job to clear busy, or it reports that the download did not
        // end.
        run (entry);
        EXPECT_EQ (entry->progress.load(), -1) << c.name << " " << c.url;
        EXPECT_FALSE (entry->isLocal.load());
        EXPECT_TRUE (entry->failed.load());
    }

    EXPECT_TRUE (server.requests().empty());
    EXPECT_EQ (quenvald::test::listTree (home), before);
}

TEST_F (ModelDownloadTest, TheListRunsAtMostThreeDownloadsAtOnce)
{
    // Held replies keep their connections open, so the number of downloads running together can be
    // counted without depending on transfer speed.
    auto gate = std::make_shared<quenvald::test::Gate>();
    ModelEntryList entries;
    std::vector<std::string> bodies;

    for (int i = 0; i < 4; ++i)
    {
        const auto name = "Model" + std::to_string (i);
        // Seed and length differ per model (50000 to 50003 bytes), so content written to the wrong
        // file is noticed.
        bodies.push_back (randomBytes (50000 + (size_t) i, 10 + i));
        HttpReply reply { 200, bodies.back(), "application/octet-stream" };
        reply.gate = gate;
        server.setReply ("/m/" + name, reply);
        entries.push_back (std::make_shared<ModelEntry> (server.url ("/m/" + name), name, i + 1, false));
    }

    // Downloads wait at the gate without receiving anything, and the fixture's 2000 ms could run
    // out meanwhile on a busy machine.
    settings.downloadTimeoutMs = 30000;
    // The list gets a pointer to entries, which is declared earlier and so is destroyed after the
    // list.
    ModelListComponent list (&entries, settings);

    // The fourth start succeeds too: it is accepted and queued, and the limit only delays its
    // request.
    for (int row = 0; row < 4; ++row)
        EXPECT_TRUE (list.startDownload (row));

    EXPECT_FALSE (list.startDownload (0)) << "a second job for a busy entry";

    ASSERT_TRUE (quenvald::test::pumpUntil ([&] { return server.requests().size() >= 3; }));
    // Three requests are in by now. The extra 500 ms give a fourth one the chance to appear if the
    // limit did not hold.
    quenvald::test::pumpFor (500);
    EXPECT_EQ (server.requests().size(), 3u);
    EXPECT_EQ (server.maxConcurrentConnections(), 3);

    // The gate stays open, so the fourth download passes it without waiting once a slot is free.
    gate->open();
    ASSERT_TRUE (quenvald::test::pumpUntil ([&] { return std::all_of (entries.begin(), entries.end(), [] (auto& e) { return e->isLocal.load(); }); }));

    EXPECT_LE (server.maxConcurrentConnections(), 3);

    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (fileBytes (models.getChildFile ("Model" + std::to_string (i) + ".qvnd")), bodies[(size_t) i]);

    EXPECT_FALSE (list.startDownload (0)) << "an installed model is not downloaded again";
}

TEST_F (ModelDownloadTest, ClosingTheListStopsRunningDownloadsAndCleansUp)
{
    // 100 pieces with 200 ms between them take about 20 s, twice the 10000 ms allowed for closing
    // below. The timeout of 30000 ms is longer still, so it cannot be what ends the transfer.
    HttpReply trickle { 200, randomBytes (200000, 4), "application/octet-stream" };
    trickle.chunkSize = 2000;
    trickle.chunkPauseMs = 200;
    server.setReply ("/m/Slow", trickle);
    settings.downloadTimeoutMs = 30000;

    auto entries = std::make_unique<ModelEntryList>();
    entries->push_back (std::make_shared<ModelEntry> (server.url ("/m/Slow"), "Slow", 1, false));
    // This copy of the shared pointer keeps the entry alive after the list of entries is cleared,
    // so its final state can be read.
    const auto entry = (*entries)[0];

    auto list = std::make_unique<ModelListComponent> (entries.get(), settings);
    ASSERT_TRUE (list->startDownload (0));
    // Closing is only of interest once data flows; before the first byte there might be no temp
    // file to clean up.
    ASSERT_TRUE (quenvald::test::pumpUntil ([&] { return entry->bytesReceived > 0; }));

    // The entries are dropped first (as a refresh drops them), then the list with its pool goes.
    entries->clear();
    const auto start = juce::Time::getMillisecondCounter();
    list.reset();
    // The counter is unsigned, so the difference stays right even if it wraps around in between.
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 10000u) << "closing waited for the transfer";

    EXPECT_FALSE (entry->busy.load());
    EXPECT_FALSE (entry->isLocal.load());
    EXPECT_EQ (entry->progress.load(), -1);
    EXPECT_EQ (modelFolderContents(), "");
}
