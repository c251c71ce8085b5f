#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

namespace quenvald
{
// Built networks shared by every instance of a product in one process.
//
// A network built from a model text is immutable: its graph and weights never change after the
// build, and each user evaluates it with a workspace and recurrent states of its own. So
// instances that load the same text (eight tracks with the same plug-in) share one built
// object instead of each building, holding and streaming its own copy of the weights.
//
// An object is found by its kind (which builder made it, what it wraps) and the SHA-256 of its
// text. It lives while any user holds it and is destroyed, and forgotten, when the last user
// lets it go; users release it off the audio thread (on the loader or message thread), so the
// destruction happens there too. Building runs outside the registry's lock: a failed build
// throws to the caller as before and leaves nothing behind; two first loads of one text racing
// each other may both build, and the second then takes the first one's object.
class SharedNetworks
{
public:
    // The live object of `kind` built from `text`, or the one `build` makes (then registered).
    // Never call on the audio thread. Throws whatever `build` throws.
    template <typename T, typename Build>
    static std::shared_ptr<T> get (const std::string& kind, const std::string& text, Build&& build)
    {
        return std::static_pointer_cast<T> (find (kind, text, [&build]() -> std::shared_ptr<void> {
            std::shared_ptr<T> built = build();
            return std::const_pointer_cast<std::remove_const_t<T>> (built);
        }));
    }

    // How many shared objects are alive (for tests).
    static std::size_t numLive();

private:
    static std::shared_ptr<void> find (const std::string& kind, const std::string& text,
                                       const std::function<std::shared_ptr<void>()>& build);
};
} // namespace quenvald
