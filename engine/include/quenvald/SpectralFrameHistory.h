#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace quenvald
{
// Ring of spectral frames (a magnitude plane and a phase plane of numBins values each),
// found by lag: lag 0 is the newest pushed frame, -n the frame pushed n pushes before it.
//
// The storage is allocated once at construction; clear() zero-fills it in place, so a frame
// pointer stays valid for the history's whole life. Readers on another thread (displays) use
// copyFrame(), which takes the mutex; the audio thread publishes into such a shared history
// with tryPush(), which skips the frame instead of waiting when a reader holds the lock.
class SpectralFrameHistory
{
public:
    SpectralFrameHistory (int numFrames, int numBins);

    SpectralFrameHistory (const SpectralFrameHistory&) = delete;
    SpectralFrameHistory& operator= (const SpectralFrameHistory&) = delete;

    // Copies numBins values of each plane into the slot at the write index and advances it.
    // The two pointers may be the same array. With a null phase pointer the slot's phase
    // plane is left as it is (zero unless phases were pushed before).
    void push (const float* magnitudes, const float* phases) noexcept;

    // As push, but only when the mutex is free; returns false (and stores nothing) otherwise.
    bool tryPush (const float* magnitudes, const float* phases) noexcept;

    // Zero-fills both planes and sets the write index to 0 (under the mutex).
    void clear() noexcept;

    // The same without the mutex, for a history no other thread reads (one kept and read only
    // by the audio thread that pushes into it), so that thread takes no lock to empty it.
    void clearUnshared() noexcept;

    // Slot of a lag: lags above -numFrames count back from the newest slot (wrapping); a lag
    // of -numFrames or lower reads slot 0, a positive lag the newest slot.
    int getSlotForLag (int lag) const noexcept;
    const float* getMagnitudes (int lag) const noexcept { return mags.data() + (size_t) getSlotForLag (lag) * (size_t) numBins; }
    const float* getPhases (int lag) const noexcept { return phs.data() + (size_t) getSlotForLag (lag) * (size_t) numBins; }
    const float* getFrame (int lag) const noexcept { return getMagnitudes (lag); }

    // One value of the frame at a lag: 0 (log: floorValue) for a bin outside 0..numBins-1.
    float magnitudeAt (int lag, int bin) const noexcept;
    float phaseAt (int lag, int bin) const noexcept;
    float logMagnitudeAt (int lag, int bin) const noexcept { return readLogMagnitude (magnitudeAt (lag, bin)); }

    // The slots written by the pushes since construction or clear(), oldest first; only the
    // last numFrames pushes are kept (older slots have been written again since), so the
    // record is bounded and costs nothing to keep.
    int getNumWrittenSlots() const noexcept { return (int) (pushCount < (uint64_t) numFrames ? pushCount : (uint64_t) numFrames); }
    int getWrittenSlot (int index) const noexcept;
    uint64_t getPushCount() const noexcept { return pushCount; }

    // Same counts, write index and stored values (both planes).
    bool hasSameContentAs (const SpectralFrameHistory& other) const noexcept;
    // Takes the other history's write index and values; the counts must match. No allocation.
    void copyContentFrom (const SpectralFrameHistory& other) noexcept;

    // Thread-safe copy of one frame for readers on other threads. Either pointer may be null.
    void copyFrame (int lag, float* magnitudesOut, float* phasesOut) const;

    // Log magnitude by the reading convention: floorValue for 0, negative or non-finite values.
    float readLogMagnitude (float m) const noexcept;

    int getNumFrames() const noexcept { return numFrames; }
    int getNumBins() const noexcept { return numBins; }
    int getWriteIndex() const noexcept { return writeIndex; }
    float getFloorValue() const noexcept { return floorValue; }

private:
    void pushUnlocked (const float* magnitudes, const float* phases) noexcept;

    mutable std::mutex mutex;
    int writeIndex = 0;
    int numFrames;
    int numBins;
    std::vector<float> mags, phs;
    float floorValue = -20.0f;
    uint64_t pushCount = 0;
};
} // namespace quenvald
