// Every committed reverb-network text loads through the model library and reproduces
// the reference outputs recorded by the trainer when it exported the text.
#include "model_reference_cases.h"

#include <gtest/gtest.h>

namespace
{
const quenvald::test::ModelTextSet& variantTexts()
{
    static const auto set = quenvald::test::modelTextsOf (
        QV_SOURCE_DIR, "brisquelpro", { "variant0", "variant1", "variant2", "variant3", "variant4" });
    return set;
}

class ReverbVariantText : public ::testing::TestWithParam<std::string> {};

TEST_P (ReverbVariantText, LoadsAndReproducesTrainerOutputs)
{
    quenvald::test::expectTextReproducesReferenceCases (variantTexts(), GetParam());
}

INSTANTIATE_TEST_SUITE_P (Committed, ReverbVariantText, ::testing::ValuesIn (variantTexts().committed()),
                          [] (const auto& info) { return info.param; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST (ReverbVariantText);
} // namespace
