/*
 * Shows local and offered models in one table, downloads the offered ones and hands the chosen
 * path to the opener. ModelManager fills the entry list from disk, then merges in the server's
 * reply, which a ListFetch thread obtains and posts back to the message thread. ModelListComponent
 * starts the download jobs and polls their entries by timer, so jobs never touch the interface.
 * ModelsWindow wraps the manager as a dialog. Choosing and closing are posted to the message loop,
 * because the receiver may delete the very objects whose handlers are running.
 */
#include "ModelManager.h"
#include "ModelDownloadThread.h"

#if QV_MODELS_WITH_KIT
 #include <qv_ui/ToggleButtons.h>
#endif

namespace quenvald::ui
{

namespace
{
const juce::Colour foregroundColour { 0xffffffff };
const juce::Colour backgroundColour { 0xff000000 };
const juce::Colour accentColour { 0xff00ffff };
const juce::Colour failureColour { 0xffff6e6e };

// The kB step divides whole numbers and so rounds down: 1536 bytes show as "1 kB", while 1572864
// bytes show as "1.5 MB".
juce::String formatBytes (juce::int64 bytes)
{
    if (bytes < 1024)
        return juce::String (bytes) + " B";

    if (bytes < 1024 * 1024)
        return juce::String (bytes / 1024) + " kB";

    return juce::String ((double) bytes / (1024.0 * 1024.0), 1) + " MB";
}
} // namespace

//==============================================================================
ModelListComponent::ModelListComponent (ModelEntryList* e, const ModelManagerSettings& s)
    : juce::TableListBox ({}, nullptr), entries (e), settings (s)
{
    // The ids 1 and 2 are what paintCell and cellClicked test to tell the columns apart.
    getHeader().addColumn ("Name", 1, s.variant.nameColumnWidth);
    getHeader().addColumn ("Status", 2, s.variant.statusColumnWidth);

    setColour (juce::ListBox::backgroundColourId, backgroundColour);
    setColour (juce::ListBox::textColourId, foregroundColour);
    setColour (juce::ListBox::outlineColourId, juce::Colour (0xff808080));

    setModel (this);
    // Jobs only write to their entries, so this 200 ms poll is what makes progress and results
    // visible.
    startTimer (200);
}

ModelListComponent::~ModelListComponent()
{
    // The timer stops first so that no callback looks at the downloads during the teardown.
    stopTimer();
    // Jobs are asked to stop (which cancels their transfer) and waited for; each one holds its
    // own reference to the entry it reports to.
    downloadPool.removeAllJobs (true, 10000);
    entries = nullptr;
    // The base table outlives this part of the object and must not call back into it as its model.
    setModel (nullptr);
}

void ModelListComponent::paint (juce::Graphics& g)
{
    g.drawRect (getLocalBounds(), 1);
}

// Gives null for a row outside the current list, such as -1 or a row left over from before a
// refresh. The pointer is borrowed: a rebuild of the list may free the entry, so callers use it at
// once.
ModelEntry* ModelListComponent::getEntry (int row) const
{
    if (entries == nullptr || ! juce::isPositiveAndBelow (row, (int) entries->size()))
        return nullptr;

    return (*entries)[(size_t) row].get();
}

int ModelListComponent::getNumRows()
{
    return entries == nullptr ? 0 : (int) entries->size();
}

void ModelListComponent::paintRowBackground (juce::Graphics& g, int, int, int, bool rowIsSelected)
{
    g.fillAll (rowIsSelected ? juce::Colour (0xff141414) : juce::Colour (0xff000000));
}

// The order of the tests decides what wins: an installed model is "available" whatever its
// counters say, and a running job hides an old failure. With a known total of 1000 bytes and 250
// received the text is "25 %"; without a total it is the byte count, or "waiting..." before the
// first byte.
juce::String ModelListComponent::getStatusText (const ModelEntry& entry)
{
    if (entry.isLocal)
        return "available";

    const int progress = entry.progress;
    const auto total = entry.totalBytes.load();

    if (entry.busy || progress != -1)
    {
        // progress is still -1 between the arrival of the length and the first chunk; this shows
        // it as 0.
        if (total > 0)
            return juce::String (juce::jmax (0, progress)) + " %";

        const auto received = entry.bytesReceived.load();
        return received > 0 ? formatBytes (received) : juce::String ("waiting...");
    }

    if (entry.failed)
        return "failed, click to retry";

    return "click to download!";
}

void ModelListComponent::paintCell (juce::Graphics& g, int row, int columnId, int width, int height, bool rowIsSelected)
{
    const auto* entry = getEntry (row);

    if (entry == nullptr)
        return;

    juce::Colour colour = rowIsSelected ? accentColour : foregroundColour;
    juce::String text;

    if (columnId == 1)
    {
        text = " " + entry->name;
    }
    else if (columnId == 2)
    {
        text = getStatusText (*entry);

        // Repeats the conditions under which getStatusText offers a retry, so the colour and the
        // text agree. It also overrides the selection colour.
        if (entry->failed && ! entry->isLocal && ! entry->busy && entry->progress == -1)
            colour = failureColour;
    }

    g.setColour (colour);
    g.setFont (12.0f);
    g.drawText (text, 2, 0, width - 4, height, juce::Justification::centredLeft, true);
}

// Returns true only when a job was queued. Installed, busy or completed entries are refused; a
// failed one is accepted again because the job put its progress back to -1.
bool ModelListComponent::startDownload (int row)
{
    auto* entry = getEntry (row);

    if (entry == nullptr || entry->isLocal || entry->progress != -1 || entry->busy)
        return false;

    // A shared reference is taken for the job and for activeDownloads, so a refresh that clears
    // the list does not free the entry under a running download.
    auto shared = (*entries)[(size_t) row];

    // The job's file names come from the model name, so two jobs with one name would write to the
    // same temporary file.
    if (auto active = findActiveDownload (shared->name); active != nullptr && active != shared)
        return false;  // the same model is already being downloaded through an older entry

    // Marked busy before the job is queued, so a second click is refused even while the job waits
    // for a pool thread. Resetting the fields after addJob could overwrite what the job has
    // already reported.
    shared->busy = true;
    shared->failed = false;
    shared->bytesReceived = 0;
    shared->totalBytes = -1;
    activeDownloads[shared->name] = shared;
    // The second argument makes the pool delete the job when it has finished.
    downloadPool.addJob (new ModelDownloadThread (shared, settings), true);
    updateContent();
    repaint();
    return true;
}

// A finished entry stays in the map until the next timer tick, so being found is not enough and
// busy is tested too.
std::shared_ptr<ModelEntry> ModelListComponent::findActiveDownload (const juce::String& name) const
{
    const auto it = activeDownloads.find (name);
    return it != activeDownloads.end() && it->second->busy ? it->second : nullptr;
}

int ModelListComponent::getNumActiveDownloads() const
{
    int n = 0;

    for (const auto& [name, entry] : activeDownloads)
        if (entry->busy)
            ++n;

    return n;
}

void ModelListComponent::cellClicked (int row, int columnId, const juce::MouseEvent&)
{
    if (columnId == 2)
        startDownload (row);
}

void ModelListComponent::cellDoubleClicked (int row, int, const juce::MouseEvent&)
{
    const auto* entry = getEntry (row);

    if (entry == nullptr || ! entry->isLocal)
        return;

    // For a model downloaded in this session this is the installed file, not the address it came
    // from.
    const auto path = entry->getChosenPath();

    if (onModelChosen != nullptr)
        onModelChosen (path);

    if (onClose != nullptr)
        onClose();
}

// Collects finished jobs, then refreshes the table. A job clears busy as its last write to the
// entry, so failed and its text are complete once busy reads false. Erasing the record means a
// failure is reported once; a success needs no message, since the row then reads "available".
void ModelListComponent::timerCallback()
{
    for (auto it = activeDownloads.begin(); it != activeDownloads.end();)
    {
        auto& entry = *it->second;

        if (entry.busy)
        {
            ++it;
            continue;
        }

        if (entry.failed && onDownloadFailed != nullptr)
            onDownloadFailed (entry.getFailure());

        // erase returns the next element, so the iterator is not advanced in this branch. The
        // entry reference must not be used after it.
        it = activeDownloads.erase (it);
    }

    updateContent();
    repaint();
}

//==============================================================================
class ModelManager::ListFetch : public juce::Thread
{
public:
    ListFetch (std::unique_ptr<ModelListRequest> r, std::function<void (ModelListReply)> done)
        : juce::Thread ("Model list request"), request (std::move (r)), onDone (std::move (done))
    {
    }

