/*
 * Passes the most recent samples from one writer to a reader without locks. pushBlock gathers
 * input into fixed blocks, and each full block is copied to a ring of atomics and then announced
 * through the write position and a block counter. copyLatest copies the newest stretch and uses
 * the counter to detect whether the writer came too close meanwhile. reset only raises a flag,
 * which the writer acts on at its next push.
 */
#include "ulvento/VisualizerFifo.h"

#include <algorithm>

namespace ulvento
{
// The ring is rounded down to whole blocks, with at least one, so a published block never wraps:
// room for 2.5 blocks becomes 2.
VisualizerFifo::VisualizerFifo (int channels, int size)
    : ringSize (std::max (blockSize, size / blockSize * blockSize)),
      numChannels (std::max (1, channels)),
      ring (new std::atomic<float>[(size_t) numChannels * (size_t) ringSize]),
      blockBuffer ((size_t) numChannels, std::vector<float> ((size_t) blockSize, 0.0f))
{
    for (size_t i = 0; i < (size_t) numChannels * (size_t) ringSize; ++i)
        ring[i].store (0.0f, std::memory_order_relaxed);
}

void VisualizerFifo::pushBlock (const juce::AudioBuffer<float>& source, int numSamples, int numChannelsToUse) noexcept
{
    pushBlock (source.getArrayOfReadPointers(), source.getNumChannels(), std::min (numSamples, source.getNumSamples()),
               numChannelsToUse);
}

// Must be called from one thread at a time, as blockFill and blockBuffer are not synchronised.
// Channels that are absent, null or beyond numChannelsToUse are filled with silence. If 10 slots
// are left in the block, the first 10 samples complete and publish it, and the rest start the
// next.
void VisualizerFifo::pushBlock (const float* const* channels, int numSourceChannels, int numSamples,
                                int numChannelsToUse) noexcept
{
    applyPendingReset();

    int offset = 0;
    while (offset < numSamples)
    {
        const int n = std::min (blockSize - blockFill, numSamples - offset);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            float* dest = blockBuffer[(size_t) ch].data() + blockFill;
            if (ch < numChannelsToUse && ch < numSourceChannels && channels[ch] != nullptr)
                std::copy_n (channels[ch] + offset, n, dest);
            else
                std::fill_n (dest, n, 0.0f);
        }
        blockFill += n;
        offset += n;

        if (blockFill == blockSize)
            publishBlock();
    }
}

void VisualizerFifo::publishBlock() noexcept
{
    const int w = writePosition.load (std::memory_order_relaxed);
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* src = blockBuffer[(size_t) ch].data();
        std::atomic<float>* dest = ring.get() + (size_t) ch * (size_t) ringSize + (size_t) w;
        for (int i = 0; i < blockSize; ++i)
            dest[i].store (src[i], std::memory_order_relaxed);
    }
    validSamples.store (std::min (ringSize, validSamples.load (std::memory_order_relaxed) + blockSize),
                        std::memory_order_relaxed);
    // The release store comes after the samples, so a reader that sees the new position also sees
    // the data before it.
    writePosition.store ((w + blockSize) % ringSize, std::memory_order_release);
    publishedBlocks.fetch_add (1, std::memory_order_release);
    blockFill = 0;
}

// Runs on the writer's side, so blockFill has a single owner. validSamples is cleared before the
// flag is released; the ring keeps its old samples, which no longer count as valid.
void VisualizerFifo::applyPendingReset() noexcept
{
    if (! resetPending.load (std::memory_order_acquire))
        return;

    blockFill = 0;
    validSamples.store (0, std::memory_order_relaxed);
    resetPending.store (false, std::memory_order_release);
}

void VisualizerFifo::reset() noexcept
{
    resetPending.store (true, std::memory_order_release);
}

void VisualizerFifo::copyLatest (juce::AudioBuffer<float>& destination) const noexcept
{
    const int channels = std::min (numChannels, destination.getNumChannels());
    const int count = std::min (latestSize, destination.getNumSamples());

    // The writer may not push for a while, so a pending reset already reads as silence here.
    if (resetPending.load (std::memory_order_acquire))
    {
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::clear (destination.getWritePointer (ch), count);
        return;
    }

    // The writer fills the blocks after the published position, never the 512 samples before
    // it; a copy is only repeated if the writer went almost once round the ring meanwhile.
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const unsigned before = publishedBlocks.load (std::memory_order_acquire);
        const int w = writePosition.load (std::memory_order_acquire);
        const int valid = std::min (count, validSamples.load (std::memory_order_relaxed));
        int start = w - latestSize;
        if (start < 0)
            start += ringSize;

        for (int ch = 0; ch < channels; ++ch)
        {
            float* dest = destination.getWritePointer (ch);
            const std::atomic<float>* src = ring.get() + (size_t) ch * (size_t) ringSize;
            // The stretch may wrap: with a ring of 2048 and w = 256, start is 1792, so 256 samples
            // come from the end and 256 from the beginning.
            const int first = std::min (latestSize, ringSize - start);
            for (int i = 0; i < std::min (first, count); ++i)
                dest[i] = src[start + i].load (std::memory_order_relaxed);
            for (int i = first; i < count; ++i)
                dest[i] = src[i - first].load (std::memory_order_relaxed);
            // samples from before the last reset are not shown
            for (int i = 0; i < count - valid; ++i)
                dest[i] = 0.0f;
        }

        // The copied samples are intact while the writer stayed a block clear of them.
        std::atomic_thread_fence (std::memory_order_acquire);
        const unsigned after = publishedBlocks.load (std::memory_order_acquire);
        // With blocks of 128 and a ring of 2048 the limit is 1536 / 128 - 1 = 11, so up to 10 new
        // blocks are accepted. The unsigned difference stays right when the counter wraps.
        if (after - before < (unsigned) ((ringSize - latestSize) / blockSize - 1))
            return;
    }
    // After 16 failed attempts the reader gets silence rather than a mix of old and new samples.
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::clear (destination.getWritePointer (ch), count);
}
} // namespace ulvento
