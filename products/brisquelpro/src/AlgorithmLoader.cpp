#include "brisquelpro/AlgorithmLoader.h"

namespace brisquelpro
{
namespace
{
    bool isVariant (int variant) noexcept { return variant >= 0 && variant <= 4; }
} // namespace

AlgorithmLoader::AlgorithmLoader (TamskVstAudioProcessor& p, LoadFunction load)
    : processor (p),
      worker ("BrisquelPro network loader",
              load ? std::move (load) : LoadFunction ([&p] (int variant) { return p.selectAlgorithm (variant); }))
{
    worker.onFinished = [this] (int variant, bool succeeded) { loadFinished (variant, succeeded); };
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
    if (! isBusy())
        shownRequest = -1;

    if (onLoadFinished)
        onLoadFinished (variant, succeeded);
}
} // namespace brisquelpro
