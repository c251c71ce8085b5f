/*
 * Keeps recent frames of magnitudes in one flat array that is overwritten in a circle, oldest
 * first. One mutex guards the array and the write index, so a reader does not see half a frame.
 * Writers either wait for it or give up at once.
 */
#include "qv_ui/SpectralFrameSource.h"

#include <algorithm>

namespace quenvald::ui
{
// Counts below 1 are raised to 1, which keeps the modulo on writeIndex from dividing by zero.
SpectralFrameRing::SpectralFrameRing (int frameCount, int binCount, float floorValue)
    : numFrames (std::max (1, frameCount)), numBins (std::max (1, binCount)), floor (floorValue),
      frames ((size_t) numFrames * (size_t) numBins, 0.0f)
{
}

void SpectralFrameRing::pushFrame (const float* magnitudes)
{
    const std::lock_guard<std::mutex> lock (mutex);
    // With 4 bins, slot 2 starts at element 8. The caller must supply numBins values.
    std::copy (magnitudes, magnitudes + numBins, frames.begin() + (ptrdiff_t) writeIndex * numBins);
    writeIndex = (writeIndex + 1) % numFrames;
}

bool SpectralFrameRing::tryPushFrame (const float* magnitudes)
{
    // If the lock is taken, the frame is dropped and writeIndex stays put.
    std::unique_lock<std::mutex> lock (mutex, std::try_to_lock);
    if (! lock.owns_lock())
        return false;
    std::copy (magnitudes, magnitudes + numBins, frames.begin() + (ptrdiff_t) writeIndex * numBins);
    writeIndex = (writeIndex + 1) % numFrames;
    return true;
}

void SpectralFrameRing::clear()
{
    const std::lock_guard<std::mutex> lock (mutex);
    std::fill (frames.begin(), frames.end(), 0.0f);
    writeIndex = 0;
}

bool SpectralFrameRing::copyMagnitudes (int age, float* dest, int count) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    const auto index = frameIndexForAge (writeIndex, numFrames, age);
    // A larger count is cut to numBins, and the rest of dest stays untouched.
    const auto n = std::min (count, numBins);
    std::copy (frames.begin() + (ptrdiff_t) index * numBins, frames.begin() + (ptrdiff_t) index * numBins + n, dest);
    return n > 0;
}

} // namespace quenvald::ui
