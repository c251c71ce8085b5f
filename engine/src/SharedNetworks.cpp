#include "quenvald/SharedNetworks.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace quenvald
{
namespace
{
    struct Entry
    {
        std::weak_ptr<void> object;
        std::uint64_t id = 0;
    };

    struct Registry
    {
        std::mutex mutex;
        std::unordered_map<std::string, Entry> entries;
        std::uint64_t nextId = 1;
    };

    // Never destroyed: a plug-in module may release its last network while static objects are
    // being torn down.
    Registry& registry()
    {
        static auto* r = new Registry();
        return *r;
    }

    std::string keyOf (const std::string& kind, const std::string& text)
    {
        const juce::SHA256 digest (text.data(), text.size());
        return kind + '\n' + std::to_string (text.size()) + '\n' + digest.toHexString().toStdString();
    }
} // namespace

std::shared_ptr<void> SharedNetworks::find (const std::string& kind, const std::string& text,
                                            const std::function<std::shared_ptr<void>()>& build)
{
    const std::string key = keyOf (kind, text);
    auto& r = registry();

    {
        std::lock_guard<std::mutex> lock (r.mutex);
        const auto it = r.entries.find (key);

        if (it != r.entries.end())
            if (auto live = it->second.object.lock())
                return live;
    }

    std::shared_ptr<void> built = build();

    if (built == nullptr)
        return nullptr;

    std::lock_guard<std::mutex> lock (r.mutex);
    auto& entry = r.entries[key];

    if (auto live = entry.object.lock())
        return live; // another loader registered the same text meanwhile; ours goes

    const std::uint64_t id = r.nextId++;

    // The handle users share: when the last one goes, the entry is forgotten (unless a newer
    // object took its place) and the built object is released with it.
    std::shared_ptr<void> handle (built.get(), [built, key, id] (void*) mutable {
        {
            auto& reg = registry();
            std::lock_guard<std::mutex> l (reg.mutex);
            const auto it = reg.entries.find (key);

            if (it != reg.entries.end() && it->second.id == id)
                reg.entries.erase (it);
        }

        built.reset();
    });

    entry.object = handle;
    entry.id = id;
    return handle;
}

std::size_t SharedNetworks::numLive()
{
    auto& r = registry();
    std::lock_guard<std::mutex> lock (r.mutex);
    std::size_t n = 0;

    for (const auto& [key, entry] : r.entries)
        n += entry.object.expired() ? 0 : 1;

    return n;
}
} // namespace quenvald
