/*
 * Replays recorded inputs through a network text and compares the results with the recorded
 * outputs. A ModelTextSet supplies the paths; checkText loads the model, checks its shape and then
 * runs the cases one by one, passing the largest deviation back through a reference. The shape
 * checks come first because the later loops index inputs and outputs by the expected sizes.
 */
#include "model_reference_cases.h"

#include "text_file.h"

#include <fdeep/fdeep.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace quenvald::test
{
namespace fs = std::filesystem;

namespace
{
// Loads and replays; a void function so the fatal checks can return from it.
void checkText (const ModelTextSet& set, const std::string& name, float& largest)
{
    const auto refPath = set.referenceDir / (name + ".json");
    ASSERT_TRUE (fs::exists (refPath)) << "every committed text needs reference cases: " << refPath;

    const auto text = set.readText (name);
    ASSERT_EQ (text.find ("\"tests\""), std::string::npos) << "the shipped texts carry no test cases";
    // The second argument keeps the library's verification on, and the empty logger keeps loading
    // from printing.
    const auto model = fdeep::read_model_from_string (text, true, [] (const std::string&) {});

    // The engines rely on these positions and sizes.
    const std::vector<std::size_t> inSizes { 640, 1, 1, 128, 192 }, outSizes { 128, 128, 192 };
    ASSERT_EQ (model.get_input_shapes().size(), inSizes.size());
    ASSERT_EQ (model.get_output_shapes().size(), outSizes.size());
    for (std::size_t i = 0; i < inSizes.size(); ++i)
        EXPECT_EQ (model.input_size (i), inSizes[i]);
    for (std::size_t i = 0; i < outSizes.size(); ++i)
        EXPECT_EQ (model.output_size (i), outSizes[i]);

    const auto ref = nlohmann::json::parse (readTextFile (refPath));
    const float tol = ref.value ("tolerance", 1e-4f);
    ASSERT_GE (ref["cases"].size(), 2u);
    int caseIndex = 0;
    for (const auto& c : ref["cases"])
    {
        fdeep::tensors inputs;
        for (std::size_t i = 0; i < inSizes.size(); ++i)
            inputs.emplace_back (model.get_input_shapes()[i], c["inputs"][i].get<std::vector<float>>());
        const auto outputs = model.predict (inputs);
        ASSERT_EQ (outputs.size(), outSizes.size());
        for (std::size_t o = 0; o < outSizes.size(); ++o)
        {
            const auto expected = c["outputs"][o].get<std::vector<float>>();
            ASSERT_EQ (outputs[o].size(), expected.size());
            float worst = 0.0f;
            for (std::size_t k = 0; k < expected.size(); ++k)
            {
                // Has to come before the maximum: std::max (worst, NaN) returns worst, so a NaN
                // would otherwise vanish from the comparison.
                ASSERT_TRUE (std::isfinite (outputs[o].as_vector()[k]));
                worst = std::max (worst, std::abs (outputs[o].as_vector()[k] - expected[k]));
            }
            // Not fatal, so the remaining outputs and cases are still compared and still feed the
            // largest deviation.
            EXPECT_LE (worst, tol) << name << " case " << caseIndex << " output " << o;
            largest = std::max (largest, worst);
        }
        // The second output is the new state of the first recurrent layer and
        // becomes an input of the next evaluation: it must stay inside (-1, 1).
        for (float h : outputs[1].as_vector())
            EXPECT_LT (std::abs (h), 1.0f);
        ++caseIndex;
    }
}
} // namespace

// Looks at the disk on each call and silently skips names without a text, so the result may be
// empty.
std::vector<std::string> ModelTextSet::committed() const
{
    std::vector<std::string> out;
    for (const auto& name : names)
        if (fs::exists (textPath (name)))
            out.push_back (name);
    return out;
}

std::string ModelTextSet::readText (const std::string& name) const
{
    return readTextFile (textPath (name));
}

ModelTextSet modelTextsOf (const fs::path& sourceDir, const std::string& product, std::vector<std::string> names)
{
    // For a product "abc" this gives models/abc and tests/models/abc_reference below the source
    // directory.
    return { sourceDir / "models" / product, sourceDir / "tests/models" / (product + "_reference"), std::move (names) };
}

void expectTextReproducesReferenceCases (const ModelTextSet& set, const std::string& name)
{
    float largest = 0.0f;
    // A fatal check inside ends only checkText, so the property is still recorded, with the
    // largest deviation reached until then.
    checkText (set, name, largest);
    ::testing::Test::RecordProperty ("largest_deviation", std::to_string (largest));
}
} // namespace quenvald::test
