// The display feed and the dry-path delay.

#include "ulvento/VisualizerFifo.h"

#include <quenvald/DryDelayLine.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using ulvento::VisualizerFifo;

namespace
{
// Each value encodes its place: start + i, plus 100000 per channel. The streams here stay below
// 54000, so the two channels never share a value and floats hold each one exactly.
juce::AudioBuffer<float> ramp (int channels, int n, float start)
{
    juce::AudioBuffer<float> b (channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, start + (float) i + 100000.0f * (float) c);
    return b;
}
} // namespace

TEST (VisualizerFifo, PublishesWholeBlocksOfTheStreamWithoutGaps)
{
    // 512 divides the 2048-sample published block, 480 and 1000 straddle its boundaries, 4096
    // fills two in one push, and 1 builds it sample by sample.
    for (int blockLength : { 512, 480, 1000, 4096, 1 })
    {
        VisualizerFifo fifo (2, 16384);
        juce::AudioBuffer<float> latest (2, 512);
        fifo.copyLatest (latest);
        EXPECT_EQ (latest.getMagnitude (0, 512), 0.0f);

        float next = 1.0f;
        int fed = 0;
        // More than three times the 16384 given to the fifo, so the check goes on long after that
        // many samples have passed.
        while (fed < 3 * 16384 + 100)
        {
            auto b = ramp (2, blockLength, next);
            fifo.pushBlock (b, blockLength, 2);
            next += (float) blockLength;
            fed += blockLength;
            // The newest 512 published samples are the stream's samples just before the last
            // whole block boundary: consecutive, nothing dropped.
            const int published = fed / 2048 * 2048;
            // published is a multiple of 2048, so this skips only the pushes before the first
            // whole block.
            if (published < 512)
                continue;
            fifo.copyLatest (latest);
            for (int i = 0; i < 512; ++i)
            {
                // The stream counts from 1, so its sample n holds n + 1. With blocks of 1000,
                // three pushes feed 3000 and publish 2048: latest runs from 1537 to 2048.
                ASSERT_EQ (latest.getSample (0, i), (float) (published - 512 + i + 1)) << blockLength << " after " << fed;
                ASSERT_EQ (latest.getSample (1, i), (float) (published - 512 + i + 1) + 100000.0f);
            }
        }
    }
}

TEST (VisualizerFifo, MonoSourceAndReset)
{
    VisualizerFifo fifo (2, 16384);
    auto mono = ramp (1, 2048, 1.0f);
    // The buffer has one channel although two are asked for; the second must read as zeros.
    fifo.pushBlock (mono, 2048, 2);
    juce::AudioBuffer<float> latest (2, 512);
    fifo.copyLatest (latest);
    EXPECT_EQ (latest.getSample (0, 511), 2048.0f);
    EXPECT_EQ (latest.getMagnitude (1, 0, 512), 0.0f);

    fifo.reset();
    fifo.copyLatest (latest);
    EXPECT_EQ (latest.getMagnitude (0, 512), 0.0f) << "nothing from before the reset";
    fifo.pushBlock (mono, 1024, 2);
    fifo.copyLatest (latest);
    EXPECT_EQ (latest.getMagnitude (0, 512), 0.0f) << "nothing new published yet";
    // This completes the 2048 block. The same first half of the ramp went in twice, so the newest
    // sample is 1024, not 2048.
    fifo.pushBlock (mono, 1024, 2);
    fifo.copyLatest (latest);
    EXPECT_EQ (latest.getSample (0, 511), 1024.0f);
}

TEST (VisualizerFifo, ReaderSeesOnlyWholeConsistentBlocksWhileTheWriterRuns)
{
    // Each published block holds one value; a copy must never mix a block with a partly
    // written one (run under TSan for the memory-order check).
    VisualizerFifo fifo (2, 16384);
    std::atomic<bool> stop { false };
    std::thread writer ([&] {
        juce::AudioBuffer<float> b (2, 2048);
        // Counting from 1 keeps written blocks distinct from the zeros of an empty or reset fifo.
        for (int k = 1; ! stop.load(); ++k)
        {
            b.clear();
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (b.getWritePointer (c), (float) k, 2048);
            fifo.pushBlock (b, 2048, 2);
            if (k % 64 == 0)
                std::this_thread::yield();
        }
    });
    juce::AudioBuffer<float> latest (2, 512);
    int mixed = 0;
    for (int r = 0; r < 20000; ++r)
    {
        fifo.copyLatest (latest);
        const float v = latest.getSample (0, 0);
        // The 512 newest samples lie inside one 2048 block, so one differing value means a torn
        // copy. All zeros after a reset also pass.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                mixed += latest.getSample (c, i) != v ? 1 : 0;
        // Resetting from the reader's thread puts reset in the race with pushBlock too.
        if (r % 1000 == 0)
            fifo.reset();
    }
    // The writer loops until it sees this flag, so join would hang without it.
    stop = true;
    writer.join();
    EXPECT_EQ (mixed, 0);
}

TEST (DryDelayLine, HandsTheStreamBackThreeSamplesLateForAnyBlockLength)
{
    quenvald::DryDelayLine line (2100);
    for (float v : { 1.0f, 2.0f, 3.0f, 4.0f, 5.0f })
        line.push (v);
    std::vector<float> got;
    for (int i = 0; i < 5; ++i)
        got.push_back (line.read (3));
    EXPECT_EQ (got, (std::vector<float> { 0, 0, 0, 1, 2 }));
    // This sixth read must not advance the line, or the reads after the next pushes would skip 3.
    EXPECT_EQ (line.read (3), 0.0f); // nothing pending: 0, nothing moves
    line.push (6.0f);
    line.push (7.0f);
    EXPECT_EQ (line.read (3), 3.0f);
    EXPECT_EQ (line.read (3), 4.0f);

    // Blocks longer than the default ring with a line sized for them (as prepared).
    for (int length : { 10, 2097, 4096, 10000 })
    {
        // Room for a whole block pushed before any read, plus the three samples still held back.
        quenvald::DryDelayLine sized (length + 3);
        float next = 1.0f;
        std::vector<float> previousTail { 0, 0, 0 };
        for (int block = 0; block < 3; ++block)
        {
            for (int i = 0; i < length; ++i)
                sized.push (next + (float) i);
            for (int i = 0; i < length; ++i)
            {
                // For length 10, the second block starts at 11 and reads 8, 9, 10 from the first
                // block's tail, then 11.
                const float expected = i < 3 ? previousTail[(size_t) i] : next + (float) (i - 3);
                ASSERT_EQ (sized.read (3), expected) << length << " block " << block << " sample " << i;
            }
            for (int k = 0; k < 3; ++k)
                previousTail[(size_t) k] = length >= 3 ? next + (float) (length - 3 + k) : 0.0f;
            next += (float) length;
        }
    }
}