    ~ListFetch() override
    {
        cancel();
        stopThread (15000);
    }

    void run() override
    {
        auto reply = request->perform();

        // A cancelled request delivers nothing. A stop that comes just after this test is covered
        // by the generation check in applyRemoteReply.
        if (! threadShouldExit())
            onDone (std::move (reply));
    }

    void cancel()
    {
        // The flag goes up before the request is cancelled, so that run, woken by the cancel,
        // already sees it and keeps the reply back.
        signalThreadShouldExit();
        request->cancel();
    }

private:
    std::unique_ptr<ModelListRequest> request;
    std::function<void (ModelListReply)> onDone;
};

//==============================================================================
ModelManager::ModelManager (const ModelManagerSettings& s)
    : settings (s)
{
    addAndMakeVisible (list);

    // Local files are listed at once, and the server's models are added when its reply arrives.
    scanLocalModels();
    fetchRemoteModelList();
    list.updateContent();

   #if QV_MODELS_WITH_KIT
    if (settings.variant.crossCloseButton)
        closeButton = std::make_unique<CloseButton> ("CloseModelsWindow", foregroundColour, foregroundColour.darker (0.7f),
                                                     foregroundColour.darker (0.5f));
   #endif
    // Covers both a build without the kit and a variant that does not want the cross.
    if (closeButton == nullptr)
        closeButton = std::make_unique<juce::TextButton> ("X");

    addAndMakeVisible (*closeButton);
    closeButton->onClick = [this] { requestClose(); };

    // Like closing, a choice is handed on from the message loop, ahead of the close that
    // follows it, so that whoever receives both sees them in the order they were made.
    list.onModelChosen = [this] (juce::String path)
    {
        juce::Component::SafePointer<ModelManager> safeThis (this);

        juce::MessageManager::callAsync ([safeThis, path]
        {
            if (auto* manager = safeThis.getComponent())
                if (auto chosen = manager->onModelChosen)
                    chosen (path);
        });
    };
    list.onClose = [this] { requestClose(); };
    list.onDownloadFailed = [this] (juce::String why) { setStatus (why, true); };

    addAndMakeVisible (folderButton);
    folderButton.onClick = [this] { openModelsFolder(); };

    addAndMakeVisible (refreshButton);
    refreshButton.onClick = [this] { onRefreshClicked(); };

    // Comes last because setSize calls resized, which dereferences closeButton.
    setSize (400, 350);
}

ModelManager::~ModelManager()
{
    cancelFetch();
}

void ModelManager::cancelFetch()
{
    // Invalidates replies that are already in the message queue, which stopping the thread cannot
    // recall: one sent under generation 3 is dropped once the counter reads 4.
    ++generation;
    fetch.reset();  // cancels the request and waits for its thread
}

void ModelManager::setStatus (const juce::String& text, bool isError)
{
    statusText = text;
    statusIsError = isError;
    repaint();
}

bool ModelManager::isFetchingRemoteList() const
{
    // A finished fetch object is kept until the next cancelFetch, so its existence alone does not
    // mean a request is running.
    return fetch != nullptr && fetch->isThreadRunning();
}

// Rebuilds the list from the files on disk, numbering from 1. Offered models vanish here until a
// reply brings them back; those being downloaded live on in the list component's activeDownloads.
void ModelManager::scanLocalModels()
{
    entries.clear();

    for (const auto& file : settings.listModelFiles())
        entries.push_back (std::make_shared<ModelEntry> (file.getFullPathName(), getModelListingName (file),
                                                         (int) entries.size() + 1, true));

    list.updateContent();
}

void ModelManager::fetchRemoteModelList()
{
    // At most one request is kept. This also has to precede the copy of generation below, because
    // it raises the counter.
    cancelFetch();

    const auto endpoint = getModelListEndpoint (settings);

    if (endpoint.isEmpty())
    {
        setStatus ("The model server setting is not usable.", true);
        return;
    }

    const int thisGeneration = generation;
    auto request = std::make_unique<ModelListRequest> (endpoint, settings.productCode, getMachineId (settings),
                                                       settings.listTimeoutMs, settings.maxListReplyBytes);

    juce::Component::SafePointer<ModelManager> safeThis (this);

    fetch = std::make_unique<ListFetch> (std::move (request), [safeThis, thisGeneration] (ModelListReply reply)
    {
        // The reply moves to the message thread, where entries and components may be touched. The
        // pointer is null there if the manager has been deleted meanwhile.
        juce::MessageManager::callAsync ([safeThis, thisGeneration, reply = std::move (reply)]
        {
            if (auto* manager = safeThis.getComponent())
                manager->applyRemoteReply (thisGeneration, reply);
        });
    });

    setStatus ("Asking the model server...", false);
    fetch->startThread();
}

// Adds offered models that the list does not hold yet. Names decide: a local file hides an offer
// of the same name, and of two equal names in one reply the first wins. On a failed request the
// local models stay listed and usable.
void ModelManager::applyRemoteReply (int replyGeneration, const ModelListReply& reply)
{
    if (replyGeneration != generation)
        return;  // an older request, superseded by a refresh

    if (! reply.ok)
    {
        setStatus ("Model list unavailable: " + reply.error + ".", true);
        return;
    }

    for (const auto& model : reply.models)
    {
        const bool known = std::any_of (entries.begin(), entries.end(),
                                        [&model] (const auto& e) { return e->name == model.name; });

        if (known)
            continue;

        // After a refresh, a model still being downloaded gets its old entry back, so the row goes
        // on showing the running progress and does not offer a second download.
        auto entry = list.findActiveDownload (model.name);

        if (entry == nullptr)
            entry = std::make_shared<ModelEntry> (model.url, model.name, 0, false);

        // Numbering continues after the local models: with three of them, the first offer gets id
        // 4.
        entry->id = (int) entries.size() + 1;
        entries.push_back (std::move (entry));
    }

    if (reply.dropped > 0)
        setStatus (juce::String (reply.dropped) + (reply.dropped == 1 ? " offered model was" : " offered models were")
                       + " refused (bad name or address).", true);
    else
        setStatus ({}, false);

    list.updateContent();
    list.repaint();
}

void ModelManager::onRefreshClicked()
{
    // The scan comes first because it empties the list and because the merge compares offers with
    // the local names.
    scanLocalModels();
    fetchRemoteModelList();
}

void ModelManager::openModelsFolder()
{
    const auto folder = settings.getModelsFolder();

    if (folder.isDirectory())
        folder.startAsProcess();
}

// Deferred because it is called from the close button's or the table's own mouse handling, and
// closing may delete both.
void ModelManager::requestClose()
{
    juce::Component::SafePointer<ModelManager> safeThis (this);

    juce::MessageManager::callAsync ([safeThis]
    {
        // A copy is called: closing may delete the manager, and with it its onClose.
        if (auto* manager = safeThis.getComponent())
            if (auto close = manager->onClose)
                close();
    });
}

void ModelManager::resized()
{
    const int w = getWidth(), h = getHeight();
    // In a 400 x 350 manager the list covers x 8 to 392 and y 28 to 328. That leaves one pixel for
    // the frame drawn in paint, and room for the status line at y 330.
    list.setBounds (8, 28, w - 16, h - 50);
    closeButton->setBounds (w - 22, 8, 14, 14);
    folderButton.setBounds (7, 10, 40, 13);
    refreshButton.setBounds (51, 10, 30, 13);
}

void ModelManager::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();

