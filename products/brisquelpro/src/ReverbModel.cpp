/*
 * Finds the embedded text of a numbered variant and builds a reverb network from it. Building is
 * separate from installing, so one network can be built once and shared by several models.
 */
#include "brisquelpro/ReverbModel.h"

#include <stdexcept>
#include <string>

#include "qv_models_brisquelpro.h"

namespace brisquelpro
{
namespace
{
    // The embedded text of variant 0..4 ("variant<N>.json"), empty when it is not built in.
    quenvald::models::brisquelpro::Text embeddedVariantText (int variant) noexcept
    {
        if (variant < 0 || variant > 4)
            return {};

        char name[] = "variant0.json";
        // Index 7 is the digit, so variant 3 gives "variant3.json". The range check above keeps it
        // to a single digit.
        name[7] = (char) ('0' + variant);
        return quenvald::models::brisquelpro::find (name);
    }
} // namespace

bool ReverbModel::isVariantAvailable (int variant) noexcept
{
    return embeddedVariantText (variant).data != nullptr;
}

std::shared_ptr<ReverbNetwork> ReverbModel::buildVariantNetwork (int variant)
{
    const auto text = embeddedVariantText (variant);

    // Throwing here means loadVariant() never reaches install(), and the model keeps what it had.
    if (text.data == nullptr)
        throw std::runtime_error ("reverb network variant " + std::to_string (variant) + " is not available");

    return buildNetworkFromText (std::string (text.data, (size_t) text.size), variant);
}

void ReverbModel::loadVariant (int variant) { install (buildVariantNetwork (variant)); }
void ReverbModel::loadVariant0() { loadVariant (0); }
void ReverbModel::loadVariant1() { loadVariant (1); }
void ReverbModel::loadVariant2() { loadVariant (2); }
void ReverbModel::loadVariant3() { loadVariant (3); }
void ReverbModel::loadVariant4() { loadVariant (4); }
} // namespace brisquelpro
