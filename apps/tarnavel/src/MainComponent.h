#pragma once

#include "ApplicationLookAndFeel.h"
#include "ConfigWindow.h"
#include "ExportFileThread.h"
#include "PlayerComponent.h"
#include "WaveformComponent.h"

#include "tarnavel/ControlComponent.h"
#include "tarnavel/EmbeddedNetworks.h"
#include "tarnavel/LookAndFeels.h"
#include "tarnavel/SpeechChainEngine.h"
#include "tarnavel/SpeechChainRouter.h"

#include <qv_ui/AboutWindow.h>
#include <qv_ui/ToggleButtons.h>

#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <functional>

namespace tarnavel::standalone
{
inline constexpr const char* applicationName = "Tarnavel";
inline constexpr const char* applicationVersion = "1.1.6";

// Holds the application's parameter tree; nothing else uses it.
class DummyProcessor : public juce::AudioProcessor
{
public:
    DummyProcessor() = default;

    const juce::String getName() const override { return " "; }
    double getTailLengthSeconds() const override { return 1.0; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

// The application's 16 parameters, in the tree's order.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// The About window of the application: the kit's dialog with this product's texts, painted
// black with a light frame.
class AboutWindow : public quenvald::ui::AboutWindow
{
public:
    AboutWindow (const juce::String& title, const juce::String& version, const juce::String& secondVersion);
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
};

// The whole content of the main window (650 x 610): header, the "Open File" / "Export" bar with
// the settings button, the file's waveform with play and stop, Tarnavel's control panel and the
// Bypass switch. It owns the device, the file's transport, three speech chain engines and the
// parameter tree the panel edits.
class MainComponent : public juce::AudioAppComponent,
                      public juce::FileDragAndDropTarget,
                      private juce::Timer
{
public:
    // Ways to set the component up outside a plain start (tests, other front ends).
    struct Options
    {
        // Adds device types to the manager before the device is opened (with any type added,
        // the platform's own types are not scanned).
        std::function<void (juce::AudioDeviceManager&)> addDeviceTypes;
        // What Ctrl+Q does (default: the application's quit).
        std::function<void()> quit;
    };

    MainComponent();
    explicit MainComponent (Options options);
    ~MainComponent() override;

    //==========================================================================================
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo&) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    //==========================================================================================
    // Opens a file (message thread); the waveform is read in the background and the controls
    // come alive when it is complete. Ignored while a file is being opened or exported.
    void loadFile (const juce::String& path);
    void openFileDialog();
    void resetForNewFile();
    void exportProcessedFile();
    // Starts the export to `destination` without the save dialog (the dialog's own action).
    void startExport (const juce::File& destination);
    void toggleAboutWindow();
    void onBypassClicked();
    void showConfigWindow();
    // Gives the waveform view the keyboard focus (it takes the keys), when the window is shown.
    void focusWaveform();

    void initialiseSettingsFile();
    void loadAudioSettings();
    void saveAudioSettings();

    // The proposed export destination for a source file: beside it, "<name>_processed.wav".
    static juce::File proposedExportFile (const juce::File& source);

    // The chain settings for the current parameters and channel count (also what an export
    // takes), the expert levels at 1 while expert mode is off, as in the plug-in.
    void fillSettings (SpeechChainSettings& s, bool stereo) const noexcept;

    // The last message shown to the user (title and text), for the record.
    juce::String lastMessageTitle, lastMessageText;
    // The outcome of the last export (written, cancelled, failed).
    ExportOutcome lastExportOutcome;
    int exportCount = 0;

    bool isBusy() const noexcept { return loadingFile.load() || exporting.load(); }
    bool isFileReady() const noexcept { return fileReady; }
    juce::ApplicationProperties& getApplicationProperties() noexcept { return applicationProperties; }
    ConfigWindow* getConfigWindow() const noexcept { return configWindow.getComponent(); }
    quenvald::ui::AboutWindow* getAboutWindow() const noexcept { return overlay.getAboutWindow(); }
    ExportFileThread* getExportThread() const noexcept { return exportThread.get(); }
    juce::FileChooser* getFileChooser() const noexcept { return fileChooser.get(); }

    //==========================================================================================
    // Members (public for tests and snapshots), in construction order.
    WaveformComponent waveform;
    PlayerComponent player;
    std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
    juce::AudioTransportSource transportSource;
    juce::AudioFormatManager formatManager;
    SpeechChainEngine masterEngine, rightEngine, leftEngine;
    SpeechChainSettings settings;
    int numChannels = -1;
    juce::ToggleButton bypassButton;
    quenvald::ui::SwitchButtonLF bypassLookAndFeel;
    juce::TextButton openButton, exportButton;
    ApplicationLookAndFeel lookAndFeel;
    std::atomic<bool> loadingFile { false }, exporting { false };
    DummyProcessor dummyProcessor;
    juce::AudioProcessorValueTreeState parameters;
    ControlComponent controlComponent;
    juce::Image logoImage, titleImage;
    juce::StringPairArray fileMetadata;
    int bitsPerSample = 0;
    int fileSampleRate = 0;
    juce::String filePath;
    juce::Component::SafePointer<ConfigWindow> configWindow;
    quenvald::ui::OverlayComponent overlay;
    juce::ImageButton settingsButton;
    juce::ApplicationProperties applicationProperties;
    const int width = 650, height = 610;
    bool fileReady = false;

private:
    void timerCallback() override;
    void showMessage (const juce::String& title, const juce::String& text, const juce::String& button = "OK");
    void finishLoading (bool opened);
    float rawParameter (const char* id) const noexcept;

    struct RawValue
    {
        const char* id;
        std::atomic<float>* value;
    };

    Options options;
    std::vector<RawValue> rawValues;
    EmbeddedNetworks networks;
    SpeechChainRouter router;
    std::atomic<bool> bypassState { false };
    std::atomic<float> publishedAutoGain;
    bool enginesAreReset = false;
    std::unique_ptr<juce::FileChooser> fileChooser;
    std::unique_ptr<ExportFileThread> exportThread;
    std::unique_ptr<juce::AudioFormatReaderSource> pendingSource;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
} // namespace tarnavel::standalone
