/*
 * Serves magnitude frames from the engine's history by age. The const read goes through one shared
 * scratch buffer, so calls must not overlap.
 */
#include "qv_ui/EngineFrameSource.h"

#include <algorithm>
#include <cstring>

namespace quenvald::ui
{
EngineFrameSource::EngineFrameSource (const quenvald::SpectralFrameHistory& h)
    : history (h), scratch ((size_t) h.getNumBins(), 0.0f)
{
}

bool EngineFrameSource::copyMagnitudes (int age, float* dest, int numBins) const
{
    if (dest == nullptr || numBins <= 0 || age < 0 || age >= history.getNumFrames())
        return false;

    // Age 3 becomes offset -3. copyFrame() takes no length, so a whole frame lands in scratch and
    // dest gets only what fits; bins beyond the history's count stay untouched.
    history.copyFrame (-age, scratch.data(), nullptr);
    std::memcpy (dest, scratch.data(), sizeof (float) * (size_t) std::min (numBins, history.getNumBins()));
    return true;
}
} // namespace quenvald::ui
