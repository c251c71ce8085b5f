/*
 * Turns algorithm and room-size choices into numbered requests for a worker, so the caller need
 * not wait for a network to be built. One int carries both the variant and whether the latency
 * mode is kept. The worker runs the supplied load function, or the processor's own when there is
 * none, and the result comes back through loadFinished(). While it is busy, getSelectedAlgorithm()
 * reports the requested variant instead of the processor's.
 */
#include "brisquelpro/AlgorithmLoader.h"

namespace brisquelpro
{
namespace
{
    bool isVariant (int variant) noexcept { return variant >= 0 && variant <= 4; }

    // The worker's requests: the variant, plus this for a load that keeps the latency mode.
    constexpr int keepModeRequest = 8;
    // A room-size request for variant 3 is 11, and 11 % 8 gives 3 again; a plain 3 stays 3. The
    // offset must stay above the highest variant, 4.
    int variantOf (int request) noexcept { return request % keepModeRequest; }
} // namespace

AlgorithmLoader::AlgorithmLoader (TamskVstAudioProcessor& p, LoadFunction load)
    : processor (p),
      worker ("BrisquelPro network loader",
              [&p, load = std::move (load)] (int request)
              {
                  const int variant = variantOf (request);
                  const bool keepMode = request >= keepModeRequest;

                  if (load)
                      return load (variant, keepMode);

                  return keepMode ? p.loadRoomSize (variant) : p.selectAlgorithm (variant);
              })
{
    worker.onFinished = [this] (int request, bool succeeded) { loadFinished (variantOf (request), succeeded); };
}

AlgorithmLoader::~AlgorithmLoader() = default;

int AlgorithmLoader::getSelectedAlgorithm() const
{
    if (isBusy() && shownRequest >= 0)
        return shownRequest;

    return processor.selectedAlgorithm.load();
}

void AlgorithmLoader::setSelectedAlgorithm (int variant)
{
    if (isVariant (variant))
        shownRequest = variant;
}

void AlgorithmLoader::loadAlgorithm (int variant)
{
    if (! isVariant (variant))
        return;

    shownRequest = variant;
    worker.request (variant);
}

void AlgorithmLoader::loadRoomSize (int variant)
{
    if (! isVariant (variant))
        return;

    shownRequest = variant;
    worker.request (variant + keepModeRequest);
}

void AlgorithmLoader::setLowLatency (bool)
{
    // Set by the load itself, together with the network it belongs to.
}

void AlgorithmLoader::updateLatency()
{
    if (! isBusy())
        processor.updateLatency();
}

void AlgorithmLoader::loadFinished (int variant, bool succeeded)
{
    // Another request may still be waiting, and its variant stays on show until the worker is
    // idle.
    if (! isBusy())
        shownRequest = -1;

    if (onLoadFinished)
        onLoadFinished (variant, succeeded);
}
} // namespace brisquelpro
