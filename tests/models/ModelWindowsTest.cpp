// The models window, its list and the model selector, on the message thread against a real
// HTTP server on 127.0.0.1. Needs a display (xvfb-run -a).

#include "ModelsTestSupport.h"

#include <ModelManager.h>
#include <ModelSelectorComponent.h>

#include <juce_gui_basics/juce_gui_basics.h>

#if QV_MODELS_TEST_WITH_KIT
 #include <qv_ui/QuenvaldLookandFeel.h>
#endif

using namespace quenvald::ui;
using quenvald::test::HttpReply;

namespace
{
// The tests set the server's list reply under this path and look up the list requests it received
// by the same path.
const std::string listPath = "/algorithms/models";

// Builds a single left-alone click at position 0,0 for calling the list's handlers directly. Row
// and column are passed to the handler beside the event, so the position does not have to match
// the cell.
juce::MouseEvent clickOn (juce::Component& c)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {},
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                             &c, &c, now, {}, now, 1, false);
}

// Flattens a list into one string of id, name and local mark, such as "1:A(local),2:B", so that a
// single comparison checks the ids, the order and the local flags together.
juce::String entryNames (const ModelEntryList& entries)
{
    juce::StringArray out;

    for (const auto& e : entries)
        out.add (juce::String (e->id) + ":" + e->name + (e->isLocal ? "(local)" : ""));

    return out.joinIntoString (",");
}

// Gives the first row with this name, or -1. Callers that cast the result to size_t must know the
// name is there, because -1 would become a huge index.
int rowOf (const ModelEntryList& entries, const juce::String& name)
{
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i]->name == name)
            return (int) i;

    return -1;
}
} // namespace

// Fixture with a fresh home and an HTTP server of its own for each test. Replies, model files and
// changed timeouts are prepared first and the manager is built last, because it starts fetching
// the list as soon as it is constructed.
class ModelWindowsTest : public quenvald::test::FreshHome
{
protected:
    void SetUp() override
    {
        // The new HOME must be in place before the settings are asked for their folders, since the
        // user application-data folder lies under it.
        FreshHome::SetUp();
        settings = quenvald::test::casmirelModels();
        settings.downloadTimeoutMs = 5000;
        settings.listTimeoutMs = 5000;
        models = settings.getModelsFolder();
        ASSERT_TRUE (models.createDirectory().wasOk());

        // The product's settings file names the local server.
        juce::PropertiesFile::Options options;
        // A negative delay turns off JUCE's timed saving, so the file reaches the disk through the
        // explicit save() below, before a test builds its manager.
        options.millisecondsBeforeSaving = -1;
        juce::PropertiesFile file (settings.getSettingsFileLocation(), options);
        file.setValue ("model_server", juce::String (server.baseUrl()));
        ASSERT_TRUE (file.save());
    }

    void TearDown() override
    {
        quenvald::test::pumpFor (50);  // let pending asynchronous closes run before the next test
        FreshHome::TearDown();
    }

    // Sets the server's list reply. A path that starts with "http" goes in unchanged, and another
    // one is put under the local server's address. Names and paths are not escaped, so they must
    // not contain characters special to XML. An empty list gives a valid response without entries.
    void offer (const std::vector<std::pair<std::string, std::string>>& namesAndPaths)
    {
        std::string xml = "<Response>";

        for (const auto& [name, path] : namesAndPaths)
            xml += "<url name=\"" + name + "\">" + (path.rfind ("http", 0) == 0 ? path : server.url (path)) + "</url>";

        server.setReply (listPath, { 200, xml + "</Response>" });
    }

    // Pumps messages until the fetch has ended, then 20 ms more for whatever the end of the fetch
    // has posted. The comma expression makes the second half true, so the result tells only
    // whether the fetch ended in time; after a timeout the extra pumping is skipped.
    static bool waitForList (ModelManager& m)
    {
        return quenvald::test::pumpUntil ([&] { return ! m.isFetchingRemoteList(); }) && (quenvald::test::pumpFor (20), true);
    }

