/*
 * Runs the application around one main window, which lives from initialise to shutdown. A command
 * line, from the first start or from another instance, is turned into an existing file and handed
 * to the main component to load. Closing the window goes through the application's quit request,
 * so the window is destroyed in shutdown.
 */
#include "MirthaneApplication.h"

namespace tarnavel::standalone
{
MainComponent::Options& MirthaneApplication::mainComponentOptions()
{
    // Built on the first call and shared; MainComponent takes its copy at construction, so later
    // changes miss an open window.
    static MainComponent::Options options;
    return options;
}

juce::File MirthaneApplication::fileFromCommandLine (const juce::String& commandLine)
{
    auto text = commandLine;

    // Strips one quote from each end: "my take.wav" in quotes becomes my take.wav. A trailing
    // quote stays when there is no leading one.
    if (text.startsWithChar ('"') || text.startsWithChar ('\''))
    {
        text = text.substring (1);

        if (text.endsWithChar ('"') || text.endsWithChar ('\''))
            text = text.dropLastCharacters (1);
    }

    if (text.isEmpty())
        return {};

    const auto file = juce::File::isAbsolutePath (text) ? juce::File (text)
                                                        : juce::File::getCurrentWorkingDirectory().getChildFile (text);
    // A missing path gives the empty File, which openFromCommandLine takes as nothing to load.
    return file.exists() ? file : juce::File();
}

void MirthaneApplication::initialise (const juce::String& commandLine)
{
    mainWindow.reset();
    mainWindow = std::make_unique<MainWindow> (getApplicationName());
    openFromCommandLine (commandLine);
}

void MirthaneApplication::openFromCommandLine (const juce::String& commandLine)
{
    const auto file = fileFromCommandLine (commandLine);

    if (mainWindow != nullptr && file != juce::File())
        mainWindow->getMainComponent()->loadFile (file.getFullPathName());
}

void MirthaneApplication::shutdown()
{
    mainWindow.reset();
}

void MirthaneApplication::anotherInstanceStarted (const juce::String& commandLine)
{
    openFromCommandLine (commandLine);
}

void MirthaneApplication::systemRequestedQuit()
{
    quit();
}

//==============================================================================================
MirthaneApplication::MainWindow::MainWindow (const juce::String& title)
    : juce::DocumentWindow (title,
                            juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (
                                juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::allButtons)
{
    setUsingNativeTitleBar (true);
    mainComponent = new MainComponent (mainComponentOptions());
    // The window now owns the component, so mainComponent must not be deleted separately; true
    // fits the window to its content, the size centred below.
    setContentOwned (mainComponent, true);
    setResizable (false, false);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
    // Comes after setVisible because a hidden component cannot take keyboard focus.
    mainComponent->focusWaveform();
}

void MirthaneApplication::MainWindow::focusGained (FocusChangeType)
{
    if (mainComponent != nullptr)
        mainComponent->focusWaveform();
}

MirthaneApplication::MainWindow::~MainWindow()
{
    clearContentComponent(); // the main component goes first
}

void MirthaneApplication::MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}
} // namespace tarnavel::standalone
