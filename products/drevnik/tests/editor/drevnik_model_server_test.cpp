// Drevnik's model manager end to end against a model server on 127.0.0.1: the settings window's
// models window asks for Drevnik's list ("Drevnik2"), downloads an enciphered ".qvnd2" model into
// Drevnik's Models folder, and the model chosen there runs in all three network holders and is
// named in the saved state. Under an X display.
#include "drevnik/ModelFile.h"
#include "drevnik/PluginEditor.h"
#include "drevnik/PluginProcessor.h"

#include "LocalHttpServer.h"
#include "message_pump.h"

#include <ModelManager.h>
#include <ModelSelectorComponent.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
using quenvald::test::pump;
using quenvald::test::pumpUntil;

juce::MouseEvent clickOn (juce::Component& c, juce::Point<float> at = {})
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, {}, juce::MouseInputSource::defaultPressure,
                             0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, at, now, 1, false);
}

int rowOf (const quenvald::ui::ModelEntryList& entries, const juce::String& name)
{
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i]->name == name)
            return (int) i;
    return -1;
}

juce::String stateModelOf (drevnik::TamskVstAudioProcessor& p)
{
    juce::MemoryBlock state;
    p.getStateInformation (state);
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    return xml != nullptr ? xml->getStringAttribute ("current_model", "<absent>") : "<no xml>";
}

TEST (DrevnikModelServer, ADownloadedModelIsListedChosenAndRunsInEveryHolder)
{
    const auto home = juce::File::createTempFile ("drevnik-model-server-test");
    ASSERT_TRUE (home.createDirectory());
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    ::unsetenv ("XDG_CONFIG_HOME");

    // A key of this test's own, installed in the product's folder, and a model enciphered with it.
    std::string key;
    juce::Random random;
    for (int i = 0; i < 20; ++i)
        key += "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[random.nextInt (62)];
    ASSERT_TRUE (drevnik::modelfiles::keyFile().create().wasOk());
    ASSERT_TRUE (drevnik::modelfiles::keyFile().replaceWithText (key));
    const auto text = juce::File (QV_NN_FIXTURES_DIR).getChildFile ("noise_model_1.json").loadFileAsString().toStdString();
    const auto enciphered = drevnik::modelfiles::encipher (text, key);

    quenvald::test::LocalHttpServer server;
    const std::string listPath = "/algorithms/models";
    server.setReply (listPath, { 200, "<Response><url name=\"Street Noise\">" + server.url ("/m/street") + "</url>"
                                      "<url name=\"../escape\">" + server.url ("/m/escape") + "</url></Response>" });
    server.setReply ("/m/street", { 200, std::string (static_cast<const char*> (enciphered.getData()), enciphered.getSize()),
                                    "application/octet-stream" });
    {
        // The model server comes from Drevnik's settings file.
        const auto settings = drevnik::modelfiles::modelManagerSettings();
        juce::PropertiesFile::Options options;
        options.millisecondsBeforeSaving = -1;
        juce::PropertiesFile file (settings.getSettingsFileLocation(), options);
        file.setValue ("model_server", juce::String (server.baseUrl()));
        ASSERT_TRUE (file.save());
    }

    auto processor = std::make_unique<drevnik::TamskVstAudioProcessor>();
    processor->setPlayConfigDetails (2, 2, 48000.0, 512);
    processor->prepareToPlay (48000.0, 512);
    {
        auto editor = std::make_unique<drevnik::TamskVstAudioProcessorEditor> (*processor);
        editor->setVisible (true);
        editor->showSettingsWindow();
        auto* s = editor->getSettingsContent();
        ASSERT_NE (s, nullptr);
        auto& selector = s->modelSelector;

        selector.getManagerButton().triggerClick();
        ASSERT_TRUE (pumpUntil ([&] { return selector.getModelsWindow() != nullptr; }, 2000));
        auto& manager = selector.getModelsWindow()->getManager();
        ASSERT_TRUE (pumpUntil ([&] { return ! manager.isFetchingRemoteList(); }, 10000));
        pump (20);

        // Drevnik's product code went to the server; a name with a path in it was dropped.
        ASSERT_FALSE (server.requestsFor (listPath).empty());
        EXPECT_TRUE (juce::String (server.requestsFor (listPath).back().body).startsWith ("product=Drevnik2&mach="));
        ASSERT_EQ (manager.getEntries().size(), 1u);
        const int row = rowOf (manager.getEntries(), "Street Noise");
        ASSERT_EQ (row, 0);

        // A press on "click to download!" (the "Status" cell), found where the editor's own
        // hit test puts it, downloads the model into the Models folder under Drevnik's extension.
        auto& list = manager.getList();
        EXPECT_EQ (quenvald::ui::ModelListComponent::getStatusText (*manager.getEntries()[(size_t) row]), "click to download!");
        const auto cell = list.getCellPosition (2, row, true);
        const auto inEditor = editor->getLocalPoint (&list, cell.getCentre());
        auto* target = editor->getComponentAt (inEditor);
        ASSERT_TRUE (target != nullptr && (target == &list || list.isParentOf (target)));
        const auto press = clickOn (*target, target->getLocalPoint (editor.get(), inEditor).toFloat());
        target->mouseDown (press);
        target->mouseUp (press);
        auto entry = manager.getEntries()[(size_t) row];
        ASSERT_TRUE (pumpUntil ([&] { return entry->isLocal.load(); }, 20000));
        const auto file = drevnik::modelfiles::modelsFolder().getChildFile ("Street Noise.qvnd2");
        EXPECT_EQ (file.getSize(), (juce::int64) enciphered.getSize());
        EXPECT_FALSE (drevnik::modelfiles::modelsFolder().getChildFile ("Street Noise.temp").exists());

        // A double-click chooses it: it loads in the background and runs in all three holders.
        list.cellDoubleClicked (row, 1, clickOn (list));
        ASSERT_TRUE (pumpUntil ([&] { return processor->getCurrentModel() == "Street Noise"
                                             && ! processor->getModelLoader().isBusy(); }, 20000))
            << processor->getCurrentModel();
        for (int band = 0; band < 3; ++band)
            EXPECT_EQ (processor->masterEngine.holder (band)->getModelName(), "Street Noise") << band;
        ASSERT_TRUE (pumpUntil ([&] { return selector.getComboBox().getText() == "Street Noise"; }, 5000))
            << selector.getComboBox().getText();
        EXPECT_TRUE (pumpUntil ([&] { return selector.getCaption().getText() == "Current algorithm: "; }, 5000))
            << selector.getCaption().getText();
        EXPECT_EQ (stateModelOf (*processor), "Street Noise");
    }

    // A fresh instance recalls it from the state.
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    auto second = std::make_unique<drevnik::TamskVstAudioProcessor>();
    second->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (second->getCurrentModel(), "Street Noise");

    pump (20);
    second.reset();
    processor.reset();
    home.deleteRecursively();
}
} // namespace