    // Creates parent folders as needed, so "sub/C.qvnd" works. A failing ASSERT here returns from
    // this helper only; the test is marked as failed but carries on.
    void addModelFile (const juce::String& relative, const juce::String& content = "model")
    {
        const auto f = models.getChildFile (relative);
        ASSERT_TRUE (f.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (f.replaceWithText (content));
    }

    // As a fixture member the server is listening before SetUp reads its address, and it outlives
    // the managers that tests create as locals.
    quenvald::test::LocalHttpServer server;
    ModelManagerSettings settings;
    juce::File models;
};

TEST_F (ModelWindowsTest, LocalModelsFirstThenOfferedOnesWithoutDuplicates)
{
    addModelFile ("A.qvnd");
    addModelFile ("sub/C.qvnd");
    // One offer for each outcome: "A" is already on disk and must not appear twice, "B" is new and
    // is listed, while the name with a path in it and the plain http address must both stay out of
    // the list.
    offer ({ { "A", "/m/A" }, { "B", "/m/B" }, { "../evil", "/m/evil" }, { "Plain", "http://models.example.com/p" } });

    ModelManager manager (settings);
    ASSERT_TRUE (waitForList (manager));
    EXPECT_EQ (entryNames (manager.getEntries()), "1:A(local),2:C(local),3:B");
    EXPECT_TRUE (manager.getStatusText().contains ("refused")) << manager.getStatusText();

    // Two refreshes in a row, the second without waiting for the first, must still end in the same
    // three rows with the same ids.
    manager.onRefreshClicked();
    manager.onRefreshClicked();
    ASSERT_TRUE (waitForList (manager));
    EXPECT_EQ (entryNames (manager.getEntries()), "1:A(local),2:C(local),3:B");

    const auto requests = server.requestsFor (listPath);
    // Only a lower bound is checked, so the test does not depend on whether overlapping refreshes
    // send one request or two.
    ASSERT_GE (requests.size(), 2u);
    EXPECT_EQ (requests.front().body, requests.back().body) << "the machine id changed between requests";
    EXPECT_TRUE (juce::String (requests.front().body).startsWith ("product=Casmirel&mach="));
}

TEST_F (ModelWindowsTest, ServerTroubleLeavesTheLocalModelsAndSaysSo)
{
    addModelFile ("A.qvnd");
    // The failing reply carries a well-formed list on purpose: if the manager read the body
    // without looking at the status 500, "B" would show up in the entries.
    server.setReply (listPath, { 500, "<Response><url name=\"B\">https://x.example/b</url></Response>" });

    ModelManager manager (settings);
    ASSERT_TRUE (waitForList (manager));
    EXPECT_EQ (entryNames (manager.getEntries()), "1:A(local)");
    EXPECT_TRUE (manager.getStatusText().contains ("unavailable"));
}

TEST_F (ModelWindowsTest, TheListRequestDoesNotBlockAndClosingCancelsIt)
{
    HttpReply slow { 200, "<Response/>" };
    // Reply delay and list timeout are both 60 s, so neither can end the fetch within the 15 s
    // allowed below. Only the manager's destruction can.
    slow.delayMs = 60000;
    server.setReply (listPath, slow);
    settings.listTimeoutMs = 60000;

    const auto start = juce::Time::getMillisecondCounter();
    {
        ModelManager manager (settings);
        EXPECT_TRUE (manager.isFetchingRemoteList());
        // Waits until the server has received the request, so that the manager is destroyed with a
        // request really under way and not before it was sent.
        ASSERT_TRUE (quenvald::test::pumpUntil ([&] { return ! server.requestsFor (listPath).empty(); }));
    }
    // The manager was destroyed at the closing brace above, so this time includes its destructor.
    // Waiting for the slow reply there would take about 60 s and fail the limit.
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 15000u);
}

