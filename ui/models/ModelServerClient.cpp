#include "ModelServerClient.h"
#include "ModelManagerSettings.h"

namespace quenvald::ui
{

ModelListReply parseModelListReply (const juce::String& xmlText)
{
    ModelListReply reply;

    if (xmlText.trim().isEmpty())
    {
        reply.error = "empty reply";
        return reply;
    }

    const auto xml = juce::parseXML (xmlText);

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
        if (! e->hasAttribute ("name"))
            continue;

        const auto name = e->getStringAttribute ("name");
        const auto url = e->getAllSubText().trim();

        if (! isValidModelName (name) || ! isAllowedDownloadUrl (url))
        {
            ++reply.dropped;
            continue;
        }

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

ModelListRequest::~ModelListRequest()
{
    cancel();
}

void ModelListRequest::cancel()
{
    cancelled = true;
    const juce::ScopedLock sl (streamLock);

    if (stream != nullptr)
        stream->cancel();
}

ModelListReply ModelListRequest::perform()
{
    ModelListReply reply;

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
        const juce::ScopedLock sl (streamLock);

        if (cancelled)
            return fail ("cancelled");

        stream = std::make_unique<juce::WebInputStream> (url, true);
        stream->withConnectionTimeout (juce::jmax (1, timeoutMs))
               .withNumRedirectsToFollow (0);
    }

    // The stream is only replaced or destroyed on this thread; cancel() only cancels it.
    auto& s = *stream;
    s.connect (nullptr);

    if (cancelled)
        return fail ("cancelled");

    reply.statusCode = s.getStatusCode();

    if (s.isError() && reply.statusCode <= 0)
        return fail ("model server not reachable");

    if (reply.statusCode != 200)
        return fail ("model server answered HTTP " + juce::String (reply.statusCode));

    const auto announced = s.getTotalLength();

    if (announced == 0)
        return fail ("empty reply");

    if (announced > maxReplyBytes)
        return fail ("reply too large");

    juce::MemoryBlock body;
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

    if (announced > 0 && received != announced)
        return fail ("incomplete reply");

    {
        const juce::ScopedLock sl (streamLock);
        stream->cancel();
    }

    const auto text = juce::String::fromUTF8 (buffer, received);
    auto parsed = parseModelListReply (text);
    parsed.statusCode = reply.statusCode;
    return parsed;
}

} // namespace quenvald::ui
