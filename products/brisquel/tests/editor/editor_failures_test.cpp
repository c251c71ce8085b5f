// A network that does not build is said in the editor, with what runs instead.
#include "EditorTestSupport.h"

#include "brisquel/ReverbModel.h"

using namespace brisqueltest;

TEST_F (EditorTest, ARoomWhoseNetworkDidNotBuildIsShownInTheEditor)
{
    // With every network built the line stays hidden.
    {
        auto editor = makeEditor();
        EXPECT_FALSE (editor->networkStatus.isVisible());
        EXPECT_TRUE (editor->networkStatus.getText().isEmpty());
    }

    // The small room from a broken text: its holder has no network and says why.
    auto factory = [] (const juce::String& name) -> std::unique_ptr<brisquel::ReverbModel> {
        if (name != "small")
            return brisquel::createReverbModel (name);
        std::string error;
        auto holder = brisquel::createReverbModelFromText ("{\"class_name\": \"Model\", \"config\": ", &error);
        if (! holder->hasModel())
            throw std::runtime_error (error.empty() ? "no network" : error);
        return holder;
    };
    brisquel::TamskVstAudioProcessor broken (factory);
    ASSERT_EQ (broken.getLoadErrors().size(), 1);

    brisquel::TamskVstAudioProcessorEditor editor (broken);
    EXPECT_TRUE (editor.networkStatus.isVisible());
    EXPECT_EQ (editor.networkStatus.getText(), "No small-room network (no reduction)");
    EXPECT_TRUE (editor.networkStatus.getTooltip().startsWith ("small: ")) << editor.networkStatus.getTooltip();
    EXPECT_GT (editor.networkStatus.getTooltip().length(), 7);
    EXPECT_EQ (editor.networkStatus.getParentComponent(), &editor);
    EXPECT_TRUE (editor.getLocalBounds().contains (editor.networkStatus.getBounds()));
    EXPECT_EQ (editor.networkStatus.findColour (juce::Label::textColourId).getARGB(),
               quenvald::ui::NetworkStatusLine::colour);
}
