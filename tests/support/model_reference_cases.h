// Checks of the reverb-network texts a product ships: each committed text loads through the
// model library with its own verification, has the inputs and outputs the engines rely on, and
// reproduces the reference outputs the trainer recorded when it exported the text.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quenvald::test
{
// The texts one product may ship and where their reference cases live: <textDir>/<name>.json
// and <referenceDir>/<name>.json.
struct ModelTextSet
{
    std::filesystem::path textDir;
    std::filesystem::path referenceDir;
    std::vector<std::string> names;

    // The names whose text is committed, in the order of `names`.
    std::vector<std::string> committed() const;
    std::filesystem::path textPath (const std::string& name) const { return textDir / (name + ".json"); }
    std::string readText (const std::string& name) const;
};

// The set of a product whose texts are <source>/models/<product>/ and whose reference cases
// are <source>/tests/models/<product>_reference/.
ModelTextSet modelTextsOf (const std::filesystem::path& sourceDir, const std::string& product,
                           std::vector<std::string> names);

// GoogleTest checks on one committed text: reference cases present (at least two), no test
// cases left in the shipped text, the five inputs (640, 1, 1, 128, 192) and three outputs
// (128, 128, 192), every case's outputs finite and within its tolerance (default 1e-4), and the
// first recurrent state inside (-1, 1). Records the largest deviation as a test property.
void expectTextReproducesReferenceCases (const ModelTextSet& set, const std::string& name);
} // namespace quenvald::test
