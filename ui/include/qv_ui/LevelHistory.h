#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace quenvald::ui
{
/** Ring of 512 (min, max) magnitude points fed one sample at a time from the audio
    thread and read by the editor without a lock. One writer per history. Each point is
    published as one 64-bit atomic word, so a reader sees either the old or the new pair. */
class LevelHistory
{
public:
    static constexpr int ringSize = 512;

    struct Point
    {
        float min = 0.0f, max = 0.0f;
    };

    /** keepSign false: each point holds the extremes of |1.2 x|; true: of the signed 1.2 x. */
    explicit LevelHistory (int samplesPerPoint, bool keepSign = false);

    /** Audio thread: no allocation, no lock, no system call. */
    void pushSample (float x) noexcept;

    /** Reader side: index of the newest stored point (0..511). */
    int getWritePosition() const noexcept { return writePosition.load (std::memory_order_acquire) % ringSize; }
    Point getPoint (int index) const noexcept;
    int getSamplesPerPoint() const noexcept { return samplesPerPoint; }

private:
    static std::uint64_t pack (Point p) noexcept;
    static Point unpack (std::uint64_t v) noexcept;

    std::array<std::atomic<std::uint64_t>, ringSize> points;
    Point current;
    std::atomic<int> writePosition { 0 };
    std::atomic<int> samplesUntilNextPoint { 0 };
    const int samplesPerPoint;
    const bool keepSign;
};

} // namespace quenvald::ui