TEST_F (ModelWindowsTest, StatusClickDownloadsAndDoubleClickChoosesOnlyLocalModels)
{
    const std::string body (70000, 'm');
    auto gate = std::make_shared<quenvald::test::Gate>();
    HttpReply held { 200, body, "application/octet-stream" };
    // The gate holds back the reply until gate->open(), which keeps the download running while the
    // test refreshes the list and clicks a second time.
    held.gate = gate;
    server.setReply ("/m/B", held);
    offer ({ { "B", "/m/B" } });
    addModelFile ("A.qvnd");

    ModelManager manager (settings);
    manager.setSize (400, 350);
    ASSERT_TRUE (waitForList (manager));
    auto& list = manager.getList();
    // Local models come first, so "A" is row 0 and "B" row 1. The refresh during the download
    // keeps this order, which is why rowB can be used throughout.
    const int rowB = rowOf (manager.getEntries(), "B");
    ASSERT_EQ (rowB, 1);

    juce::StringArray chosen;
    int closes = 0;
    // Both callbacks only record what happened. The manager belongs to the test, so it stays
    // usable after it has asked to be closed.
    manager.onModelChosen = [&] (juce::String p) { chosen.add (p); };
    manager.onClose = [&] { ++closes; };

    list.cellDoubleClicked (rowB, 1, clickOn (list));   // not on disk: nothing
    list.cellClicked (rowB, 1, clickOn (list));         // the name column: nothing
    // Leaves time for a wrongly started download or close to show itself; checking at once would
    // pass even if one had been posted.
    quenvald::test::pumpFor (100);
    EXPECT_TRUE (server.requestsFor ("/m/B").empty());
    EXPECT_EQ (closes, 0);
    EXPECT_TRUE (chosen.isEmpty());

    // Column 2 shows the status, and a click there starts the download. The busy flag must be set
    // by the time the handler returns, as no messages are pumped in between.
    list.cellClicked (rowB, 2, clickOn (list));
    auto entryB = manager.getEntries()[(size_t) rowB];
    EXPECT_TRUE (entryB->busy.load());

    // A refresh while the download runs keeps showing the same download.
    ASSERT_TRUE (quenvald::test::pumpUntil ([&] { return ! server.requestsFor ("/m/B").empty(); }));
    manager.onRefreshClicked();
    ASSERT_TRUE (waitForList (manager));
    // Compares pointers, not names: the refreshed list must hold the very same entry object. A new
    // entry called "B" would fail here, and the one watched below would no longer be the one on
    // show.
    EXPECT_EQ (manager.getEntries()[(size_t) rowOf (manager.getEntries(), "B")], entryB);
    list.cellClicked (rowB, 2, clickOn (list));  // no second job for the same model

    gate->open();
    ASSERT_TRUE (quenvald::test::pumpUntil ([&] { return entryB->isLocal.load(); }));
    EXPECT_EQ (ModelListComponent::getStatusText (*entryB), "available");
    // One request in total, although the status cell was clicked twice while the reply was held
    // back.
    EXPECT_EQ (server.requestsFor ("/m/B").size(), 1u);

    list.cellDoubleClicked (rowB, 1, clickOn (list));
    // The close may arrive through the message queue, so it is awaited. By then exactly one path
    // must have been reported, the full path of the downloaded file with the product's extension.
    ASSERT_TRUE (quenvald::test::pumpUntil ([&] { return closes == 1; }));
    EXPECT_EQ (chosen.joinIntoString ("|"), models.getChildFile ("B.qvnd").getFullPathName());

    // After a refresh the downloaded model is an ordinary local one.
    manager.onRefreshClicked();
    ASSERT_TRUE (waitForList (manager));
    // "B" has moved from the offered models to the local ones; the server still offers it, yet it
    // is listed once.
    EXPECT_EQ (entryNames (manager.getEntries()), "1:A(local),2:B(local)");
}

