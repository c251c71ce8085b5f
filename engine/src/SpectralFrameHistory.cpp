/*
 * Keeps the latest spectral frames in a ring of numFrames slots, each holding numBins magnitudes
 * and phases. Pushes write the slot at writeIndex and then advance it, and readers go back from
 * there by lag (0 is the newest, -1 the one before). tryPush, clear and copyFrame take the mutex,
 * while the other methods here leave exclusion to their caller.
 */
#include "quenvald/SpectralFrameHistory.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quenvald
{
// At least one frame is kept so writeIndex has a valid slot; with zero bins the tables are empty
// and pushes only advance the counters.
SpectralFrameHistory::SpectralFrameHistory (int frames, int bins)
    : numFrames (std::max (1, frames)), numBins (std::max (0, bins)),
      mags ((size_t) numFrames * (size_t) numBins, 0.0f),
      phs ((size_t) numFrames * (size_t) numBins, 0.0f)
{
}

void SpectralFrameHistory::pushUnlocked (const float* magnitudes, const float* phases) noexcept
{
    if (numBins > 0)
    {
        const auto offset = (size_t) writeIndex * (size_t) numBins;
        std::memcpy (mags.data() + offset, magnitudes, sizeof (float) * (size_t) numBins);

        // Without phases, the slot keeps the phase values it already held.
        if (phases != nullptr)
            std::memcpy (phs.data() + offset, phases, sizeof (float) * (size_t) numBins);
    }

    if (++writeIndex == numFrames)
        writeIndex = 0;

    ++pushCount;
}

// Takes no lock, so the caller must ensure that nothing else uses the history meanwhile.
void SpectralFrameHistory::push (const float* magnitudes, const float* phases) noexcept
{
    pushUnlocked (magnitudes, phases);
}

// Never waits: if the mutex is held, the frame is dropped, nothing advances and the result is
// false.
bool SpectralFrameHistory::tryPush (const float* magnitudes, const float* phases) noexcept
{
    std::unique_lock<std::mutex> lock (mutex, std::try_to_lock);

    if (! lock.owns_lock())
        return false;

    pushUnlocked (magnitudes, phases);
    return true;
}

void SpectralFrameHistory::clear() noexcept
{
    std::lock_guard<std::mutex> lock (mutex);
    clearUnshared();
}

void SpectralFrameHistory::clearUnshared() noexcept
{
    std::fill (mags.begin(), mags.end(), 0.0f);
    std::fill (phs.begin(), phs.end(), 0.0f);
    writeIndex = 0;
    pushCount = 0;
}

int SpectralFrameHistory::getSlotForLag (int lag) const noexcept
{
    if (lag > 0 || lag <= -numFrames)
        return lag > 0 ? (writeIndex == 0 ? numFrames - 1 : writeIndex - 1) : 0;

    // With 4 frames and writeIndex 1, the newest slot is 0, and lag -1 gives -1, which wraps to
    // slot 3.
    const int newest = (writeIndex == 0 ? numFrames : writeIndex) - 1;
    int slot = newest + lag;

    if (slot < 0)
        slot += numFrames;

    return slot;
}

bool SpectralFrameHistory::hasSameContentAs (const SpectralFrameHistory& other) const noexcept
{
    // The comparison is bitwise, so 0.0 and -0.0 count as different; equal frames at different
    // ring positions also differ.
    return numFrames == other.numFrames && numBins == other.numBins && writeIndex == other.writeIndex
        && std::memcmp (mags.data(), other.mags.data(), sizeof (float) * mags.size()) == 0
        && std::memcmp (phs.data(), other.phs.data(), sizeof (float) * phs.size()) == 0;
}

void SpectralFrameHistory::copyContentFrom (const SpectralFrameHistory& other) noexcept
{
    // Copying needs equal dimensions, as the tables are not resized; otherwise this object stays
    // unchanged.
    if (numFrames != other.numFrames || numBins != other.numBins)
        return;

    std::copy (other.mags.begin(), other.mags.end(), mags.begin());
    std::copy (other.phs.begin(), other.phs.end(), phs.begin());
    writeIndex = other.writeIndex;
    pushCount = other.pushCount;
}

float SpectralFrameHistory::magnitudeAt (int lag, int bin) const noexcept
{
    if (bin < 0 || bin >= numBins)
        return 0.0f;

    return mags[(size_t) getSlotForLag (lag) * (size_t) numBins + (size_t) bin];
}

float SpectralFrameHistory::phaseAt (int lag, int bin) const noexcept
{
    if (bin < 0 || bin >= numBins)
        return 0.0f;

    return phs[(size_t) getSlotForLag (lag) * (size_t) numBins + (size_t) bin];
}

// Counts from the oldest kept push, so index 0 is the oldest. With 4 frames, 4 kept and writeIndex
// 2, index 0 gives -2, which wraps to slot 2, and index 3 gives slot 1.
int SpectralFrameHistory::getWrittenSlot (int index) const noexcept
{
    const int kept = getNumWrittenSlots();

    if (index < 0 || index >= kept)
        return -1;

    // The writes wrap with the ring, so the newest kept push wrote the slot before writeIndex.
    int slot = writeIndex - kept + index;

    while (slot < 0)
        slot += numFrames;

    return slot;
}

void SpectralFrameHistory::copyFrame (int lag, float* magnitudesOut, float* phasesOut) const
{
    std::lock_guard<std::mutex> lock (mutex);
    const auto offset = (size_t) getSlotForLag (lag) * (size_t) numBins;

    if (magnitudesOut != nullptr)
        std::memcpy (magnitudesOut, mags.data() + offset, sizeof (float) * (size_t) numBins);

    if (phasesOut != nullptr)
        std::memcpy (phasesOut, phs.data() + offset, sizeof (float) * (size_t) numBins);
}

float SpectralFrameHistory::readLogMagnitude (float m) const noexcept
{
    if (m == 0.0f)
        return floorValue;

    const float l = std::log (m);
    // The logarithm of a negative, infinite or NaN input is not finite, so it becomes the floor
    // too.
    return std::isfinite (l) ? l : floorValue;
}
} // namespace quenvald
