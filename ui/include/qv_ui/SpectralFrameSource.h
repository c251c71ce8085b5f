#pragma once

#include <mutex>
#include <vector>

namespace quenvald::ui
{
/** What the spectral displays need of an engine's frame history: a ring of magnitude
    frames the audio thread writes under its own mutex. The display copies one frame under
    that mutex and draws from the copy. Engines implement this over their history. */
class SpectralFrameSource
{
public:
    virtual ~SpectralFrameSource() = default;

    virtual int getNumBins() const = 0;
    virtual float getFloorValue() const { return -20.0f; }

    /** Copies the magnitudes (first set) of the frame `age` frames before the newest
        (0 = newest) into dest, min(numBins, getNumBins()) values, while holding the
        history's lock. Returns false when there is nothing to copy. */
    virtual bool copyMagnitudes (int age, float* dest, int numBins) const = 0;

    /** Ring index of the frame `age` frames before the newest, for a ring of frameCount
        frames whose next write goes to writeIndex. */
    static int frameIndexForAge (int writeIndex, int frameCount, int age) noexcept
    {
        if (frameCount <= 1)
            return 0;
        auto i = (writeIndex - 1 - age) % frameCount;
        return i < 0 ? i + frameCount : i;
    }
};

/** A plain mutex-guarded ring of magnitude frames implementing SpectralFrameSource; used
    where no engine history is at hand (tests, the gallery, simple products). */
class SpectralFrameRing : public SpectralFrameSource
{
public:
    SpectralFrameRing (int numFrames, int numBins, float floorValue = -20.0f);

    /** Writes one frame of numBins magnitudes and advances the write index (with wrap). */
    void pushFrame (const float* magnitudes);

    /** The same for a real-time writer: skips the frame (returns false) instead of waiting
        while a reader holds the lock. */
    bool tryPushFrame (const float* magnitudes);
    void clear();

    int getNumBins() const override { return numBins; }
    float getFloorValue() const override { return floor; }
    bool copyMagnitudes (int age, float* dest, int count) const override;

private:
    mutable std::mutex mutex;
    const int numFrames, numBins;
    const float floor;
    std::vector<float> frames;
    int writeIndex = 0;
};

} // namespace quenvald::ui
