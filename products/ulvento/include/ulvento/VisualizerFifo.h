#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>
#include <vector>

namespace ulvento
{
/** The display feed from the audio thread to the editor: the writer stages samples in blocks
    of 2048 and copies each full block into a ring (per channel), then publishes the new end of
    the data through one atomic index; the reader copies the newest 512 samples that end there.
    Neither side waits for the other and nothing allocates after construction.

    A host block that does not fit into the staging block carries its remainder into the next
    staged block, so the ring holds the fed stream without gaps whatever the block length.
    reset() may be called from the reader's thread at any time: the reader then sees zeros until
    the writer has published new samples (older samples are never shown again); the writer
    carries on at its position, so reader and writer never touch the same samples. */
class VisualizerFifo
{
public:
    static constexpr int blockSize = 2048;
    static constexpr int latestSize = 512;

    VisualizerFifo (int numChannels, int ringSize);

    /** Audio thread: takes the first numSamples samples of `source` (its first numChannelsToUse
        channels, the others as zeros). */
    void pushBlock (const juce::AudioBuffer<float>& source, int numSamples, int numChannelsToUse) noexcept;
    void pushBlock (const float* const* channels, int numSourceChannels, int numSamples, int numChannelsToUse) noexcept;

    /** Reader: the newest 512 samples of every channel into samples 0..511 of `destination`,
        oldest first (the destination needs getNumChannels() channels and 512 samples). */
    void copyLatest (juce::AudioBuffer<float>& destination) const noexcept;

    /** Reader: starts the feed again from an empty ring. */
    void reset() noexcept;

    int getNumChannels() const noexcept { return numChannels; }
    int getRingSize() const noexcept { return ringSize; }
    int getWritePosition() const noexcept { return writePosition.load(); }

private:
    void applyPendingReset() noexcept;
    void publishBlock() noexcept;

    const int ringSize;
    const int numChannels;
    // The ring's samples are relaxed atomics: the reader may copy samples the writer is
    // overwriting (it then discards the copy), which with plain floats would be a data race.
    std::unique_ptr<std::atomic<float>[]> ring; // channel c at [c * ringSize, (c + 1) * ringSize)
    std::vector<std::vector<float>> blockBuffer;
    int blockFill = 0;
    std::atomic<int> writePosition { 0 };
    std::atomic<unsigned> publishedBlocks { 0 };
    std::atomic<int> validSamples { 0 };   // published since the last reset, at most ringSize
    std::atomic<bool> resetPending { false };
};
} // namespace ulvento
