#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <vector>

namespace quenvald::ui
{

/** One model that the server offers and that passed the checks on names and addresses. */
struct RemoteModel
{
    juce::String name;
    juce::String url;
};

/** The outcome of one model-list request. */
struct ModelListReply
{
    bool ok = false;                  // a well-formed reply was received and read
    int statusCode = 0;               // HTTP status, 0 when no reply arrived
    juce::String error;               // why the reply was not used (empty when ok)
    std::vector<RemoteModel> models;  // in reply order, first of each name only
    int dropped = 0;                  // entries refused for their name or address
};

/** Reads the model-list XML: root "Response" (any letter case); the first child element and
    then every following sibling "url" (any letter case); each with the attribute "name"
    (exactly so) and the download address as its text. Entries whose name breaks the
    model-name rule, whose address is not an allowed download address, or whose name came
    earlier in the reply are dropped. */
ModelListReply parseModelListReply (const juce::String& xmlText);

/** The model-list request: an HTTP POST of the form fields "product" and "mach" to the
    endpoint. Blocking; run it on a background thread. cancel() may be called from any thread
    and makes perform() return promptly with a failure. */
class ModelListRequest
{
public:
    ModelListRequest (juce::String endpoint, juce::String productCode, juce::String machineId,
                      int timeoutMs, int maxReplyBytes);
    ~ModelListRequest();

    ModelListReply perform();
    void cancel();

private:
    const juce::String endpoint, productCode, machineId;
    const int timeoutMs, maxReplyBytes;

    juce::CriticalSection streamLock;
    std::unique_ptr<juce::WebInputStream> stream;
    std::atomic<bool> cancelled { false };

    JUCE_DECLARE_NON_COPYABLE (ModelListRequest)
};

} // namespace quenvald::ui
