/*
 * Sends a blocking request to the model server and turns its XML answer into a list of models,
 * with every failure reported as text in the reply. perform() checks the endpoint, opens the
 * stream, reads a bounded body and passes the text to parseModelListReply(), which lets only text
 * accepted by isWellFormedXml() reach the XML parser. cancel() shares the stream pointer and the
 * cancelled flag with perform(), and streamLock orders the two. The flag is not reset, so a
 * request object that was cancelled stays cancelled.
 */
#include "ModelServerClient.h"
#include "ModelManagerSettings.h"

namespace quenvald::ui
{

namespace
{
/** The framework's XML reader forgives a lot (unmatched or unterminated closing tags). The
    reply must be well-formed: one root element, every element closed by its own name,
    attributes quoted, comments, processing instructions and CDATA terminated, nothing but
    blanks outside the root, and no document type declaration. */
bool isWellFormedXml (const juce::String& text)
{
    auto p = text.getCharPointer();
    // Names of the elements still open, innermost last. A closing tag must match the back, so
    // <a><b></a> fails when "a" meets "b".
    std::vector<juce::String> open;
    int roots = 0;

    auto skipPast = [&p] (const char* terminator)
    {
        const auto end = p.indexOf (juce::CharPointer_ASCII (terminator));

        if (end < 0)
            return false;

        p += end + (int) strlen (terminator);
        return true;
    };

    auto isNameChar = [] (juce::juce_wchar c)
    {
        return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
    };

    auto readName = [&p, &isNameChar]
    {
        const auto start = p;

        while (! p.isEmpty() && isNameChar (*p))
            ++p;

        return juce::String (start, p);
    };

    while (! p.isEmpty())
    {
        const auto c = *p;

        // Text inside the root is passed over unread; its end shows only by the next '<'.
        if (c != '<')
        {
            if (open.empty() && ! juce::CharacterFunctions::isWhitespace (c))
                return false;  // text outside the root

            ++p;
            continue;
        }

        ++p;

        if (*p == '?')
        {
            if (! skipPast ("?>"))
                return false;
        }
        else if (*p == '!')
        {
            if (juce::CharacterFunctions::compareUpTo (p, juce::CharPointer_ASCII ("!--"), 3) == 0)
            {
                if (! skipPast ("-->"))
                    return false;
            }
            else if (juce::CharacterFunctions::compareUpTo (p, juce::CharPointer_ASCII ("![CDATA["), 8) == 0 && ! open.empty())
            {
                if (! skipPast ("]]>"))
                    return false;
            }
            else
            {
                return false;  // document type declarations and anything else
            }
        }
        else if (*p == '/')
        {
            ++p;
            const auto name = readName();

            while (juce::CharacterFunctions::isWhitespace (*p))
                ++p;

            if (*p != '>' || open.empty() || open.back() != name)
                return false;

            ++p;
            open.pop_back();
        }
        else
        {
            const auto name = readName();

            // The root count rises only when no element is open, so <a/><b/> fails at the second
            // tag, while nested elements do not count.
            if (name.isEmpty() || (open.empty() && ++roots > 1))
                return false;

            bool selfClosing = false;

            // Each round takes one attribute, or leaves at the tag's end. If the text stops early,
            // *p is the null terminator, which matches no expected character and ends in a
            // refusal.
            for (;;)
            {
                while (juce::CharacterFunctions::isWhitespace (*p))
                    ++p;

                if (*p == '>')
                {
                    ++p;
                    break;
                }

                if (*p == '/' && p[1] == '>')
                {
                    p += 2;
                    selfClosing = true;
                    break;
                }

                if (readName().isEmpty())
                    return false;

                while (juce::CharacterFunctions::isWhitespace (*p))
                    ++p;

                if (*p != '=')
                    return false;

                ++p;

                while (juce::CharacterFunctions::isWhitespace (*p))
                    ++p;

                const auto quote = *p;

                if (quote != '"' && quote != '\'')
                    return false;

                ++p;

                // A raw '<' also ends the scan, because it is not legal in an attribute value; the
                // quote test below then fails. A '>' is legal there and passes.
                while (! p.isEmpty() && *p != quote && *p != '<')
                    ++p;

                if (*p != quote)
                    return false;

                ++p;
            }

            if (! selfClosing)
                open.push_back (name);
        }
    }

    // An unclosed element leaves a name on the stack, and text with only comments leaves roots at
    // 0. Both are refused.
    return open.empty() && roots == 1;
}
} // namespace

// Checks run from coarse to fine, and ok turns true only at the very end. A good "Response"
// without a usable entry is still ok, with an empty list.
ModelListReply parseModelListReply (const juce::String& xmlText)
{
    ModelListReply reply;

    if (xmlText.trim().isEmpty())
    {
        reply.error = "empty reply";
        return reply;
    }

    const auto xml = isWellFormedXml (xmlText) ? juce::parseXML (xmlText) : nullptr;

    if (xml == nullptr)
    {
        reply.error = "malformed reply";
        return reply;
    }

    if (! xml->getTagName().equalsIgnoreCase ("Response"))
    {
        reply.error = "unexpected reply";
        return reply;
    }

    juce::StringArray seen;

    auto nextUrlSibling = [] (const juce::XmlElement* e)
    {
        for (auto* n = e->getNextElement(); n != nullptr; n = n->getNextElement())
            if (n->getTagName().equalsIgnoreCase ("url"))
                return n;

        return static_cast<juce::XmlElement*> (nullptr);
    };

    // The first child is read whatever its tag; after it only "url" siblings count.
    for (auto* e = xml->getFirstChildElement(); e != nullptr; e = nextUrlSibling (e))
    {
        // Entries without a name are passed over and do not count as dropped.
        if (! e->hasAttribute ("name"))
            continue;

        const auto name = e->getStringAttribute ("name");
        const auto url = e->getAllSubText().trim();

        // The name is tested exactly as sent, while the address has already lost its surrounding
        // blanks.
        if (! isValidModelName (name) || ! isAllowedDownloadUrl (url))
        {
            ++reply.dropped;
            continue;
        }

        // Runs after the validity test, so a refused entry does not reserve its name: if the first
        // "A" has a bad address and the second a good one, the second is kept. Later duplicates do
        // not count as dropped.
        if (seen.contains (name))
            continue;

        seen.add (name);
        reply.models.push_back ({ name, url });
    }

    reply.ok = true;
    return reply;
}

//==============================================================================
ModelListRequest::ModelListRequest (juce::String ep, juce::String product, juce::String mach,
                                    int timeout, int maxBytes)
    : endpoint (std::move (ep)), productCode (std::move (product)), machineId (std::move (mach)),
      timeoutMs (timeout), maxReplyBytes (juce::jmax (1, maxBytes))
{
}

// Does not wait for perform(), which uses the members until it returns. The owner must let the
// worker thread finish before destroying the request.
ModelListRequest::~ModelListRequest()
{
    cancel();
}

void ModelListRequest::cancel()
{
    // Set before taking the lock. Either perform() sees the flag before it creates the stream, or
    // the stream already exists and is cancelled below; no order lets a cancel go unnoticed.
    cancelled = true;
    const juce::ScopedLock sl (streamLock);

    if (stream != nullptr)
        stream->cancel();
}

ModelListReply ModelListRequest::perform()
{
    ModelListReply reply;

    // Clears the models but keeps statusCode, so a failure after the server answered still carries
    // its HTTP status.
    auto fail = [&reply] (const juce::String& why)
    {
        reply.ok = false;
        reply.models.clear();
        reply.error = why;
        return reply;
    };

    if (endpoint.isEmpty() || ! isAllowedDownloadUrl (endpoint))
        return fail ("no usable model server configured");

    const auto url = juce::URL (endpoint).withParameter ("product", productCode)
                                         .withParameter ("mach", machineId);

    {
        // Held only while the stream is created. Connecting and reading run without the lock,
        // otherwise cancel() would block until they ended.
        const juce::ScopedLock sl (streamLock);

        if (cancelled)
            return fail ("cancelled");

        // With true the parameters travel in the request body, which makes this a POST.
        stream = std::make_unique<juce::WebInputStream> (url, true);
        // A timeout of 0 or less would mean the system default or no limit, hence the minimum of 1
        // ms. Without redirects a 3xx answer fails the 200 test below, and the fields do not
        // travel on to an address that was not checked.
        stream->withConnectionTimeout (juce::jmax (1, timeoutMs))
               .withNumRedirectsToFollow (0);
    }

    // The stream is only replaced or destroyed on this thread; cancel() only cancels it.
    auto& s = *stream;
    s.connect (nullptr);

    // Tested before the error state, since a cancelled connection would otherwise be reported as
    // an unreachable server.
    if (cancelled)
        return fail ("cancelled");

    reply.statusCode = s.getStatusCode();

    if (s.isError() && reply.statusCode <= 0)
        return fail ("model server not reachable");

    if (reply.statusCode != 200)
        return fail ("model server answered HTTP " + juce::String (reply.statusCode));

    // The length is -1 when the server does not announce one; that passes both tests here, and the
    // read loop enforces the limit.
    const auto announced = s.getTotalLength();

    if (announced == 0)
        return fail ("empty reply");

    if (announced > maxReplyBytes)
        return fail ("reply too large");

    juce::MemoryBlock body;
    // One byte more than the limit tells "exactly full" from "too large": with a limit of 1000, a
    // body of 1000 bytes passes, while byte 1001 ends the loop and is refused.
    juce::HeapBlock<char> buffer ((size_t) maxReplyBytes + 1);
    int received = 0;

    while (! cancelled && received <= maxReplyBytes)
    {
        const int n = s.read (buffer + received, maxReplyBytes + 1 - received);

        if (n <= 0)
            break;

        received += n;

        if (s.isExhausted())
            break;
    }

    if (cancelled)
        return fail ("cancelled");

    if (received > maxReplyBytes)
        return fail ("reply too large");

    if (s.isError())
        return fail ("connection lost");

    // Without an announced length a cut-off body gets past this test, but its unclosed root then
    // fails the well-formedness check.
    if (announced > 0 && received != announced)
        return fail ("incomplete reply");

    {
        // The lock is needed because cancel() may be using the same stream from another thread.
        const juce::ScopedLock sl (streamLock);
        stream->cancel();
    }

    // The buffer has no terminating null, so the byte count must be passed.
    const auto text = juce::String::fromUTF8 (buffer, received);
    auto parsed = parseModelListReply (text);
    // The parser starts a fresh reply that knows nothing of HTTP, so the status is carried over.
    parsed.statusCode = reply.statusCode;
    return parsed;
}

} // namespace quenvald::ui