    g.fillAll (juce::Colour (0xff0f0f0f));
    g.setColour (foregroundColour);
    g.drawRect (getLocalBounds(), 1);

    g.setFont (16.0f);
    const juce::String title ("Algorithm Manager");
    g.drawSingleLineText (title, w / 2 + settings.variant.titleOffset, 20, juce::Justification::horizontallyCentred);

    g.setColour (juce::Colour (0xff646464));
    g.drawRect (7, 27, w - 14, h - 48, 1);

    // An empty status draws nothing, which is how setStatus hides the line.
    if (statusText.isNotEmpty())
    {
        g.setColour (statusIsError ? failureColour : juce::Colour (0xffaaaaaa));
        g.setFont (11.0f);
        g.drawText (statusText, 8, h - 20, w - 16, 16, juce::Justification::centredLeft, true);
    }
}

//==============================================================================
ModelsWindow::ModelsWindow (const ModelManagerSettings& settings)
    : juce::DialogWindow ("ModelManager", juce::Colour (0xff141414), true, false),
      closeThroughOpener (settings.variant.closeThroughOpener)
{
    setUsingNativeTitleBar (false);
    setTitleBarButtonsRequired (juce::DocumentWindow::closeButton, false);

    manager = new ModelManager (settings);
    // Copies are called: the window's owner may delete the window from either callback.
    manager->onClose = [this]
    {
        if (auto close = onClose)
            close();
    };
    manager->onModelChosen = [this] (juce::String path)
    {
        if (auto chosen = onModelChosen)
            chosen (path);
    };

    // The opener gives a window that fills its parent its final bounds.
    const int w = settings.variant.windowFillsParent ? 300 : 400, h = settings.variant.windowFillsParent ? 200 : 350;
    manager->setSize (w, h);
    // The window takes ownership of the manager and deletes it with its content.
    setContentOwned (manager, true);
    setResizable (false, false);
    setTitleBarHeight (0);
    setSize (w, h);
    setVisible (true);
}

