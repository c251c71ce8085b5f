#pragma once

#include "MainComponent.h"

namespace tarnavel::standalone
{
// The program: one window per start (more than one instance may run); the whole command line
// names one audio file to open.
class MirthaneApplication : public juce::JUCEApplication
{
public:
    MirthaneApplication() = default;

    const juce::String getApplicationName() override { return applicationName; }
    const juce::String getApplicationVersion() override { return applicationVersion; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    // The file a command line names: the whole line as one path with one pair of enclosing
    // quotes removed, relative to the working directory; an empty File when it names nothing
    // that exists.
    static juce::File fileFromCommandLine (const juce::String& commandLine);

    // How the main window's component is set up (tests and other front ends; a plain start
    // leaves it empty).
    static MainComponent::Options& mainComponentOptions();

    class MainWindow : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (const juce::String& title);
        ~MainWindow() override;

        void closeButtonPressed() override;
        // The window itself takes no keys: when the desktop gives it the focus, the focus goes
        // on to the waveform view, whose keys (and the main component's, above it) then work
        // without a click first.
        void focusGained (FocusChangeType) override;

        MainComponent* getMainComponent() const noexcept { return mainComponent; }

    private:
        MainComponent* mainComponent = nullptr; // owned as the window's content

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

    MainWindow* getMainWindow() const noexcept { return mainWindow.get(); }

private:
    void openFromCommandLine (const juce::String& commandLine);

    std::unique_ptr<MainWindow> mainWindow;
};
} // namespace tarnavel::standalone
