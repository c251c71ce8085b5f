/*
 * Keeps a combo box in step with the model files on disk, and opens and closes the models window
 * inside the parent. The entries and the combo box share ids: 1 is the built-in model, files count
 * up from 2 in list order, and 0 means no selection. Ids last only until the next
 * refreshModelList, so a selection is carried across a refresh by its path. A user's choice goes
 * through onChange to notifySelectionChanged and on to the owner, while selectModelByName sets the
 * selection silently.
 */
#include "ModelSelectorComponent.h"

#if QV_MODELS_WITH_KIT
 #include <qv_ui/Resources.h>
#endif

namespace quenvald::ui
{

namespace
{
/** The gear of the selector, drawn at 200 x 200 in the given colour. */
juce::Image makeGearImage (juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, 200, 200, true);
    juce::Graphics g (image);

    const juce::Point<float> centre (100.0f, 100.0f);
    const int teeth = 8;
    const float outer = 96.0f, inner = 74.0f, hole = 32.0f;

    juce::Path gear;

    // Four points make one tooth: i = 0 to 3 gives radii 74, 96, 96, 74, so 8 teeth take 32
    // points.
    for (int i = 0; i < teeth * 4; ++i)
    {
        const float angle = juce::MathConstants<float>::twoPi * (float) i / (float) (teeth * 4);
        const float r = (i % 4 == 1 || i % 4 == 2) ? outer : inner;
        const auto p = centre.getPointOnCircumference (r, angle);

        if (i == 0)
            gear.startNewSubPath (p);
        else
            gear.lineTo (p);
    }

    gear.closeSubPath();
    gear.addEllipse (centre.x - hole, centre.y - hole, hole * 2.0f, hole * 2.0f);
    // With even-odd filling, the circle inside the outline becomes a hole.
    gear.setUsingNonZeroWinding (false);

    g.setColour (colour);
    g.fillPath (gear);
    return image;
}
} // namespace

ModelSelectorComponent::ModelSelectorComponent (const ModelManagerSettings& s)
    : settings (s)
{
    addAndMakeVisible (comboBox);

    if (settings.variant.textButtonSelector)
    {
        addAndMakeVisible (managerButton);
        addAndMakeVisible (caption);
        caption.setText (captionText, juce::dontSendNotification);
        caption.setFont (juce::Font (14.0f, juce::Font::plain));
        managerButton.onClick = [this] { toggleModelsWindow(); };
    }
    else
    {
        addAndMakeVisible (gearButton);
    }

    // Filled before onChange is set, so the owner gets no call for it. Nothing is selected yet,
    // which getSelectedPath reads as the built-in model, so "default" becomes the first selection.
    refreshModelList();
    comboBox.onChange = [this] { notifySelectionChanged(); };

    const auto folder = settings.getModelsFolder();

    if (! folder.isDirectory())
        folder.createDirectory();

   #if QV_MODELS_WITH_KIT
    auto white = getResourceImage ("gear_white_png");
    auto accent = getResourceImage ("gear_quenvald_png");
   #else
    juce::Image white, accent;
   #endif

    // If either image is missing, both are drawn, so that the normal and mouse-over gears match.
    if (! white.isValid() || ! accent.isValid())
    {
        white = makeGearImage (juce::Colour (0xffffffff));
        accent = makeGearImage (juce::Colour (0xff00ffff));
    }

    // White normally, the accent under the mouse, half-transparent white when pressed. The final 0
    // makes the whole rectangle clickable, including the hole and the gaps between teeth.
    gearButton.setImages (false, true, true,
                          white, 1.0f, juce::Colours::transparentBlack,
                          accent, 1.0f, juce::Colours::transparentBlack,
                          white, 0.5f, juce::Colours::transparentBlack,
                          0.0f);
    gearButton.onClick = [this] { toggleModelsWindow(); };
}

ModelSelectorComponent::~ModelSelectorComponent()
{
    // The window lives in our parent but calls back into us: it goes with us.
    if (auto* window = modelsWindow.getComponent())
    {
        // Cleared first, so that nothing during the window's destruction can call a selector that
        // is itself being destroyed.
        window->onClose = nullptr;
        window->onModelChosen = nullptr;
        delete window;
    }
}

juce::String ModelSelectorComponent::getSelectedPath() const
{
    const int selected = comboBox.getSelectedId();

    for (const auto& e : entries)
        if (e.id == selected)
            return e.pathOrUrl;

    // No selection (id 0) also ends here, so the path alone does not tell it from the built-in
    // model.
    return baseModelPath;
}