ModelsWindow::~ModelsWindow()
{
    // Deletes the manager while the window's callbacks still exist; left to the base class, this
    // would happen after they are gone.
    clearContentComponent();
}

// Hides the window at once but deletes it from the message loop, after the current handler has
// returned. Two quick calls do no harm: the second finds a null pointer, and deleting null has no
// effect.
void ModelsWindow::deleteSoon()
{
    setVisible (false);
    juce::Component::SafePointer<ModelsWindow> safeThis (this);

    juce::MessageManager::callAsync ([safeThis]
    {
        delete safeThis.getComponent();
    });
}

void ModelsWindow::closeSoon()
{
    // From the message loop: the opener deletes this window, which is still inside its own key
    // or button handler now.
    juce::Component::SafePointer<ModelsWindow> safeThis (this);

    juce::MessageManager::callAsync ([safeThis]
    {
        if (auto* window = safeThis.getComponent())
        {
            // With no onClose set there is no opener to do it, so the window deletes itself.
            if (auto close = window->onClose)
                close();
            else
                delete window;
        }
    });
}

// The variant decides who ends the window: the opener through onClose, or the window itself, in
// which case onClose is not called. The manager's own close button does not pass here but calls
// onClose through requestClose.
void ModelsWindow::closeButtonPressed()
{
    if (closeThroughOpener)
        closeSoon();
    else
        deleteSoon();
}

bool ModelsWindow::escapeKeyPressed()
{
    if (closeThroughOpener)
        closeSoon();
    else
        deleteSoon();
    // Tells the framework that the key has been dealt with.
    return true;
}

} // namespace quenvald::ui
