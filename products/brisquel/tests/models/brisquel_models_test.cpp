// Every committed Brisquel room-network text loads through the model library and reproduces
// the reference outputs recorded by the trainer when it exported the text.
#include "model_reference_cases.h"

#include <gtest/gtest.h>

namespace
{
const quenvald::test::ModelTextSet& roomTexts()
{
    static const auto set = quenvald::test::modelTextsOf (QV_SOURCE_DIR, "brisquel", { "small", "medium", "large" });
    return set;
}

class RoomNetworkText : public ::testing::TestWithParam<std::string> {};

TEST_P (RoomNetworkText, LoadsAndReproducesTrainerOutputs)
{
    quenvald::test::expectTextReproducesReferenceCases (roomTexts(), GetParam());
}

// Everything before the parameters (the architecture and the converter's settings) is the same
// in every room's text; only the trained values and the hash differ.
TEST (RoomNetworkTexts, ShareOneArchitecture)
{
    const auto rooms = roomTexts().committed();
    if (rooms.size() < 2)
        GTEST_SKIP() << "fewer than two room texts committed";
    const auto head = [&] (const std::string& room) {
        const auto text = roomTexts().readText (room);
        const auto at = text.find ("\"trainable_params\"");
        EXPECT_NE (at, std::string::npos) << room;
        return text.substr (0, at);
    };
    const auto first = head (rooms[0]);
    for (size_t i = 1; i < rooms.size(); ++i)
        EXPECT_EQ (head (rooms[i]), first) << rooms[i] << " vs " << rooms[0];
}

INSTANTIATE_TEST_SUITE_P (Committed, RoomNetworkText, ::testing::ValuesIn (roomTexts().committed()),
                          [] (const auto& info) { return info.param; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST (RoomNetworkText);
} // namespace
