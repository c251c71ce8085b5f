#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace quenvald
{
// The safe hand-over of a network (or any object the audio thread evaluates) between a loading
// thread and the audio thread, as the reverb holders do it:
//
// - a loader builds the new object off the audio thread and calls install(), which publishes
//   it atomically and returns only after any evaluation that may still use the previous object
//   has finished; the previous object is then destroyed on the loader's thread;
// - the audio thread brackets each use with a Use (no lock, no allocation).
//
//     quenvald::NetworkSlot<Installed> slot;
//     slot.install (std::make_unique<Installed> (...));   // message or loader thread
//
//     quenvald::NetworkSlot<Installed>::Use use (slot);   // audio thread
//     if (auto* item = use.get()) ...
template <typename Item>
class NetworkSlot
{
public:
    NetworkSlot() = default;
    NetworkSlot (const NetworkSlot&) = delete;
    NetworkSlot& operator= (const NetworkSlot&) = delete;

    // The owner guarantees that the audio thread no longer uses the slot.
    ~NetworkSlot() { active.store (nullptr); }

    // Publishes `item` (null removes the object). Never call on the audio thread.
    void install (std::unique_ptr<Item> item)
    {
        std::unique_ptr<Item> previous;

        {
            std::lock_guard<std::mutex> lock (installMutex);
            previous = std::move (owned);
            owned = std::move (item);
            active.store (owned.get());

            // Wait until an evaluation that may have picked up the previous object has ended.
            const uint32_t epoch = useEpoch.load();

            if ((epoch & 1u) != 0)
                while (useEpoch.load() == epoch)
                    std::this_thread::yield();
        }

        previous.reset(); // destroyed here, never on the audio thread
    }

    bool isEmpty() const noexcept { return active.load() == nullptr; }
    // For a look from another thread (tests, status); not for an evaluation.
    const Item* peek() const noexcept { return active.load(); }

    // One use on the audio thread: the object stays alive until the Use ends.
    class Use
    {
    public:
        explicit Use (NetworkSlot& s) noexcept : slot (s)
        {
            slot.useEpoch.fetch_add (1);
            item = slot.active.load();
        }

        ~Use() { slot.useEpoch.fetch_add (1); }

        Use (const Use&) = delete;
        Use& operator= (const Use&) = delete;

        Item* get() const noexcept { return item; }

    private:
        NetworkSlot& slot;
        Item* item = nullptr;
    };

private:
    std::mutex installMutex;           // serialises loaders; never taken by the audio thread
    std::unique_ptr<Item> owned;       // loader-side ownership
    std::atomic<Item*> active { nullptr };
    std::atomic<uint32_t> useEpoch { 0 }; // odd while the audio thread is inside a Use
};
} // namespace quenvald
