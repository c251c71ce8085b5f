// A network that does not build is said in the editor, with what runs instead.
#include "EditorTestSupport.h"

#include "tarnavel/EmbeddedNetworks.h"

using namespace tarnaveltest;

TEST_F (EditorTest, ANetworkThatDidNotBuildIsShownInTheEditor)
{
    auto editor = makeEditor();
    EXPECT_FALSE (editor->networkStatus.isVisible());

    // A broken denoise text: the running network stays, and the editor says so.
    const auto runningDenoise = processor->masterEngine.denoiseModel.getNetwork();
    ASSERT_NE (runningDenoise, nullptr);
    processor->installBuiltNetworks (tarnavel::buildNetworksFromTexts ("{\"class_name\": \"Model\", \"config\": ", {}));
    EXPECT_EQ (processor->masterEngine.denoiseModel.getNetwork(), runningDenoise);
    EXPECT_TRUE (processor->getLoadError().startsWith ("denoise_model.json: ")) << processor->getLoadError();

    editor->networkStatus.refresh();
    EXPECT_TRUE (editor->networkStatus.isVisible());
    EXPECT_EQ (editor->networkStatus.getText(), "Noise Reduction network not loaded: the previous network runs");
    EXPECT_EQ (editor->networkStatus.getTooltip(), processor->getLoadError().trim());

    // Without a network at all for the stage: it leaves the sound as it is.
    processor->installNetworks (nullptr, processor->masterEngine.eqModel.getNetwork());
    processor->installBuiltNetworks (tarnavel::buildNetworksFromTexts ("not a model", {}));
    EXPECT_EQ (processor->masterEngine.denoiseModel.getNetwork(), nullptr);
    editor->networkStatus.refresh();
    EXPECT_EQ (editor->networkStatus.getText(), "Noise Reduction network not loaded: that stage leaves the sound as it is");

    // The timer picks a change up by itself; a good build clears the line.
    processor->installBuiltNetworks (tarnavel::buildEmbeddedNetworks());
    EXPECT_TRUE (processor->getLoadError().isEmpty());
    EXPECT_TRUE (pumpUntil ([&] { return ! editor->networkStatus.isVisible(); }, 3000));
}