TEST_F (ModelWindowsTest, AFailedDownloadSaysSoInTheWindow)
{
    server.setReply ("/m/B", { 404, "<Response><error>missing</error></Response>" });
    offer ({ { "B", "/m/B" } });

    ModelManager manager (settings);
    ASSERT_TRUE (waitForList (manager));
    // "B" is the only entry, hence row 0. The entry is kept so that the same object can be
    // followed through the failure and the second attempt.
    ASSERT_TRUE (manager.getList().startDownload (0));
    auto entry = manager.getEntries()[0];

    ASSERT_TRUE (quenvald::test::pumpUntil ([&] { return manager.getStatusText().contains ("failed"); }));
    EXPECT_TRUE (manager.getStatusText().contains ("404")) << manager.getStatusText();
    EXPECT_EQ (ModelListComponent::getStatusText (*entry), "failed, click to retry");
    // The listing includes subfolders and files of any extension, so neither a partial file nor
    // the body of the error reply may remain.
    EXPECT_EQ (quenvald::test::listTree (models).size(), 0);

    // The entry can be tried again.
    server.setReply ("/m/B", { 200, "ok now", "application/octet-stream" });
    // The server's answer has been replaced just above, so the second attempt on the same row
    // succeeds and must turn the same entry into a local one.
    ASSERT_TRUE (manager.getList().startDownload (0));
    ASSERT_TRUE (quenvald::test::pumpUntil ([&] { return entry->isLocal.load(); }));
    EXPECT_EQ (models.getChildFile ("B.qvnd").loadFileAsString(), "ok now");
}

//==============================================================================
class ModelSelectorTest : public ModelWindowsTest
{
protected:
    // Plays the part of an editor that contains the selector: it records each reported path and
    // the parent component passed along with it.
    struct Owner : juce::Component
    {
        Owner (const ModelManagerSettings& s) : selector (std::make_unique<ModelSelectorComponent> (s))
        {
            setSize (550, 460);
            addAndMakeVisible (*selector);
            selector->setBounds (10, 10, 250, 14);
            selector->onModelChanged = [this] (juce::String path, juce::Component* parent)
            {
                reported.add (path);
                lastParent = parent;
            };
        }

        // Held by pointer so that a test can destroy the selector while its owner lives on.
        std::unique_ptr<ModelSelectorComponent> selector;
        juce::StringArray reported;
        juce::Component* lastParent = nullptr;
    };

    // Writes the box as id and text, such as "1:default,2:a", to check ids and order in one
    // comparison.
    static juce::String items (const juce::ComboBox& box)
    {
        juce::StringArray out;

        for (int i = 0; i < box.getNumItems(); ++i)
            out.add (juce::String (box.getItemId (i)) + ":" + box.getItemText (i));

        return out.joinIntoString (",");
    }
};

TEST_F (ModelSelectorTest, ListsDefaultAndTheModelFilesAndCreatesTheFolder)
{
    // SetUp has already made the folder, so it is removed here to show that building a selector
    // creates it again.
    ASSERT_TRUE (models.deleteRecursively());
    {
        Owner owner (settings);
        EXPECT_TRUE (models.isDirectory());
        EXPECT_EQ (items (owner.selector->getComboBox()), "1:default");
        EXPECT_EQ (owner.selector->getComboBox().getSelectedId(), 1);
        // Filling the box and selecting the default must not be reported as a change, not even by
        // a message that arrives later.
        quenvald::test::pumpFor (100);
        EXPECT_TRUE (owner.reported.isEmpty());
    }

    addModelFile ("a.qvnd");
    addModelFile ("b/b2.qvnd");
    // The extension of this file begins with the right one, so it would slip in if the search
    // matched just the start of the extension.
    addModelFile ("ignored.qvnd2");
    Owner owner (settings);
    // The default entry has id 1 and the files follow from 2. A model in a subfolder appears under
    // its bare name, without the folder.
    EXPECT_EQ (items (owner.selector->getComboBox()), "1:default,2:a,3:b2");

    // Saved state names a model; only plain names inside the folder are honoured.
    EXPECT_TRUE (owner.selector->selectModelByName ("b2"));
    EXPECT_EQ (owner.selector->getComboBox().getSelectedId(), 3);
    EXPECT_EQ (owner.selector->getSelectedModelName(), "b2");
    // A name with a path in it is turned down although a model "a" exists. The refusal also
    // changes the selection: it goes from "b2" back to the default, whose model name is empty.
    EXPECT_FALSE (owner.selector->selectModelByName ("../Models/a"));
    EXPECT_EQ (owner.selector->getComboBox().getSelectedId(), 1);
    EXPECT_EQ (owner.selector->getSelectedModelName(), "");
    quenvald::test::pumpFor (100);
    // Selecting by name, successful or not, is silent; the owner is told of none of these changes.
    EXPECT_TRUE (owner.reported.isEmpty());
}

