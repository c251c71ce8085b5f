// The display feeds between an audio-thread writer and a display reader: the lock-free
// waveform history and the frame ring whose writer never waits.
// Meant to run in a thread-sanitizer build as well.
#include <gtest/gtest.h>

#include <qv_ui/LevelHistory.h>

#include <atomic>
#include <cmath>
#include <thread>

using quenvald::ui::LevelHistory;

TEST (LevelHistoryThreads, ReaderNeverSeesTornOrForeignPoints)
{
    // Every interval of 64 samples carries one constant level taken from a small set, so a
    // stored point always has min == max == 1.2 * level. A torn point (halves of two
    // different stores) or a half-written one would break that.
    constexpr int samplesPerPoint = 64;
    constexpr int intervals = 40000;
    const float levels[] = { 0.0f, 0.125f, 0.25f, 0.5f, 0.75f, 1.0f, -0.5f };
    LevelHistory history (samplesPerPoint);
    std::atomic<bool> done { false };

    std::thread writer ([&]
    {
        // The first sample opens the first interval, so levels change on interval starts.
        for (int i = 0; i < intervals; ++i)
            for (int s = 0; s < samplesPerPoint; ++s)
                history.pushSample (levels[(size_t) i % 7]);
        done = true;
    });

    long reads = 0, bad = 0;
    int lastPosition = history.getWritePosition();
    long positionChanges = 0;
    while (! done.load())
    {
        const auto position = history.getWritePosition();
        positionChanges += position != lastPosition ? 1 : 0;
        lastPosition = position;
        EXPECT_GE (position, 0);
        EXPECT_LT (position, LevelHistory::ringSize);

        for (int i = 0; i < LevelHistory::ringSize; ++i)
        {
            const auto p = history.getPoint (position + i);
            ++reads;
            bool known = false;
            for (auto l : levels)
                known = known || p.max == (float) std::abs (1.2 * (double) l);
            if (p.min != p.max || ! known)
                ++bad;
        }
    }
    writer.join();

    EXPECT_EQ (bad, 0) << "of " << reads << " reads";
    EXPECT_GT (positionChanges, 0);
    // After the writer: every stored point is one of the levels, and the newest is the
    // level of the last completed interval.
    const auto newest = history.getPoint (history.getWritePosition());
    EXPECT_FLOAT_EQ (newest.max, (float) std::abs (1.2 * (double) levels[(intervals - 2) % 7]));
}

#include <qv_ui/SpectralFrameSource.h>

#include <vector>

TEST (SpectralFrameRingThreads, ReaderCopiesWholeFramesOnly)
{
    // The writer fills every bin of frame n with n; a copied frame must be uniform.
    quenvald::ui::SpectralFrameRing ring (8, 1025);
    std::atomic<bool> done { false };
    std::atomic<int> skipped { 0 };
    float lastWritten = 0.0f; // written by the writer, read after join

    std::thread writer ([&]
    {
        std::vector<float> frame (1025);
        for (int n = 1; n <= 20000; ++n)
        {
            std::fill (frame.begin(), frame.end(), (float) n);
            if (ring.tryPushFrame (frame.data()))
                lastWritten = (float) n;
            else
                ++skipped;
        }
        done = true;
    });

    std::vector<float> copy (1025);
    long torn = 0, copies = 0;
    float last = 0.0f;
    while (! done.load())
    {
        for (int age : { 0, 1 })
        {
            ring.copyMagnitudes (age, copy.data(), 1025);
            ++copies;
            for (auto v : copy)
                torn += v != copy[0] ? 1 : 0;
        }
        last = copy[0];
    }
    writer.join();

    EXPECT_EQ (torn, 0) << "of " << copies << " copies";
    EXPECT_GE (last, 0.0f);
    ring.copyMagnitudes (0, copy.data(), 1025);
    EXPECT_EQ (copy[0], lastWritten); // the newest frame is the last one the writer completed
}
