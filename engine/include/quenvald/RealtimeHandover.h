#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quenvald
{
// A std::function that the message thread replaces while the audio thread may be calling it.
// The audio thread brackets its use with enter()/exit() (no lock, no allocation); set()
// publishes the new function atomically and returns only when no call of the old one can still
// be running, so an editor can hand in a function that refers to itself and clear it in its
// destructor.
template <typename Signature>
class CallbackSlot
{
public:
    using Function = std::function<Signature>;

    CallbackSlot() = default;
    CallbackSlot (const CallbackSlot&) = delete;
    CallbackSlot& operator= (const CallbackSlot&) = delete;
    ~CallbackSlot() { delete current.load(); }

    void set (Function f)
    {
        std::lock_guard<std::mutex> lock (setMutex);
        Function* fresh = f ? new Function (std::move (f)) : nullptr;
        Function* old = current.exchange (fresh);
        waitUntilIdle();
        delete old;
    }

    bool isSet() const noexcept { return current.load() != nullptr; }

    // Audio thread: the function to call until exit(), or null.
    Function* enter() noexcept
    {
        epoch.fetch_add (1);
        return current.load();
    }

    void exit() noexcept { epoch.fetch_add (1); }

private:
    void waitUntilIdle() const noexcept
    {
        const uint32_t e = epoch.load();

        if ((e & 1u) != 0)
            while (epoch.load() == e)
                std::this_thread::yield();
    }

    std::mutex setMutex;
    std::atomic<Function*> current { nullptr };
    std::atomic<uint32_t> epoch { 0 };
};

// Single-producer single-consumer float queue of fixed capacity (a power of two). The
// producer drops samples when the queue is full; neither side allocates or locks.
class SampleFifo
{
public:
    explicit SampleFifo (int capacityPowerOfTwo = 32768)
        : buffer ((size_t) capacityPowerOfTwo, 0.0f), mask ((uint32_t) capacityPowerOfTwo - 1u) {}

    void push (float x) noexcept
    {
        const uint32_t w = writePos.load (std::memory_order_relaxed);

        if (w - readPos.load (std::memory_order_acquire) > mask)
            return;

        buffer[w & mask] = x;
        writePos.store (w + 1u, std::memory_order_release);
    }

    int pop (float* dest, int maxSamples) noexcept
    {
        const uint32_t r = readPos.load (std::memory_order_relaxed);
        const uint32_t available = writePos.load (std::memory_order_acquire) - r;
        const int n = (int) std::min<uint32_t> (available, (uint32_t) std::max (0, maxSamples));

        for (int i = 0; i < n; ++i)
            dest[i] = buffer[(r + (uint32_t) i) & mask];

        readPos.store (r + (uint32_t) n, std::memory_order_release);
        return n;
    }

    int getNumReady() const noexcept { return (int) (writePos.load() - readPos.load()); }

private:
    std::vector<float> buffer;
    const uint32_t mask;
    std::atomic<uint32_t> writePos { 0 }, readPos { 0 };
};

// The engine-rate taps of the displays for one process call of an engine on a
// SpectralFramePath (its `taps` argument): the two sample callbacks, entered for the call
// (CallbackSlot::enter), and the two display queues. A null member is skipped.
struct DisplayTaps
{
    using Function = std::function<void (float)>;

    void input (const float* x, int n) noexcept { feed (in, inQueue, x, n); }
    void output (const float* y, int n) noexcept { feed (out, outQueue, y, n); }

    Function* in = nullptr;
    Function* out = nullptr;
    SampleFifo* inQueue = nullptr;
    SampleFifo* outQueue = nullptr;

private:
    static void feed (Function* f, SampleFifo* queue, const float* x, int n) noexcept
    {
        if (f != nullptr)
            for (int i = 0; i < n; ++i)
                (*f) (x[i]);

        if (queue != nullptr)
            for (int i = 0; i < n; ++i)
                queue->push (x[i]);
    }
};

// What an engine offers the editor's displays: sample callbacks (installed from the message
// thread while the audio thread may call them) and lock-free queues of its input and output
// samples, filled while publishing is switched on. The audio thread brackets each block with
// openTaps() and closeTaps(); an offline render feeds nothing.
struct DisplayFeed
{
    DisplayTaps openTaps (bool offline) noexcept
    {
        DisplayTaps taps;

        if (offline)
            return taps;

        taps.in = inputSampleCallback.enter();
        taps.out = outputSampleCallback.enter();

        if (publishSamples.load (std::memory_order_relaxed))
        {
            taps.inQueue = &inputSamples;
            taps.outQueue = &outputSamples;
        }

        return taps;
    }

    void closeTaps (bool offline) noexcept
    {
        if (! offline)
        {
            inputSampleCallback.exit();
            outputSampleCallback.exit();
        }
    }

    CallbackSlot<void (float)> inputSampleCallback, outputSampleCallback;
    SampleFifo inputSamples, outputSamples; // engine-rate samples for displays
    std::atomic<bool> publishSamples { false };
};
} // namespace quenvald
