#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests: scripted replies per path, every request
// recorded, one thread per connection. Replies can be slowed down, cut short, held until a
// gate opens, or announce a length other than the body they send.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quenvald::test
{

struct HttpRequest
{
    std::string method, path, body;
    std::map<std::string, std::string> headers;  // names in lower case
};

/** A gate that replies wait at until the test opens it. */
class Gate
{
public:
    void open();
    /** Waits until the gate opens or the server stops; true when it opened. */
    bool wait (const std::atomic<bool>& stopping);

private:
    std::mutex m;
    std::condition_variable cv;
    bool isOpen = false;
};

struct HttpReply
{
    HttpReply (int statusCode = 200, std::string replyBody = {}, std::string type = "application/xml",
               long long announced = -1, long long bytesToSend = -1)
        : status (statusCode), body (std::move (replyBody)), contentType (std::move (type)),
          announcedLength (announced), sendBytes (bytesToSend) {}

    int status = 200;
    std::string body;
    std::string contentType = "application/xml";
    long long announcedLength = -1;   // -1: the body's size; -2: no Content-Length (ends at close)
    long long sendBytes = -1;         // send only this many body bytes, then close (-1: all)
    int delayMs = 0;                  // before the status line
    size_t chunkSize = 0;             // send the body in pieces of this size ...
    int chunkPauseMs = 0;             // ... with this pause between them
    std::shared_ptr<Gate> gate;       // wait for this gate before the status line
    std::string extraHeaders;         // further header lines, each ending in "\r\n"
};

class LocalHttpServer
{
public:
    LocalHttpServer();   // binds 127.0.0.1 on an ephemeral port and starts listening
    ~LocalHttpServer();  // stops, closes every connection and joins all threads

    int port() const { return boundPort; }
    std::string baseUrl() const;                 // "http://127.0.0.1:<port>"
    std::string url (const std::string& path) const;

    void setReply (const std::string& path, HttpReply reply);
    std::vector<HttpRequest> requests() const;
    std::vector<HttpRequest> requestsFor (const std::string& path) const;
    int maxConcurrentConnections() const { return maxActive.load(); }
    void stop();

private:
    void acceptLoop();
    void serve (int fd);

    int listenFd = -1;
    int boundPort = 0;
    std::atomic<bool> stopping { false };
    std::thread acceptThread;

    mutable std::mutex mutex;
    std::map<std::string, HttpReply> replies;
    std::vector<HttpRequest> recorded;
    std::vector<std::thread> workers;
    std::vector<int> openFds;
    std::atomic<int> active { 0 }, maxActive { 0 };
};

} // namespace quenvald::test