TEST_F (ModelSelectorTest, GearOpensTheWindowInTheOwnerAndEscapeClosesIt)
{
    offer ({});
    Owner owner (settings);
    auto& selector = *owner.selector;

    selector.toggleModelsWindow();
    auto* window = selector.getModelsWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getParentComponent(), &owner);
    // The window is centred in the 550 by 460 owner: (550 - 400) / 2 = 75 and (460 - 350) / 2 =
    // 55.
    EXPECT_EQ (window->getBounds(), juce::Rectangle<int> (75, 55, 400, 350));
    EXPECT_FALSE (window->isOnDesktop());
    EXPECT_EQ (window->getTitleBarHeight(), 0);
    EXPECT_EQ (window->getManager().getList().getHeader().getColumnName (1), "Name");
    EXPECT_EQ (window->getManager().getList().getHeader().getColumnWidth (2), 160);
    waitForList (window->getManager());

    // Called through the base type, where keyPressed is public whatever access the window class
    // gives it. The window goes away later through the message queue, so the test pumps for it.
    EXPECT_TRUE (static_cast<juce::Component*> (window)->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    ASSERT_TRUE (quenvald::test::pumpUntil ([&] { return selector.getModelsWindow() == nullptr; }));
    EXPECT_EQ (owner.getNumChildComponents(), 1);

    selector.toggleModelsWindow();
    ASSERT_NE (selector.getModelsWindow(), nullptr);
    selector.toggleModelsWindow();
    // Unlike Escape, toggling closes the window before the call returns, so nothing is pumped
    // here. The one child left in the owner is the selector.
    EXPECT_EQ (selector.getModelsWindow(), nullptr);
    EXPECT_EQ (owner.getNumChildComponents(), 1);

    // The window's own "X" closes it through the selector.
    selector.toggleModelsWindow();
    juce::Button* closeButton = nullptr;

    for (auto* child : selector.getModelsWindow()->getManager().getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*> (child); b != nullptr && b->getButtonText() == "X")
            closeButton = b;

    ASSERT_NE (closeButton, nullptr);
    // triggerClick only posts the click, so the button's handler runs during the pumping that
    // follows. The button must not be used after that, since it goes with the window.
    closeButton->triggerClick();
    ASSERT_TRUE (quenvald::test::pumpUntil ([&] { return selector.getModelsWindow() == nullptr; }));
    EXPECT_EQ (owner.getNumChildComponents(), 1);
}

TEST_F (ModelSelectorTest, AChoiceInTheWindowIsSelectedAndReported)
{
    addModelFile ("a.qvnd");
    offer ({});
    Owner owner (settings);
    auto& selector = *owner.selector;

    selector.toggleModelsWindow();
    auto& manager = selector.getModelsWindow()->getManager();
    waitForList (manager);

    // A model that arrived while the window was open can be chosen at once.
    addModelFile ("late.qvnd");
    // The combo box was filled before this file existed, so choosing "late" works only if the
    // selector also brings its own list up to date.
    manager.onRefreshClicked();
    waitForList (manager);
    const int row = rowOf (manager.getEntries(), "late");
    ASSERT_GE (row, 0);

    manager.getList().cellDoubleClicked (row, 1, clickOn (manager.getList()));
    // Waits for both effects together, so the test does not depend on whether the window closes
    // first or the path is reported first.
    ASSERT_TRUE (quenvald::test::pumpUntil ([&] { return selector.getModelsWindow() == nullptr && ! owner.reported.isEmpty(); }));

    const auto latePath = models.getChildFile ("late.qvnd").getFullPathName();
    EXPECT_EQ (owner.reported.joinIntoString ("|"), latePath);
    EXPECT_EQ (owner.lastParent, &owner);
    EXPECT_EQ (selector.getComboBox().getText(), "late");

    // The selected file disappears: after the window opens and closes the owner hears "BASE_MODEL".
    ASSERT_TRUE (juce::File (latePath).deleteFile());
    selector.toggleModelsWindow();
    // The first toggle opens the window and this one closes it. The report may come later, so the
    // test waits for the second one; the first was the path of "late".
    selector.toggleModelsWindow();
    ASSERT_TRUE (quenvald::test::pumpUntil ([&] { return owner.reported.size() == 2; }));
    EXPECT_EQ (owner.reported[1], "BASE_MODEL");
    // Zero is what a JUCE combo box returns when nothing is selected. The box does not fall back
    // to the default entry, whose id is 1.
    EXPECT_EQ (selector.getComboBox().getSelectedId(), 0);
}

