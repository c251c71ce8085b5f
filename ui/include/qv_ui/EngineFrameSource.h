#pragma once

#include "qv_ui/SpectralFrameSource.h"

#include "quenvald/SpectralFrameHistory.h"

#include <vector>

namespace quenvald::ui
{
/** One of an engine's spectral frame histories as a display feed: a frame's magnitudes are
    copied under the history's own lock. The history must outlive this source. */
class EngineFrameSource : public SpectralFrameSource
{
public:
    explicit EngineFrameSource (const quenvald::SpectralFrameHistory& history);

    int getNumBins() const override { return history.getNumBins(); }
    float getFloorValue() const override { return history.getFloorValue(); }
    bool copyMagnitudes (int age, float* dest, int numBins) const override;

private:
    const quenvald::SpectralFrameHistory& history;
    mutable std::vector<float> scratch;
};
} // namespace quenvald::ui
