// A network that does not load is said in the editor, with what runs instead.
#include "editor_fixture.h"

namespace casmirel::test
{
TEST_F (EditorFixture, ANetworkThatDidNotLoadIsShownInTheEditor)
{
    auto editor = std::make_unique<Editor> (*processor);
    EXPECT_FALSE (editor->networkStatus.isVisible());

    // A broken dynamic text keeps the running network and says so.
    ASSERT_TRUE (processor->masterEngine.estimator->hasModel());
    EXPECT_FALSE (processor->loadDynamicNetwork ("{\"class_name\": \"Model\", \"config\": "));
    EXPECT_TRUE (processor->masterEngine.estimator->hasModel());
    editor->networkStatus.refresh();
    EXPECT_TRUE (editor->networkStatus.isVisible());
    EXPECT_EQ (editor->networkStatus.getText(), "Dynamic network not loaded: the previous network runs");
    EXPECT_TRUE (editor->networkStatus.getTooltip().startsWith ("dynamic: ")) << editor->networkStatus.getTooltip();

    // A broken analysis text as well: both are said.
    EXPECT_FALSE (processor->loadAnalysisNetwork ("not a model"));
    editor->networkStatus.refresh();
    EXPECT_EQ (editor->networkStatus.getText(),
               juce::String ("Dynamic network not loaded: the previous network runs; Analysis network not loaded: ")
                   + (processor->analysisEstimator.hasModel() ? "learning uses the previous one" : "learning is not available"));

    // A processor whose dynamic network never built: no correction in dynamic mode.
    editor.reset();
    TamskVstAudioProcessor fresh;
    fresh.masterEngine.estimator->install (nullptr);
    EXPECT_FALSE (fresh.loadDynamicNetwork ("[]"));
    Editor freshEditor (fresh);
    EXPECT_TRUE (freshEditor.networkStatus.getText().startsWith ("Dynamic network not loaded: dynamic mode applies no correction"))
        << freshEditor.networkStatus.getText();
}
} // namespace casmirel::test
