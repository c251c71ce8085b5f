#pragma once

#include "ModelEntry.h"
#include "ModelManager.h"
#include "ModelManagerSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace quenvald::ui
{

/** The bar "Current Algorithm: " with a combo box of the built-in model ("default") and the
    model files in the product's Models folder, and a gear that opens and closes the models
    window inside the selector's parent; or, with the settings' variant.textButtonSelector, a
    "Current algorithm: " label and the combo box on the top row and an "Algorithm Manager"
    button below. A changed selection is reported to the owner through onModelChanged with the
    model's path ("BASE_MODEL" for the built-in one). Constructing a selector creates the
    Models folder. An open models window is closed with the selector. */
class ModelSelectorComponent : public juce::Component
{
public:
    static constexpr const char* baseModelPath = "BASE_MODEL";

    explicit ModelSelectorComponent (const ModelManagerSettings& settings);
    ~ModelSelectorComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    void refreshModelList();
    void notifySelectionChanged();
    int getIdForModelPath (const juce::String& path) const;
    void toggleModelsWindow();
    void selectChosenModel (const juce::String& path);

    /** Selects a model by its name (as a saved state keeps it), without a change notification.
        The empty name selects "default" (the built-in model); names that are not plain model
        names, or that name no file, select "default" too (nothing, with
        variant.unlistedShowsNoSelection). Returns whether the named model was found. */
    bool selectModelByName (const juce::String& name);

    /** The name of the selected model for saving: empty for the built-in one. */
    juce::String getSelectedModelName() const;

    juce::ComboBox& getComboBox() noexcept                   { return comboBox; }
    juce::ImageButton& getGearButton() noexcept              { return gearButton; }
    juce::TextButton& getManagerButton() noexcept            { return managerButton; }
    /** The "Current algorithm: " label of the text-button variant; its owner may put a short
        message in its place. */
    juce::Label& getCaption() noexcept                       { return caption; }
    static constexpr const char* captionText = "Current algorithm: ";
    const std::vector<ModelEntry>& getEntries() const noexcept { return entries; }
    ModelsWindow* getModelsWindow() const noexcept           { return modelsWindow.getComponent(); }

    std::function<void (juce::String, juce::Component*)> onModelChanged;
    /** When set, a model chosen in the models window (selectChosenModel) is also reported
        through onModelChanged, so the owner loads it; otherwise it is only selected. */
    bool reportChosenModel = false;

private:
    juce::String getSelectedPath() const;

    const ModelManagerSettings settings;
    juce::ComboBox comboBox;
    std::vector<ModelEntry> entries;
    juce::ImageButton gearButton;
    juce::TextButton managerButton { "Algorithm Manager" };
    juce::Label caption;
    juce::Component::SafePointer<ModelsWindow> modelsWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModelSelectorComponent)
};

} // namespace quenvald::ui