TEST_F (ModelSelectorTest, TheWindowGoesWithItsSelector)
{
    offer ({});
    Owner owner (settings);
    owner.selector->toggleModelsWindow();
    // A SafePointer turns null when its component is deleted, which makes it possible to ask about
    // the window after it has gone.
    juce::Component::SafePointer<ModelsWindow> window (owner.selector->getModelsWindow());
    ASSERT_NE (window.getComponent(), nullptr);

    // A close already on its way when the selector goes must find nothing to call.
    window->getManager().requestClose();
    // No messages have been pumped since the close was requested, so it can still be pending when
    // the selector is destroyed. The window must be gone as soon as reset() returns.
    owner.selector.reset();
    EXPECT_EQ (window.getComponent(), nullptr);
    EXPECT_EQ (owner.getNumChildComponents(), 0);
    // A close still in the queue is delivered here, where a callback into the destroyed selector
    // would show up.
    quenvald::test::pumpFor (100);
}

//==============================================================================
TEST_F (ModelWindowsTest, RendersTheModelsWindow)
{
    addModelFile ("Broadcast Voice.qvnd");
    addModelFile ("Podcast Room.qvnd");

    // The first chunk is 32768 of 100000 bytes, which is 32.8 per cent and is shown as 32. The 60
    // s pause after it keeps the row at that value while the picture is taken.
    HttpReply partial { 200, std::string (100000, 'x'), "application/octet-stream", 100000 };
    partial.chunkSize = 32768;
    partial.chunkPauseMs = 60000;
    server.setReply ("/m/Stage", partial);
    server.setReply ("/m/Broken", { 404, "<Response/>" });
    offer ({ { "Stage", "/m/Stage" }, { "Broken", "/m/Broken" }, { "Field Recorder", "/m/F" } });
    // Raised from the fixture's 5 s to the length of the pause between chunks, so that the stalled
    // download still counts as running.
    settings.downloadTimeoutMs = 60000;

   #if QV_MODELS_TEST_WITH_KIT
    // As in a product's editor, which installs its theme as the default look-and-feel.
    QuenvaldLookandFeel theme;
    juce::LookAndFeel::setDefaultLookAndFeel (&theme);
    // Takes the theme out again on every way out of the test, including a failed ASSERT. Being
    // declared after the theme, it is destroyed first, so the default never points to a dead
    // object.
    struct ResetTheme { ~ResetTheme() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); } } resetTheme;
   #endif

    juce::Component parent;
    parent.setSize (550, 460);
    ModelsWindow* window = new ModelsWindow (settings);
    window->setBounds (75, 55, 400, 350);
    parent.addAndMakeVisible (window);
    auto& manager = window->getManager();
    ASSERT_TRUE (waitForList (manager));

    auto& list = manager.getList();
    ASSERT_TRUE (list.startDownload (rowOf (manager.getEntries(), "Stage")));
    ASSERT_TRUE (list.startDownload (rowOf (manager.getEntries(), "Broken")));
    auto stage = manager.getEntries()[(size_t) rowOf (manager.getEntries(), "Stage")];
    // Waits until both downloads have reached the state to be drawn: one stopped at 32 per cent,
    // the other failed. "Field Recorder" is never started and shows an untouched row.
    ASSERT_TRUE (quenvald::test::pumpUntil ([&] { return stage->progress == 32 && manager.getStatusText().contains ("failed"); }));
    quenvald::test::pumpFor (300);

    // At scale 1.0 one image pixel is one unit of the component's coordinates, which the pixel
    // checks below rely on.
    const auto image = window->createComponentSnapshot (window->getLocalBounds(), true, 1.0f);
    ASSERT_EQ (image.getWidth(), 400);
    // The manager fills the window (no frame around it): outline, background, frame of the list.
    EXPECT_EQ (manager.getBoundsInParent(), juce::Rectangle<int> (0, 0, 400, 350));
    const auto at = manager.getBoundsInParent().getTopLeft();
    // Opposite corners must show the white outline. The next two checks look at the dark
    // background near the top and the grey list frame at the left. The same colours are expected
    // with and without the theme.
    EXPECT_EQ (image.getPixelAt (0, 0).getARGB(), 0xffffffffu);
    EXPECT_EQ (image.getPixelAt (399, 349).getARGB(), 0xffffffffu);
    EXPECT_EQ (image.getPixelAt (at.x + 100, at.y + 4).getARGB(), 0xff0f0f0fu);
    EXPECT_EQ (image.getPixelAt (at.x + 7, at.y + 200).getARGB(), 0xff646464u);

    const auto out = home.getChildFile ("ModelsWindow.png");
    {
        // The inner block closes the stream, so the picture is completely written before it is
        // copied.
        juce::FileOutputStream stream (out);
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, stream));
    }

    // The home folder is deleted in TearDown; setting this variable to a folder is the way to keep
    // the picture.
    if (const auto* dir = std::getenv ("QV_MODELS_SNAPSHOT_DIR"))
        out.copyFileTo (juce::File (dir).getChildFile ("ModelsWindow.png"));

    // A JUCE component does not own its children, so the window is deleted by hand. It removes
    // itself from the parent as it goes.
    delete window;
}

