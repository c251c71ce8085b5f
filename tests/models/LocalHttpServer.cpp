/*
 * Serves canned HTTP replies on a loopback port, so that tests can shape slow, cut-short or
 * wrongly announced downloads. One thread accepts connections and gives each its own worker, which
 * reads a single request, records it, looks up the reply for its path and sends it before closing.
 * The mutex guards the replies, the recorded requests, the open descriptors and the worker list.
 * Every wait is short and rechecks the stopping flag, which is how stop() gets all threads to end,
 * even those held at a closed gate.
 */
#include "LocalHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace quenvald::test
{

void Gate::open()
{
    {
        std::lock_guard<std::mutex> l (m);
        isOpen = true;
    }
    cv.notify_all();
}

bool Gate::wait (const std::atomic<bool>& stopping)
{
    // Stopping does not notify this condition variable, so the wait wakes every 20 ms to look at
    // the flag. The result is false when the server stops before the gate opens.
    std::unique_lock<std::mutex> l (m);

    while (! isOpen && ! stopping)
        cv.wait_for (l, std::chrono::milliseconds (20));

    return isOpen;
}

namespace
{
bool sendAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that
        // hung up into an error return instead of a SIGPIPE that would end the test process.
        const auto n = ::send (fd, data, size, MSG_NOSIGNAL);

        if (n <= 0)
            return false;

        data += n;
        size -= (size_t) n;
    }

    return true;
}

void sleepUnlessStopping (int ms, const std::atomic<bool>& stopping)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);

    while (! stopping && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
}

std::string lower (std::string s)
{
    // tolower is undefined for negative values, so each character goes through unsigned char.
    std::transform (s.begin(), s.end(), s.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return s;
}

const char* reasonPhrase (int status)
{
    switch (status)
    {
        case 200: return "OK";
        case 302: return "Found";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default:  return "Status";
    }
}
} // namespace

LocalHttpServer::LocalHttpServer()
{
    listenFd = ::socket (AF_INET, SOCK_STREAM, 0);

    if (listenFd < 0)
        throw std::runtime_error ("socket failed");

    int one = 1;
    ::setsockopt (listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof (one));

    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    // Port 0 lets the system pick a free port, which getsockname reads back below.
    addr.sin_port = 0;
    addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    if (::bind (listenFd, (sockaddr*) &addr, sizeof (addr)) != 0 || ::listen (listenFd, 64) != 0)
        throw std::runtime_error ("bind/listen failed");

    socklen_t len = sizeof (addr);
    ::getsockname (listenFd, (sockaddr*) &addr, &len);
    boundPort = ntohs (addr.sin_port);

    acceptThread = std::thread ([this] { acceptLoop(); });
}

LocalHttpServer::~LocalHttpServer()
{
    stop();
}

void LocalHttpServer::stop()
{
    // Only the first call does the work; the destructor's call after an explicit stop() returns
    // here.
    if (stopping.exchange (true))
        return;

    // The accept thread ends first, so no worker or descriptor can be added after the lists are
    // handled below.
    if (acceptThread.joinable())
        acceptThread.join();

    ::close (listenFd);

    std::vector<std::thread> toJoin;
    {
        std::lock_guard<std::mutex> l (mutex);

        for (int fd : openFds)
            ::shutdown (fd, SHUT_RDWR);

        // The workers are joined outside the lock, because each takes the mutex to remove its
        // descriptor before it ends.
        toJoin.swap (workers);
    }

    for (auto& t : toJoin)
        t.join();
}

std::string LocalHttpServer::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string (boundPort);
}

std::string LocalHttpServer::url (const std::string& path) const
{
    return baseUrl() + path;
}

void LocalHttpServer::setReply (const std::string& path, HttpReply reply)
{
    std::lock_guard<std::mutex> l (mutex);
    replies[path] = std::move (reply);
}

std::vector<HttpRequest> LocalHttpServer::requests() const
{
    std::lock_guard<std::mutex> l (mutex);
    return recorded;
}

std::vector<HttpRequest> LocalHttpServer::requestsFor (const std::string& path) const
{
    std::vector<HttpRequest> out;

    for (auto& r : requests())
        if (r.path == path)
            out.push_back (r);

    return out;
}

void LocalHttpServer::acceptLoop()
{
    while (! stopping)
    {
        pollfd p { listenFd, POLLIN, 0 };

        if (::poll (&p, 1, 50) <= 0)
            continue;

        const int fd = ::accept (listenFd, nullptr, nullptr);

        if (fd < 0)
            continue;

        std::lock_guard<std::mutex> l (mutex);
        // Listed before its worker starts, so the worker finds the entry when it removes it.
        openFds.push_back (fd);
        workers.emplace_back ([this, fd] { serve (fd); });
    }
}

