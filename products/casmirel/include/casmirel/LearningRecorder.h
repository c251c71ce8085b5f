#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <vector>

namespace casmirel
{
// The frames a learning run learns from: the master engine records the magnitudes (bins
// 0..308) of each non-silent analysed frame until `capacity` are in, then stops until a new run
// restarts it. Lock-free hand-over: the audio thread writes a frame, then publishes the count;
// the learning thread reads frames only once the count says they are complete, and the audio
// thread never writes a frame again until the next restart, which the learning thread
// requests (and which the audio thread carries out at its next recorded frame).
class LearningRecorder
{
public:
    static constexpr int capacity = 149;
    static constexpr int numPoints = 309;

    LearningRecorder() : frames ((size_t) capacity * numPoints, 0.0f) {}

    // Any thread but the audio thread: forget the recorded frames and record afresh.
    void requestRestart() noexcept { restart.store (true, std::memory_order_release); }

    // Audio thread, for a non-silent frame (bins 0..308).
    void record (const float* magnitudes) noexcept
    {
        if (restart.load (std::memory_order_acquire))
        {
            count.store (0, std::memory_order_relaxed);
            restart.store (false, std::memory_order_release);
        }

        const int c = count.load (std::memory_order_relaxed);

        if (c >= capacity)
            return;

        std::copy_n (magnitudes, numPoints, frames.begin() + (size_t) c * numPoints);
        count.store (c + 1, std::memory_order_release);
    }

    // Frames recorded since the last restart (0 while a restart is pending).
    int getNumRecorded() const noexcept
    {
        if (restart.load (std::memory_order_acquire))
            return 0;

        return count.load (std::memory_order_acquire);
    }

    bool isFull() const noexcept { return getNumRecorded() == capacity; }

    // Frame i (0 = first recorded). Only for frames below getNumRecorded().
    const float* frame (int i) const noexcept { return frames.data() + (size_t) i * numPoints; }

private:
    std::vector<float> frames;
    std::atomic<int> count { 0 };
    std::atomic<bool> restart { false };
};
} // namespace casmirel
