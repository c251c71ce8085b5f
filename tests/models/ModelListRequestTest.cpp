// The model-list request against a real HTTP server on 127.0.0.1.

#include "ModelsTestSupport.h"

#include <ModelManagerSettings.h>
#include <ModelServerClient.h>

#include <thread>

using namespace quenvald::ui;
using quenvald::test::HttpReply;

namespace
{
const std::string listPath = "/algorithms/models";

// Joins the names in the order of the reply, so one comparison covers content, order and count. No
// models gives an empty string.
std::string names (const ModelListReply& r)
{
    std::string out;

    for (const auto& m : r.models)
        out += (out.empty() ? "" : ",") + m.name.toStdString();

    return out;
}
} // namespace

// The server and its record of requests are new for each test. Most tests set a reply and call
// fetch(); those that need another machine id, another address or a cancel build the request
// themselves.
class ModelListRequestTest : public quenvald::test::FreshHome
{
protected:
    // The last argument, 32768, lies between the short lists that are accepted below and the
    // replies of 40000 bytes that are refused.
    ModelListReply fetch (int timeoutMs = 10000)
    {
        ModelListRequest request (server.url (listPath), "Casmirel", machineId, timeoutMs, 32768);
        return request.perform();
    }

    quenvald::test::LocalHttpServer server;
    // 64 lower-case hex digits, the form that getMachineId returns.
    juce::String machineId { juce::String::repeatedString ("ab", 32) };
};

TEST_F (ModelListRequestTest, PostsProductAndHashedMachineIdAsAForm)
{
    // The id is computed here and again for each request, so the body check below also shows that
    // it stays the same between calls.
    const auto mach = getMachineId (quenvald::test::casmirelModels());
    server.setReply (listPath, { 200, "<Response/>" });

    for (int i = 0; i < 2; ++i)
    {
        ModelListRequest request (server.url (listPath), "Casmirel", getMachineId (quenvald::test::casmirelModels()), 10000, 32768);
        EXPECT_TRUE (request.perform().ok);
    }

    const auto seen = server.requestsFor (listPath);
    ASSERT_EQ (seen.size(), 2u);

    for (const auto& r : seen)
    {
        EXPECT_EQ (r.method, "POST");
        // The server stores header names in lower case. at() throws if the header is absent, which
        // fails the test.
        EXPECT_EQ (r.headers.at ("content-type"), "application/x-www-form-urlencoded");
        // Comparing the whole body fixes the order of the two fields and rules out any further
        // one.
        EXPECT_EQ (r.body, "product=Casmirel&mach=" + mach.toStdString());
    }
}

TEST_F (ModelListRequestTest, RepliesBecomeEntriesOnlyWhenSound)
{
    const std::string good = "<Response><url name=\"A\">http://127.0.0.1:1/a</url>"
                             "<url name=\"B\">https://models.example.com/b</url></Response>";
    // The list itself is well formed, and spaces after the root element are legal XML. Filling it
    // up to 40000 characters leaves the size as the only reason to refuse it.
    std::string padded = "<Response><url name=\"A\">https://x.example/a</url></Response>";
    padded.resize (40000, ' ');

    // Both this reply and the redirect's target carry a good list, so taking entries from either
    // would show up in the names.
    HttpReply redirect { 302, good };
    redirect.extraHeaders = "Location: " + server.url ("/elsewhere") + "\r\n";
    server.setReply ("/elsewhere", { 200, good });

    struct Case { const char* what; HttpReply reply; bool ok; std::string names; int status; };
    // A refused body still reports the HTTP status, hence the rows with false and 200. In the row
    // with capitals, item counts as the first child, URL has no attribute spelled name, other is
    // neither first nor a url, and Url matches, which leaves First and Last. The last row
    // announces the full length but sends 40 bytes.
    const Case cases[] = {
        { "good list", { 200, good }, true, "A,B", 200 },
        { "no announced length", { 200, good, "application/xml", -2 }, true, "A,B", 200 },
        { "tags in capitals, Name is not name, first child of any tag, later other siblings skipped",
          { 200, "<RESPONSE><item name=\"First\">https://x.example/1</item><URL Name=\"NoName\">https://x.example/2</URL>"
                 "<other name=\"Other\">https://x.example/3</other><Url name=\"Last\">https://x.example/4</Url></RESPONSE>" },
          true, "First,Last", 200 },
        { "duplicate names: the first wins",
          { 200, "<Response><url name=\"A\">https://x.example/1</url><url name=\"A\">https://x.example/2</url></Response>" },
          true, "A", 200 },
        { "malformed XML", { 200, "<Response><url name=\"A\">https://x.example/a</Response" }, false, "", 200 },
        { "not XML", { 200, "hello" }, false, "", 200 },
        { "mismatched closing tag", { 200, "<Response><url name=\"A\">https://x.example/a</uri></Response>" }, false, "", 200 },
        { "unquoted attribute", { 200, "<Response><url name=A>https://x.example/a</url></Response>" }, false, "", 200 },
        { "two roots", { 200, good + good }, false, "", 200 },
        { "document type with an entity",
          { 200, "<!DOCTYPE r [<!ENTITY e \"x\">]><Response><url name=\"A\">https://x.example/&e;</url></Response>" },
          false, "", 200 },
        { "declaration and comment are fine",
          { 200, "<?xml version=\"1.0\"?><!-- list --><Response><url name='A'>https://x.example/a</url></Response>" },
          true, "A", 200 },
        { "other root", { 200, "<Reply><url name=\"A\">https://x.example/a</url></Reply>" }, false, "", 200 },
        { "404 with an XML body", { 404, good }, false, "", 404 },
        { "500 with an XML body", { 500, good }, false, "", 500 },
        { "302 elsewhere", redirect, false, "", 302 },
        { "announced 0 bytes", { 200, "", "application/xml", 0 }, false, "", 200 },
        { "empty body without length", { 200, "", "application/xml", -2 }, false, "", 200 },
        { "announced 40000 bytes", { 200, padded }, false, "", 200 },
        { "40000 bytes without length", { 200, padded, "application/xml", -2 }, false, "", 200 },
        { "cut short", { 200, good, "application/xml", -1, 40 }, false, "", 200 },
    };

    for (const auto& c : cases)
    {
        server.setReply (listPath, c.reply);
        const auto reply = fetch();
        EXPECT_EQ (reply.ok, c.ok) << c.what << ": " << reply.error;
        // A failed reply must carry no models at all, not even those read before the error.
        EXPECT_EQ (names (reply), c.names) << c.what;
        EXPECT_EQ (reply.statusCode, c.status) << c.what;
    }

    EXPECT_TRUE (server.requestsFor ("/elsewhere").empty()) << "a redirect was followed";
}

