#pragma once

#include "quenvald/ReverbNetworkHolder.h"

#include <memory>

namespace brisquelpro
{
using ReverbNetwork = quenvald::ReverbNetwork;

// BrisquelPro's network holder: the shared recurrent holder (quenvald::ReverbNetworkHolder:
// prediction, states, feature history, silence gate, safe hand-over of a new network) plus the
// builders of the five embedded algorithm variants.
class ReverbModel : public quenvald::ReverbNetworkHolder
{
public:
    // Builds the embedded network of algorithm variant 0..4; throws when that variant is not
    // built into this program or does not load.
    static std::shared_ptr<ReverbNetwork> buildVariantNetwork (int variant);
    static bool isVariantAvailable (int variant) noexcept;

    // Each builds and installs one network; on failure throws and keeps the previous network.
    void loadVariant0();
    void loadVariant1();
    void loadVariant2();
    void loadVariant3();
    void loadVariant4();
    void loadVariant (int variant);
};
} // namespace brisquelpro
