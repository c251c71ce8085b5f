#pragma once

#include "ModelEntry.h"
#include "ModelManagerSettings.h"
#include "ModelServerClient.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>

namespace quenvald::ui
{

/** The table of the models window: the models on disk ("available") and the ones the server
    offers ("click to download!", then the progress). A click in the "Status" column of an
    offered model downloads it on the list's pool of three threads; a double-click on a model
    on disk chooses it. The table re-reads its entries every 200 ms, which is how download
    progress reaches the screen. */
class ModelListComponent : public juce::TableListBox,
                           public juce::TableListBoxModel,
                           private juce::Timer
{
public:
    ModelListComponent (ModelEntryList* entries, const ModelManagerSettings& settings);
    ~ModelListComponent() override;

    void paint (juce::Graphics&) override;

    int getNumRows() override;
    void paintRowBackground (juce::Graphics&, int row, int width, int height, bool rowIsSelected) override;
    void paintCell (juce::Graphics&, int row, int columnId, int width, int height, bool rowIsSelected) override;
    void cellClicked (int row, int columnId, const juce::MouseEvent&) override;
    void cellDoubleClicked (int row, int columnId, const juce::MouseEvent&) override;

    /** What the "Status" column shows for an entry. */
    static juce::String getStatusText (const ModelEntry& entry);

    /** Starts the download of a row's entry when it is an idle offered model; returns whether
        a job was queued. (What a click in the "Status" column does.) */
    bool startDownload (int row);

    /** The entry of a download that is queued or running for this model name, if any. */
    std::shared_ptr<ModelEntry> findActiveDownload (const juce::String& name) const;

    int getNumActiveDownloads() const;

    std::function<void (juce::String)> onModelChosen;
    std::function<void()> onClose;
    /** Called on the message thread with the reason when a download fails. */
    std::function<void (juce::String)> onDownloadFailed;

private:
    void timerCallback() override;
    ModelEntry* getEntry (int row) const;

    juce::ThreadPool downloadPool { 3 };
    ModelEntryList* entries = nullptr;
    const ModelManagerSettings settings;
    std::map<juce::String, std::shared_ptr<ModelEntry>> activeDownloads;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModelListComponent)
};

//==============================================================================
/** The content of the models window: title, the three text buttons, the list, the model
    entries and the model-list request to the server. The request runs on a thread of its
    own; its entries are appended on the message thread when the reply has been read. */
class ModelManager : public juce::Component
{
public:
    explicit ModelManager (const ModelManagerSettings& settings);
    ~ModelManager() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Rebuilds the entry list from the model files in the Models folder. */
    void scanLocalModels();

    /** Asks the model server for its models (in the background); the ones not on disk are
        appended to the entries when the reply arrives. A request still running is cancelled. */
    void fetchRemoteModelList();

    void onRefreshClicked();
    void openModelsFolder();

    /** Calls onClose from the message loop (never from inside a click on one of the
        components that closing deletes). */
    void requestClose();

    const ModelEntryList& getEntries() const noexcept  { return entries; }
    ModelListComponent& getList() noexcept             { return list; }
    juce::Button& getCloseButton() noexcept            { return *closeButton; }
    juce::Button& getFolderButton() noexcept           { return folderButton; }
    juce::Button& getRefreshButton() noexcept          { return refreshButton; }
    bool isFetchingRemoteList() const;
    juce::String getStatusText() const                 { return statusText; }

    std::function<void()> onClose;
    std::function<void (juce::String)> onModelChosen;

private:
    class ListFetch;

    void applyRemoteReply (int generation, const ModelListReply& reply);
    void cancelFetch();
    void setStatus (const juce::String& text, bool isError);

    const ModelManagerSettings settings;
    ModelEntryList entries;
    std::unique_ptr<ListFetch> fetch;
    int generation = 0;
    ModelListComponent list { &entries, settings };
    std::unique_ptr<juce::Button> closeButton;  // "X", or the kit's cross (variant.crossCloseButton)
    juce::TextButton folderButton { "local folder" }, refreshButton { "refresh" };
    juce::String statusText;
    bool statusIsError = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModelManager)
};

//==============================================================================
/** The models window: a title-bar-less dialog window holding a ModelManager. The opener adds
    it as a child of its own parent and holds it through a SafePointer. Escape (and the hidden
    close button) delete it, or, with variant.closeThroughOpener, ask the opener through
    onClose. */
class ModelsWindow : public juce::DialogWindow
{
public:
    explicit ModelsWindow (const ModelManagerSettings& settings);
    ~ModelsWindow() override;

    void closeButtonPressed() override;
    bool escapeKeyPressed() override;
    // No frame: the content fills the window, as in the kit's other dialogs.
    juce::BorderSize<int> getBorderThickness() override { return {}; }
    juce::BorderSize<int> getContentComponentBorder() override { return {}; }

    ModelManager& getManager() noexcept { return *manager; }

    std::function<void()> onClose;
    std::function<void (juce::String)> onModelChosen;

private:
    void deleteSoon();
    void closeSoon();

    const bool closeThroughOpener;
    ModelManager* manager = nullptr;  // owned as the window's content

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModelsWindow)
};

} // namespace quenvald::ui