// One bad entry must not spoil the reply: it is dropped and counted, and the rest stays usable.
TEST_F (ModelListRequestTest, HostileNamesAndAddressesAreDropped)
{
    const std::string longName (65, 'x');
    // The first six entries have a refused name with a good address, the next three a good name
    // with a refused address. That makes the nine dropped ones, and only Fine remains, with the
    // blanks around its address removed.
    server.setReply (listPath, { 200, "<Response>"
                                      "<url name=\"../x\">https://x.example/1</url>"
                                      "<url name=\"a/b\">https://x.example/2</url>"
                                      "<url name=\"..\">https://x.example/3</url>"
                                      "<url name=\"" + longName + "\">https://x.example/4</url>"
                                      "<url name=\"\">https://x.example/5</url>"
                                      "<url name=\"a\\b\">https://x.example/6</url>"
                                      "<url name=\"Cleartext\">http://models.example.com/7</url>"
                                      "<url name=\"LocalFile\">file:///etc/passwd</url>"
                                      "<url name=\"Bare\">/etc/passwd</url>"
                                      "<url name=\"Fine\">  https://x.example/fine  </url>"
                                      "</Response>" });
    const auto reply = fetch();
    ASSERT_TRUE (reply.ok);
    EXPECT_EQ (names (reply), "Fine");
    EXPECT_EQ (reply.models[0].url, "https://x.example/fine");
    EXPECT_EQ (reply.dropped, 9);
}

TEST_F (ModelListRequestTest, SlowServerTimesOutAndCancelEndsAWaitAtOnce)
{
    // The reply would be valid, so the failures below come from the waiting alone.
    HttpReply slow { 200, "<Response/>" };
    slow.delayMs = 60000;
    server.setReply (listPath, slow);

    const auto timedOut = fetch (1000);
    EXPECT_FALSE (timedOut.ok);

    // With its own timeout at 60000 ms, this request can only end within the 10 s of the loop
    // below through cancel().
    ModelListRequest request (server.url (listPath), "Casmirel", machineId, 60000, 32768);
    std::atomic<bool> done { false };
    ModelListReply result;
    // done is set after result is written, and the main thread reads result only after the join.
    std::thread worker ([&] { result = request.perform(); done = true; });

    // Gives the worker time to get into perform(), so that cancel() meets a waiting request.
    juce::Thread::sleep (300);
    request.cancel();

    for (int i = 0; i < 1000 && ! done; ++i)
        juce::Thread::sleep (10);

    // Not a fatal assertion: returning here would destroy a thread that is still joinable, and
    // that terminates the whole program.
    EXPECT_TRUE (done.load()) << "cancel did not end the request";
    worker.join();
    EXPECT_FALSE (result.ok);
}

TEST_F (ModelListRequestTest, ClosedPortAndRefusedEndpointsGiveNoEntries)
{
    // Starting a server and stopping it yields a port that was just in use and where nothing
    // listens any more. The address is taken while the server still exists.
    auto stopped = std::make_unique<quenvald::test::LocalHttpServer>();
    const auto deadUrl = stopped->url (listPath);
    stopped->stop();
    stopped.reset();

    ModelListRequest dead (deadUrl, "Casmirel", machineId, 5000, 32768);
    const auto r1 = dead.perform();
    EXPECT_FALSE (r1.ok);
    // 0 stands for no HTTP answer at all, unlike the refused replies above, which keep their
    // status.
    EXPECT_EQ (r1.statusCode, 0);

    // None of these is an endpoint the address rules accept, so perform() has to fail for each of
    // them.
    for (auto endpoint : { "http://models.example.com/algorithms/models", "file:///etc/passwd", "" })
    {
        ModelListRequest refused (endpoint, "Casmirel", machineId, 5000, 32768);
        EXPECT_FALSE (refused.perform().ok) << endpoint;
    }
}