void ModelSelectorComponent::refreshModelList()
{
    // Taken before the entries are cleared, because ids can shift: a new file that sorts first
    // moves the model with id 2 to id 3.
    const auto remembered = getSelectedPath();

    entries.clear();
    // Asynchronous, so that onChange runs after the list is refilled and the selection restored;
    // run at once, it would find no entries and report the built-in model. The owner may therefore
    // be told of a selection that is the same as before.
    comboBox.clear (juce::sendNotificationAsync);

    entries.emplace_back (baseModelPath, "default", 1, true);
    comboBox.addItem ("default", 1);

    for (const auto& file : settings.listModelFiles())
    {
        const int id = (int) entries.size() + 1;
        const auto name = getModelListingName (file);
        entries.emplace_back (file.getFullPathName(), name, id, true);

        // A file named only by its extension has no name to show; it keeps its entry and id but
        // gets no item.
        if (name.isNotEmpty())
            comboBox.addItem (name, id);
    }

    // If the remembered file is gone, the id is 0 and the combo box shows no selection.
    comboBox.setSelectedId (getIdForModelPath (remembered), juce::dontSendNotification);
}

void ModelSelectorComponent::notifySelectionChanged()
{
    if (onModelChanged != nullptr)
        onModelChanged (getSelectedPath(), getParentComponent());
}

int ModelSelectorComponent::getIdForModelPath (const juce::String& path) const
{
    for (const auto& e : entries)
        if (e.pathOrUrl == path)
            return e.id;

    return 0;
}

// Also serves as the window's onClose, so closing from either side refreshes the list and picks up
// models downloaded meanwhile.
void ModelSelectorComponent::toggleModelsWindow()
{
    if (auto* window = modelsWindow.getComponent())
    {
        refreshModelList();
        modelsWindow = nullptr;
        delete window;
        return;
    }

    auto* parent = getParentComponent();

    if (parent == nullptr)
        return;  // the window opens inside the owner; a selector without one is not on screen

    // The parent does not own the window: it is deleted by the next toggle or by our destructor.
    // The SafePointer becomes null if it is deleted elsewhere.
    auto* window = new ModelsWindow (settings);
    window->setBounds (settings.variant.windowFillsParent ? parent->getLocalBounds() : juce::Rectangle<int> (75, 55, 400, 350));
    window->setResizable (false, false);
    window->setUsingNativeTitleBar (false);
    window->setVisible (true);
    window->onClose = [this] { toggleModelsWindow(); };
    window->onModelChosen = [this] (juce::String path) { selectChosenModel (path); };
    modelsWindow = window;
    parent->addAndMakeVisible (window);
}

void ModelSelectorComponent::selectChosenModel (const juce::String& path)
{
    // A model downloaded while the window was open has no entry until this refresh, and its path
    // would not be found.
    refreshModelList();
    comboBox.setSelectedId (getIdForModelPath (path), juce::dontSendNotification);

    // The selection above was silent, so it is reported here. Without the test for 0, a path that
    // is not listed would be reported as the built-in model.
    if (reportChosenModel && comboBox.getSelectedId() != 0)
        notifySelectionChanged();
}

bool ModelSelectorComponent::selectModelByName (const juce::String& name)
{
    const auto file = settings.resolveModelFile (name);
    // resolveModelFile also returns paths of files that are not there, hence the existence test.
    // The lookup uses the entries of the last refresh, so a file added since then counts as not
    // found.
    const int id = file.existsAsFile() ? getIdForModelPath (file.getFullPathName()) : 0;

    // The empty name is the built-in model's.
    comboBox.setSelectedId (name.isEmpty() ? 1 : id != 0 || settings.variant.unlistedShowsNoSelection ? id : 1,
                            juce::dontSendNotification);
    // False for the empty name too, although that selects the built-in model.
    return id != 0;
}

juce::String ModelSelectorComponent::getSelectedModelName() const
{
    const auto path = getSelectedPath();

    if (path == baseModelPath)
        return {};

    // Only the name is kept, without any sub-folder; resolveModelFile finds the file again from
    // it.
    return getModelListingName (juce::File (path));
}

void ModelSelectorComponent::paint (juce::Graphics& g)
{
    if (settings.variant.textButtonSelector)
        return; // the label draws the caption

    g.setColour (juce::Colour (0xffffffff));
    g.setFont (10.0f);
    g.drawSingleLineText ("Current Algorithm: ", 17, getHeight() - 2);
}

void ModelSelectorComponent::resized()
{
    if (settings.variant.textButtonSelector)
    {
        // Top row: the label and the combo box; below a gap of 5, the button, 25 in from both sides.
        const int w = getWidth(), h = getHeight();
        // The limits keep sizes from going negative in a small component. A height of 45 gives a
        // row of 20, a gap of 5 and a button of 20; a height of 22 leaves a gap of 2 and no room
        // for the button.
        const int row = juce::jmin (h, 20);
        const int labelWidth = juce::jmin (w, 120);
        caption.setBounds (0, 0, labelWidth, row);
        comboBox.setBounds (labelWidth, 0, w - labelWidth, juce::jmax (0, row - 2));
        const int gap = juce::jmin (h - row, 5);
        managerButton.setBounds (25, row + gap, juce::jmax (0, w - 50), juce::jmin (h - row - gap, 20));
        return;
    }

    // The first 93 pixels hold the gear and the caption that paint draws from x = 17.
    comboBox.setBounds (93, 0, getWidth() - 93, getHeight());
    gearButton.setBounds (4, 2, 10, 10);
}

} // namespace quenvald::ui