TEST_F (ModelWindowsTest, EachProductUsesItsOwnCodeFolderAndExtension)
{
    auto drevnik = quenvald::test::drevnikModels();
    drevnik.downloadTimeoutMs = 5000;
    const auto folder = drevnik.getModelsFolder();
    ASSERT_TRUE (folder.createDirectory().wasOk());
    ASSERT_TRUE (folder.getChildFile ("Own.qvnd2").replaceWithText ("x"));
    // Same folder, but the other product's extension: it must not be listed.
    ASSERT_TRUE (folder.getChildFile ("Foreign.qvnd").replaceWithText ("x"));

    juce::PropertiesFile::Options options;
    options.millisecondsBeforeSaving = -1;
    juce::PropertiesFile file (drevnik.getSettingsFileLocation(), options);
    file.setValue ("model_server", juce::String (server.baseUrl()));
    // This file is handed over by pointer and not saved first. It must outlive the manager, which
    // holds here because it is declared earlier and so destroyed later.
    drevnik.settingsFile = &file;

    server.setReply ("/m/New", { 200, "enciphered model", "application/octet-stream" });
    offer ({ { "New", "/m/New" } });

    ModelManager manager (drevnik);
    ASSERT_TRUE (waitForList (manager));
    EXPECT_EQ (entryNames (manager.getEntries()), "1:Own(local),2:New");
    // The request names the product by its code "Drevnik2", not by its folder name "Drevnik".
    EXPECT_TRUE (juce::String (server.requestsFor (listPath).back().body).startsWith ("product=Drevnik2&mach="));

    ASSERT_TRUE (manager.getList().startDownload (1));
    ASSERT_TRUE (quenvald::test::pumpUntil ([&] { return manager.getEntries()[1]->isLocal.load(); }));
    // The bytes are stored just as they were sent, under this product's extension, and nothing may
    // land in the other product's folder.
    EXPECT_EQ (folder.getChildFile ("New.qvnd2").loadFileAsString(), "enciphered model");
    EXPECT_FALSE (folder.getChildFile ("New.qvnd").exists());
    EXPECT_FALSE (models.getChildFile ("New.qvnd").exists());
}
