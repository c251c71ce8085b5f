// Every committed Brisquel room-network text loads through the model library and reproduces
// the reference outputs recorded by the trainer when it exported the text.
#include <fdeep/fdeep.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

std::string readFile (const fs::path& p)
{
    std::ifstream in (p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> committedRooms()
{
    std::vector<std::string> out;
    for (const char* room : { "small", "medium", "large" })
        if (fs::exists (fs::path (QV_SOURCE_DIR) / "models/brisquel" / (std::string (room) + ".json")))
            out.push_back (room);
    return out;
}

class RoomNetworkText : public ::testing::TestWithParam<std::string> {};

TEST_P (RoomNetworkText, LoadsAndReproducesTrainerOutputs)
{
    const auto room = GetParam();
    const auto root = fs::path (QV_SOURCE_DIR);
    const auto name = room + ".json";
    const auto refPath = root / "tests/models/brisquel_reference" / name;
    ASSERT_TRUE (fs::exists (refPath)) << "every committed room text needs reference cases: " << refPath;

    const auto text = readFile (root / "models/brisquel" / name);
    ASSERT_EQ (text.find ("\"tests\""), std::string::npos) << "the shipped texts carry no test cases";
    const auto model = fdeep::read_model_from_string (text, true, [] (const std::string&) {});

    // The plug-in relies on these positions and sizes.
    const std::vector<std::size_t> inSizes { 640, 1, 1, 128, 192 }, outSizes { 128, 128, 192 };
    ASSERT_EQ (model.get_input_shapes().size(), inSizes.size());
    ASSERT_EQ (model.get_output_shapes().size(), outSizes.size());
    for (std::size_t i = 0; i < inSizes.size(); ++i)
        EXPECT_EQ (model.input_size (i), inSizes[i]);
    for (std::size_t i = 0; i < outSizes.size(); ++i)
        EXPECT_EQ (model.output_size (i), outSizes[i]);

    const auto ref = nlohmann::json::parse (readFile (refPath));
    const float tol = ref.value ("tolerance", 1e-4f);
    ASSERT_GE (ref["cases"].size(), 2u);
    int caseIndex = 0;
    float largest = 0.0f;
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
                ASSERT_TRUE (std::isfinite (outputs[o].as_vector()[k]));
                worst = std::max (worst, std::abs (outputs[o].as_vector()[k] - expected[k]));
            }
            EXPECT_LE (worst, tol) << room << " case " << caseIndex << " output " << o;
            largest = std::max (largest, worst);
        }
        // The second output is the new state of the first recurrent layer and
        // becomes an input of the next evaluation: it must stay inside (-1, 1).
        for (float h : outputs[1].as_vector())
            EXPECT_LT (std::abs (h), 1.0f);
        ++caseIndex;
    }
    RecordProperty ("largest_deviation", std::to_string (largest));
}

// Everything before the parameters (the architecture and the converter's settings) is the same
// in every room's text; only the trained values and the hash differ.
TEST (RoomNetworkTexts, ShareOneArchitecture)
{
    const auto rooms = committedRooms();
    if (rooms.size() < 2)
        GTEST_SKIP() << "fewer than two room texts committed";
    const auto root = fs::path (QV_SOURCE_DIR) / "models/brisquel";
    const auto head = [&] (const std::string& room) {
        const auto text = readFile (root / (room + ".json"));
        const auto at = text.find ("\"trainable_params\"");
        EXPECT_NE (at, std::string::npos) << room;
        return text.substr (0, at);
    };
    const auto first = head (rooms[0]);
    for (size_t i = 1; i < rooms.size(); ++i)
        EXPECT_EQ (head (rooms[i]), first) << rooms[i] << " vs " << rooms[0];
}

INSTANTIATE_TEST_SUITE_P (Committed, RoomNetworkText, ::testing::ValuesIn (committedRooms()),
                          [] (const auto& info) { return info.param; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST (RoomNetworkText);
} // namespace