void LocalHttpServer::serve (int fd)
{
    const int now = ++active;

    // Raises the maximum to now unless it is already as high. A failed exchange reloads seen, so
    // with now = 3 the loop ends once 3 is stored or another worker has stored 3 or more.
    for (int seen = maxActive.load(); now > seen && ! maxActive.compare_exchange_weak (seen, now);)
    {
    }

    std::string data;
    char buf[4096];
    HttpRequest req;
    bool complete = false;

    // Read the head and a body of the announced length.
    while (! stopping)
    {
        pollfd p { fd, POLLIN, 0 };

        if (::poll (&p, 1, 50) <= 0)
            continue;

        const auto n = ::recv (fd, buf, sizeof (buf), 0);

        if (n <= 0)
            break;

        data.append (buf, (size_t) n);
        const auto headEnd = data.find ("\r\n\r\n");

        if (headEnd == std::string::npos)
            continue;

        // The head is parsed once, though later passes may still be collecting the body.
        if (req.method.empty())
        {
            const auto head = data.substr (0, headEnd);
            size_t pos = head.find ("\r\n");
            const auto requestLine = head.substr (0, pos);
            const auto sp1 = requestLine.find (' ');
            const auto sp2 = requestLine.find (' ', sp1 + 1);
            req.method = requestLine.substr (0, sp1);
            req.path = requestLine.substr (sp1 + 1, sp2 - sp1 - 1);

            while (pos != std::string::npos && pos < head.size())
            {
                // pos stands on the line break before a header, so its text starts at pos + 2. The
                // last header has no break after it, which gives npos and ends the loop.
                const auto next = head.find ("\r\n", pos + 2);
                const auto line = head.substr (pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
                const auto colon = line.find (':');

                if (colon != std::string::npos)
                {
                    auto value = line.substr (colon + 1);
                    value.erase (0, value.find_first_not_of (' '));
                    req.headers[lower (line.substr (0, colon))] = value;
                }

                pos = next;
            }
        }

        const size_t wanted = req.headers.count ("content-length") ? (size_t) std::stoul (req.headers["content-length"]) : 0;

        // With the blank line found at 40 and a length of 10, the request is complete at 54 bytes.
        if (data.size() - (headEnd + 4) >= wanted)
        {
            req.body = data.substr (headEnd + 4, wanted);
            complete = true;
            break;
        }
    }

    HttpReply reply;
    bool found = false;

    if (complete)
    {
        std::lock_guard<std::mutex> l (mutex);
        // Recorded before any gate or delay, so a test can see the request while its reply is
        // still held back.
        recorded.push_back (req);
        const auto it = replies.find (req.path);

        if (it != replies.end())
        {
            // Copied so that the waits and the sending below run without the lock.
            reply = it->second;
            found = true;
        }
    }

    if (complete)
    {
        if (! found)
        {
            reply.status = 404;
            reply.body = "<Error>not found</Error>";
        }

        if (reply.gate != nullptr)
            reply.gate->wait (stopping);

        if (reply.delayMs > 0)
            sleepUnlessStopping (reply.delayMs, stopping);

        if (! stopping)
        {
            std::string head = "HTTP/1.1 " + std::to_string (reply.status) + " " + reasonPhrase (reply.status) + "\r\n";
            head += "Content-Type: " + reply.contentType + "\r\n";

            // -2 leaves the header out, other negative values announce the body's real size, and
            // zero or more is announced as given, even if it differs from what is sent.
            if (reply.announcedLength != -2)
                head += "Content-Length: "
                        + std::to_string (reply.announcedLength >= 0 ? reply.announcedLength : (long long) reply.body.size())
                        + "\r\n";

            head += reply.extraHeaders;
            head += "Connection: close\r\n\r\n";

            if (sendAll (fd, head.data(), head.size()))
            {
                const size_t total = reply.sendBytes >= 0 ? std::min ((size_t) reply.sendBytes, reply.body.size())
                                                          : reply.body.size();
                // A total of 10 with chunks of 4 goes out as 4, 4 and 2, with a pause after the
                // first two only.
                const size_t piece = reply.chunkSize > 0 ? reply.chunkSize : std::max<size_t> (total, 1);

                for (size_t sent = 0; sent < total && ! stopping;)
                {
                    const size_t n = std::min (piece, total - sent);

                    if (! sendAll (fd, reply.body.data() + sent, n))
                        break;

                    sent += n;

                    if (sent < total && reply.chunkPauseMs > 0)
                        sleepUnlessStopping (reply.chunkPauseMs, stopping);
                }
            }
        }
    }

    ::shutdown (fd, SHUT_WR);

    {
        // Removed from the list before it is closed, so stop() cannot shut down a descriptor
        // number the system has reused.
        std::lock_guard<std::mutex> l (mutex);
        openFds.erase (std::remove (openFds.begin(), openFds.end(), fd), openFds.end());
    }

    ::close (fd);
    --active;
}

} // namespace quenvald::test
