#pragma once

#include "KitConfig.h"
#include "SelectorComponent.h"

namespace quenvald::ui
{
/** Title-bar-less dialog the editor adds as a child; deletes itself on Escape or close.
    The content is the product's own. */
class SettingsWindow : public juce::DialogWindow
{
public:
    /** A window holding the given content, 300 x 200 unless the content says otherwise. */
    explicit SettingsWindow (std::unique_ptr<juce::Component> content);

    /** The room-size settings of a product with network variants: algorithm choice, room size
        and UI size (SettingsComponent). The automatic algorithm toggle is captioned with the
        product's `algorithmCaption`. */
    SettingsWindow (AlgorithmSwitcher& processor, int scale, std::function<void (int)> onScaleChosen,
                    const KitConfig& config = {});

    void closeButtonPressed() override;
    bool escapeKeyPressed() override;
    juce::BorderSize<int> getBorderThickness() override { return {}; }
    juce::BorderSize<int> getContentComponentBorder() override { return {}; }
};

/** Algorithm choice ("high precision" / "low latency", automatic or manual room size with
    the room-size box) and the UI size (1x / 2x). Algorithm changes go straight to the
    processor through its AlgorithmSwitcher; the UI size goes back through onScaleChosen. */
class SettingsComponent : public juce::Component
{
public:
    SettingsComponent (AlgorithmSwitcher& processor, int scale, std::function<void (int)> onScaleChosen,
                       const KitConfig& config = {});
    ~SettingsComponent() override;

    void updateAlgorithmButtons();

    void onAutomaticRoomSizeClicked();
    void onHighPrecisionClicked();
    void onLowLatencyClicked();
    void onScale1xClicked();
    void onScale2xClicked();
    void onCloseClicked();

    void paint (juce::Graphics&) override;
    void resized() override;

    SelectorComponent roomSizeSelector;
    juce::ToggleButton automaticToggle;
    ToggleTextButton highPrecisionToggle, lowLatencyToggle;
    juce::Label uiSizeLabel;
    ToggleTextButton scale1xToggle, scale2xToggle;
    CloseButton closeButton;

private:
    AlgorithmSwitcher& processor;
    std::function<void (int)> onScaleChosen;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsComponent)
};

} // namespace quenvald::ui
