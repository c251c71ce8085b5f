/*
 * Ties the window, the audio device and the speech chain together. Opening a file hands its reader
 * to the transport, the waveform is built from that, and only then are the controls enabled and
 * playback allowed. On each audio block the transport delivers samples, the parameters are copied
 * into one settings record shared by three engines, and the router processes the block in place.
 * An export renders through engines of its own while playback is silenced. The loading and
 * exporting flags are switched under the device's callback lock, and the automatic gain returns to
 * the knob through an atomic that a timer polls.
 */
#include "MainComponent.h"

#include "AudioFileReading.h"

#include "tarnavel/KitPreset.h"
#include "tarnavel/Parameters.h"

#include "tarnavel_app_resources.h"
#include "tarnavel_resources.h"

#include <qv_ui/Resources.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace tarnavel::standalone
{
namespace
{
    // Written when a settings key is absent.
    const juce::String absentValue ("1314212940");
    constexpr int preferredBufferSize = 2048;
    // Half a step of "loudness_amount": smaller moves of the automatic gain are not written back.
    constexpr float autoGainWriteThresholdDb = 0.05f;

    // A relative path is resolved against the working directory. An empty one gives an empty File,
    // which loadFile ignores.
    juce::File fileFromPath (const juce::String& path)
    {
        if (path.isEmpty())
            return {};

        return juce::File::isAbsolutePath (path) ? juce::File (path)
                                                 : juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }
} // namespace

//==============================================================================================
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    using namespace juce;
    // The ids are the keys that rawParameter and fillSettings look values up by. The amounts from
    // 0 to 100 are percentages that fillSettings divides by 100; the expert levels run from 0 to
    // 2, with 1 as the level used while expert mode is off.
    AudioProcessorValueTreeState::ParameterLayout layout;
    auto addBool = [&] (const char* id, const char* name, bool def)
    { layout.add (std::make_unique<AudioParameterBool> (ParameterID { id, 1 }, name, def)); };
    auto addInt = [&] (const char* id, const char* name, int min, int max, int def)
    { layout.add (std::make_unique<AudioParameterInt> (ParameterID { id, 1 }, name, min, max, def)); };
    auto addFloat = [&] (const char* id, const char* name, float min, float max, float def)
    { layout.add (std::make_unique<AudioParameterFloat> (ParameterID { id, 1 }, name, NormalisableRange<float> (min, max, 0.1f), def)); };

    addBool (ids::linkChannels, "Link Channels", true);
    addInt (ids::loudnessExpert, "Loudness Expert", 0, 2, 1);
    addInt (ids::compExpert, "Compressor Expert", 0, 2, 1);
    addInt (ids::eqExpert, "EQ Expert", 0, 2, 1);
    addInt (ids::noiseExpert, "Noise Expert", 0, 2, 1);
    addBool (ids::expertToggle, "Expert Mode", false);
    addInt (ids::lufsTarget, "LUFS Target", 0, 3, 2);
    addBool (ids::autolevelToggle, "Auto Level Switch", true);
    addBool (ids::loudnessToggle, "Loudness Switch", true);
    addBool (ids::compressorToggle, "Compressor Switch", true);
    addBool (ids::eqToggle, "EQ Switch", true);
    addBool (ids::denoisingToggle, "Denoising Switch", true);
    addFloat (ids::loudnessAmount, "Loudness Amount", -20.0f, 40.0f, 0.0f);
    addFloat (ids::compressorAmount, "Compressor Amount", 0.0f, 100.0f, 25.0f);
    addFloat (ids::eqAmount, "EQ Amoung", 0.0f, 100.0f, 50.0f);
    addFloat (ids::denoisingAmount, "Denoising Amount", 0.0f, 100.0f, 25.0f);
    return layout;
}

//==============================================================================================
AboutWindow::AboutWindow (const juce::String& title, const juce::String& version, const juce::String&)
    : quenvald::ui::AboutWindow (title, version, [] {
          // The shared configuration is kept apart from the subject line of the mail link.
          auto config = makeKitConfig();
          config.product.mailSubject = " Tarnavel Version:";
          return config;
      }())
{
    useEmbeddedFaceForLinks (*this);
}

void AboutWindow::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

void AboutWindow::paintOverChildren (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xffb4b4b4));
    g.drawRect (getLocalBounds(), 1);
}

//==============================================================================================
MainComponent::MainComponent() : MainComponent (Options {}) {}

// The order matters from the point where the audio channels are opened, since the device may then
// call prepareToPlay and getNextAudioBlock from its own thread. The parameter table, the settings
// record and the networks are therefore in place before that. The published gain starts as NaN,
// which timerCallback reads as "nothing to write yet".
MainComponent::MainComponent (Options o)
    : parameters (dummyProcessor, nullptr, parameterTreeType, createParameterLayout()),
      controlComponent (parameters, &masterEngine),
      options (std::move (o)),
      publishedAutoGain (std::numeric_limits<float>::quiet_NaN())
{
    setSize (width, height);
    setName (applicationName);

    // The audio thread reads the parameters through their raw values, looked up once here.
    for (auto* p : dummyProcessor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
            rawValues.push_back ({ withId->paramID.toRawUTF8(), parameters.getRawParameterValue (withId->paramID) });
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    // The settings record starts as the parameters' first block will leave it.
    settings.denoiseOn = true;
    settings.denoiseAmount = 0.0f;
    settings.compressorOn = true;
    settings.compressorAmount = 1.0f;
    settings.loudnessGainDb = 0.0f;
    settings.loudnessOn = true;
    settings.eqOn = true;
    settings.eqAmount = 0.0f;
    settings.lufsTargetDb = -16.0f;
    settings.bypassOn = false;
    settings.autoLevelOn = true;

    networks = buildEmbeddedNetworks();

    // All three engines share one settings record and the same two networks, so one update per
    // block serves whichever engines the router uses.
    for (auto* engine : { &rightEngine, &leftEngine, &masterEngine })
    {
        engine->settings = &settings;
        engine->denoiseModel.install (networks.denoise);
        engine->eqModel.install (networks.eq);
    }

    addAndMakeVisible (waveform);
    addAndMakeVisible (player);
    player.playButton.setEnabled (false);
    player.stopButton.setEnabled (false);
    player.transport = &transportSource;
    // The transport announces starts and stops as change messages; the player and the waveform
    // both follow it that way.
    transportSource.addChangeListener (&player);
    transportSource.addChangeListener (&waveform);

    // Extra device types have to be registered before the first device is opened below.
    if (options.addDeviceTypes)
        options.addDeviceTypes (deviceManager);

    // Outputs only: the application never reads an input, and ALSA through PulseAudio runs an
    // opened capture stream linked with the playback stream, which then plays in fragments.
    setAudioChannels (0, 2);
    formatManager.registerBasicFormats();
    waveform.setWantsKeyboardFocus (true);

    addAndMakeVisible (bypassButton);
    bypassButton.onClick = [this] { onBypassClicked(); };
    // The audio thread reads this atomic copy, never the button itself, which belongs to the
    // message thread.
    bypassState.store (bypassButton.getToggleState());
    bypassButton.setButtonText ("Bypass");
    bypassButton.setClickingTogglesState (true);

    addAndMakeVisible (controlComponent);
    addAndMakeVisible (openButton);
    addAndMakeVisible (exportButton);
    // The controls, like the play, stop and export buttons, stay disabled until resetForNewFile
    // enables them for a loaded file.
    controlComponent.setControlsEnabled (false);

    openButton.setButtonText ("Open File");
    openButton.onClick = [this] { openFileDialog(); };
    exportButton.setButtonText ("Export");
    exportButton.onClick = [this] { exportProcessedFile(); };
    bypassButton.setLookAndFeel (&bypassLookAndFeel);

    logoImage = juce::ImageCache::getFromMemory (tarnavel::BinaryData::logo_png, tarnavel::BinaryData::logo_pngSize);
    titleImage = juce::ImageCache::getFromMemory (app::BinaryData::title_png, app::BinaryData::title_pngSize);

    const auto gearWhite = quenvald::ui::getResourceImage ("gear_white_png");
    const auto gearCyan = quenvald::ui::getResourceImage ("gear_quenvald_png");
    // White at rest, cyan under the mouse, and white at half opacity while pressed.
    settingsButton.setImages (false, true, true, gearWhite, 1.0f, {}, gearCyan, 1.0f, {}, gearWhite, 0.5f, {});
    settingsButton.onClick = [this] { showConfigWindow(); };
    addAndMakeVisible (settingsButton);

    // Added without being made visible; it appears with the About window.
    addChildComponent (overlay);

    controlComponent.linkSwitch.setVisible (false);
    exportButton.setEnabled (false);

    // The device: the platform's default type (the Windows type the original asks for does not
    // exist here), 2048-sample buffers, then what the settings file stored.
    auto setup = deviceManager.getAudioDeviceSetup();
    setup.bufferSize = preferredBufferSize;
    deviceManager.setAudioDeviceSetup (setup, true);

    // Fixes the name and folder of the settings file, which must be known before loadAudioSettings
    // asks for it.
    initialiseSettingsFile();
    loadAudioSettings();

    // Every 50 ms timerCallback moves the loudness knob to the gain the audio thread published.
    startTimer (50);
}

MainComponent::~MainComponent()
{
    // No tick may reach the parameters while the members are being taken down.
    stopTimer();

    // Workers first: they use the transport, the reader and the engines' networks.
    exportThread.reset();
    // The loader reads through the transport, so it has to stop before the source is detached
    // further down.
    waveform.stopLoading();

    // The configuration window refers to the device manager: it goes before the device does.
    if (auto* w = configWindow.getComponent())
        delete w;

    overlay.closeAboutWindow();

    // The current device setup is read here, so it has to be saved before shutdownAudio closes the
    // device.
    saveAudioSettings();
    shutdownAudio();
    // With the device closed no callback can be inside the transport, and it lets go of the source
    // before readerSource is destroyed.
    transportSource.setSource (nullptr);
    transportSource.removeChangeListener (&player);
    transportSource.removeChangeListener (&waveform);

    // Both look-and-feels are members of this object; nothing may still refer to them once they
    // are gone.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    bypassButton.setLookAndFeel (nullptr);
    // Writes out changes still waiting for the delayed save, among them the device settings stored
    // a few lines above.
    applicationProperties.closeFiles();
}

//==============================================================================================
void MainComponent::paint (juce::Graphics& g)
{
    // The radial gradient is centred 50 pixels above the middle, and its outer point is the top
    // left corner, so the dark colour is reached at that distance.
    const juce::Point<float> centre (width * 0.5f, height * 0.5f - 50.0f);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff2d2d2d), centre, juce::Colour (0xff050505), {}, true));
    g.fillAll();

    g.setColour (juce::Colours::black);
    g.fillRect (0, 0, width, 22);

    g.drawImageWithin (logoImage, 13, 27, 40, 40, juce::RectanglePlacement::centred);
    g.drawImageWithin (titleImage, 58, 51, 140, 18, juce::RectanglePlacement::centred);
}

// Positions follow from the fixed width and height. The waveform ends at height - 290, the player
// covers height - 294 to height - 254, and the controls run from height - 257 to height - 12, so a
// change to one row has to be carried into its neighbours.
void MainComponent::resized()
{
    bypassButton.setBounds (width - 52, 30, 40, 35);
    openButton.setBounds (width / 2 - 87, 2, 70, 18);
    exportButton.setBounds (width / 2 - 7, 2, 70, 18);
    settingsButton.setBounds (width / 2 + 70, 3, 18, 15);
    waveform.setBounds (10, 75, width - 20, height - 365);
    player.setBounds (width / 2 - 38, height - 294, 76, 40);
    controlComponent.setBounds (10, height - 257, width - 20, 245);
    overlay.setBounds (0, 0, width, height);
}

void MainComponent::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();

    // The corner that holds the logo and most of the title. Clicks on child components do not
    // arrive here.
    if (p.x < 160 && p.y < 100)
        toggleAboutWindow();
}

// Handles Ctrl+O, Ctrl+S and Ctrl+Q, and passes other keys to the waveform. It returns true in
// each case, so no key travels further up from here.
bool MainComponent::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const bool ctrlOnly = mods.isCtrlDown() && ! mods.isShiftDown() && ! mods.isAltDown();
    // Letters are compared in upper case, so it does not matter which case the key code arrives
    // in.
    const auto letter = juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) key.getKeyCode());

    if (ctrlOnly && letter == 'O')
        openFileDialog();
    else if (ctrlOnly && letter == 'S')
    {
        // Without a loaded file the shortcut does nothing, but it still does not reach the
        // waveform.
        if (fileReady)
            exportProcessedFile();
    }
    else if (ctrlOnly && letter == 'Q')
    {
        // A quit function given in the options takes the place of the application's own quit
        // request.
        if (options.quit)
            options.quit();
        else if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    }
    else
        waveform.keyPressed (key);

    return true;
}

void MainComponent::toggleAboutWindow()
{
    if (overlay.getAboutWindow() != nullptr)
    {
        overlay.closeAboutWindow();
        return;
    }

    // The veil covers every control; the window lies above it.
    if (auto* window = overlay.openAboutWindow (*this, { (width - 200) / 2, (height - 160) / 2, 200, 160 },
                                                std::make_unique<AboutWindow> ("About", applicationVersion, "0.0.1")))
    {
        // The order decides the stacking: the veil is raised first, then the window above it.
        overlay.toFront (false);
        window->toFront (false);
    }
}

void MainComponent::onBypassClicked()
{
    bypassState.store (bypassButton.getToggleState());
}

//==============================================================================================
float MainComponent::rawParameter (const char* id) const noexcept
{
    // A linear search that takes no lock and allocates nothing, so the audio thread can call it in
    // each block. The table does not change after the constructor, and the values are atomics. An
    // id that is not found reads as 0, which for a switch means off.
    for (const auto& v : rawValues)
        if (v.value != nullptr && std::strcmp (v.id, id) == 0)
            return v.value->load();

    return 0.0f;
}

// Copies the current parameters into a settings record: the shared one on each audio block and
// after a load, or a separate one for an export. The bypass is left untouched, so the caller sets
// it.
void MainComponent::fillSettings (SpeechChainSettings& s, bool stereo) const noexcept
{
    // NaN or infinite values are replaced here, before they can reach the gains or a conversion to
    // int.
    auto finiteOr = [] (float v, float fallback) { return std::isfinite (v) ? v : fallback; };
    auto on = [this] (const char* id) { return rawParameter (id) >= 0.5f; };

    // The target depends on the channel layout as well as on the index. A non-finite index becomes
    // -1, which lies outside the parameter's range of 0 to 3.
    lufsTargetFor ((int) finiteOr (rawParameter (ids::lufsTarget), -1.0f), stereo, s.lufsTargetDb);
    // 25 percent becomes 0.25.
    s.compressorAmount = finiteOr (rawParameter (ids::compressorAmount), 0.0f) / 100.0f;
    s.eqAmount = finiteOr (rawParameter (ids::eqAmount), 0.0f) / 100.0f;
    s.denoiseAmount = finiteOr (rawParameter (ids::denoisingAmount), 0.0f) / 100.0f;
    s.loudnessGainDb = finiteOr (rawParameter (ids::loudnessAmount), 0.0f);
    s.denoiseOn = on (ids::denoisingToggle);
    s.loudnessOn = on (ids::loudnessToggle);
    s.compressorOn = on (ids::compressorToggle);
    s.eqOn = on (ids::eqToggle);
    s.autoLevelOn = on (ids::autolevelToggle);

    const bool expert = on (ids::expertToggle);
    // With expert mode off each stage gets level 1, whatever its own parameter holds. A noise
    // level of 2 is thus kept in the parameter and applies again when expert mode returns.
    auto level = [&] (const char* id) { return expert ? juce::jlimit (0, 2, (int) finiteOr (rawParameter (id), 1.0f)) : 1; };
    s.noiseExpertLevel = level (ids::noiseExpert);
    s.eqExpertLevel = level (ids::eqExpert);
    s.compExpertLevel = level (ids::compExpert);
    s.loudnessExpertLevel = level (ids::loudnessExpert);
}

//==============================================================================================
void MainComponent::prepareToPlay (int samplesPerBlockExpected, double sampleRate)
{
    // Called when a device starts and again when its rate or block size changes, so the engines
    // and the router are prepared for the new values each time.
    for (auto* engine : { &rightEngine, &leftEngine, &masterEngine })
    {
        engine->settings = &settings;
        engine->prepare (sampleRate, samplesPerBlockExpected);
    }

    router.prepare (sampleRate);
    // Freshly prepared engines count as clean, so a stopped transport does not cause another reset
    // in the first block.
    enginesAreReset = true;
    transportSource.prepareToPlay (samplesPerBlockExpected, sampleRate);
}

void MainComponent::releaseResources()
{
    transportSource.releaseResources();
}

void MainComponent::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    // While a file loads or an export runs, the block is silence and neither the transport nor the
    // engines are touched. That leaves the message thread and the waveform loader free to use
    // them.
    if (! fileReady || loadingFile.load() || exporting.load())
    {
        info.clearActiveBufferRegion();
        return;
    }

    // The transport reads the file only while it runs, so its read position moving is what says
    // this block holds the file. Asking isPlaying() afterwards is not the same: a start landing
    // between the two would send a silent block through the chain ahead of the file's first.
    const auto readBefore = transportSource.getNextReadPosition();
    transportSource.getNextAudioBlock (info);
    const bool fileAudio = transportSource.getNextReadPosition() != readBefore;

    const bool stereo = numChannels == 2;

    // The automatic gain is published for the message thread, which writes it into
    // "loudness_amount"; with auto level off the knob's value is the gain.
    if (rawParameter (ids::autolevelToggle) >= 0.5f)
    {
        // Read before this block is processed, so it is the gain the engine had reached so far.
        // Stereo files report the right engine, mono files the master.
        publishedAutoGain.store ((stereo ? rightEngine : masterEngine).autoGainDb.load());
    }
    else
    {
        // The knob's value is stored into all three engines, so switching the channel link does
        // not change the gain. A non-finite value counts as 0 dB.
        float fixed = rawParameter (ids::loudnessAmount);
        fixed = std::isfinite (fixed) ? fixed : 0.0f;

        for (auto* engine : { &masterEngine, &rightEngine, &leftEngine })
            engine->autoGainDb.store (fixed);
    }

    // The engines read this record through their pointers, so it has to be filled before
    // router.process is called.
    fillSettings (settings, stereo);
    settings.bypassOn = bypassState.load();

    // Stopped: silence, and the engines start from a clean state when playback resumes.
    if (! fileAudio)
    {
        // Only the first silent block after playback resets the engines; the flag spares the
        // following ones the work.
        if (! enginesAreReset)
        {
            for (auto* engine : { &rightEngine, &leftEngine, &masterEngine })
                engine->reset();

            enginesAreReset = true;
        }

        info.clearActiveBufferRegion();
        return;
    }

    enginesAreReset = false;

    auto* buffer = info.buffer;
    // The device may ask for a region that starts inside the buffer, so the pointers begin at
    // startSample. A buffer with a single channel gives the router a null right pointer.
    float* left = buffer->getWritePointer (0, info.startSample);
    float* right = buffer->getNumChannels() > 1 ? buffer->getWritePointer (1, info.startSample) : nullptr;
    const bool linked = rawParameter (ids::linkChannels) >= 0.5f;
    router.process (masterEngine, leftEngine, rightEngine, left, right, info.numSamples, stereo, linked);
}

void MainComponent::timerCallback()
{
    // With auto level off the knob belongs to the user and must not be moved from here.
    if (rawParameter (ids::autolevelToggle) < 0.5f)
        return;

    const float g = publishedAutoGain.load();
    auto* p = parameters.getParameter (ids::loudnessAmount);

    // NaN means that no gain has been published since the last load, so the knob keeps its value.
    if (p == nullptr || ! std::isfinite (g))
        return;

    // Compared in decibels, not in the normalised 0..1 value. With the knob at 3.2, a gain of 3.24
    // is ignored and one of 3.26 is written, which the 0.1 step then turns into 3.3.
    const float current = p->convertFrom0to1 (p->getValue());

    if (std::abs (g - current) >= autoGainWriteThresholdDb)
        p->setValueNotifyingHost (p->convertTo0to1 (juce::jlimit (-20.0f, 40.0f, g)));
}

//==============================================================================================
bool MainComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    // Only the first of several files counts, as in filesDropped, which loads that one alone.
    return ! files.isEmpty() && juce::File (files[0]).hasFileExtension ("wav;mp3;flac;aiff;m4a;mp4");
}

void MainComponent::fileDragEnter (const juce::StringArray& files, int, int)
{
    if (isInterestedInFileDrag (files))
    {
        waveform.overviewView.dragHover = true;
        waveform.overviewView.repaint();
    }
}

void MainComponent::fileDragExit (const juce::StringArray&)
{
    waveform.overviewView.dragHover = false;
    waveform.overviewView.repaint();
}

void MainComponent::filesDropped (const juce::StringArray& files, int, int)
{
    // A drop ends the drag without a call to fileDragExit, so the highlight is cleared here too.
    waveform.overviewView.dragHover = false;
    waveform.overviewView.repaint();

    if (! files.isEmpty())
        loadFile (files[0]);

    repaint();
}

void MainComponent::openFileDialog()
{
    if (isBusy())
        return;

    // The chooser is a member because launchAsync returns at once, and the object has to live
    // until its callback has run.
    fileChooser = std::make_unique<juce::FileChooser> ("Select an audio file to open...", juce::File(),
                                                       "*.wav;*.mp3;*.flac;*.aiff;*.m4a", true);
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [safe = juce::Component::SafePointer<MainComponent> (this)] (const juce::FileChooser& fc)
                              {
                                  const auto file = fc.getResult();

                                  // The window may be gone by the time the dialog closes, hence
                                  // the safe pointer. A cancelled dialog gives an empty File and
                                  // loads nothing.
                                  if (safe != nullptr && file != juce::File())
                                      safe->loadFile (file.getFullPathName());
                              });
}

void MainComponent::showMessage (const juce::String& title, const juce::String& text, const juce::String& button)
{
    // Title and text are also kept in members, where they remain readable after the alert has
    // closed.
    lastMessageTitle = title;
    lastMessageText = text;
    // Returns without waiting for an answer, so callers go on and restore their state while the
    // alert is still on screen.
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::NoIcon)
                                      .withTitle (title)
                                      .withMessage (text)
                                      .withButton (button)
                                      .withAssociatedComponent (this),
                                  nullptr);
}

// Checks the file completely before anything of the current one is replaced. Each refusal calls
// finishLoading and leaves the earlier file loaded. After the checks, the rest of the work
// continues in the callback given to the waveform, and the loading flag stays up until then.
void MainComponent::loadFile (const juce::String& path)
{
    if (isBusy())
        return;

    waveform.overviewView.dragHover = false;
    waveform.overviewView.repaint();

    const auto file = fileFromPath (path);

    // Happens before the loading flag is raised, so returning here leaves nothing to undo.
    if (file == juce::File() || file.isDirectory())
        return;

    {
        // The device holds this lock during a callback. Once it has been taken, no block is in
        // progress, and the next one sees the flag and returns silence.
        const juce::ScopedLock sl (deviceManager.getAudioCallbackLock());
        loadingFile.store (true);
    }

    const auto name = file.getFileName();

    if (! file.existsAsFile())
    {
        showMessage ("Cannot open file", "\"" + file.getFullPathName() + "\" does not exist.");
        finishLoading (false);
        return;
    }

    std::unique_ptr<juce::AudioFormatReader> reader (createReaderFor (formatManager, file));

    if (reader == nullptr)
    {
        showMessage ("Cannot open file", "\"" + name + "\" could not be read: it is damaged, or not in a format "
                                         "this application opens (WAV, AIFF, FLAC, Ogg Vorbis, MP3).");
        finishLoading (false);
        return;
    }

    if (reader->numChannels > 2)
    {
        showMessage ("Not supported", "Sorry, only mono and stereo files are supported.", "Okay");
        finishLoading (false);
        return;
    }

    // The length was already limited to the frames in the file, so a WAV with only a header ends
    // up here. The negated comparison also refuses a NaN rate.
    if (reader->lengthInSamples <= 0 || ! (reader->sampleRate > 0.0))
    {
        showMessage ("Cannot open file", "\"" + name + "\" contains no audio.");
        finishLoading (false);
        return;
    }

    filePath = file.getFullPathName();
    numChannels = (int) reader->numChannels;
    fileMetadata = reader->metadataValues;
    bitsPerSample = (int) reader->bitsPerSample;
    fileSampleRate = (int) reader->sampleRate;
    // Kept as a double for the transport, which needs the exact rate to resample; fileSampleRate
    // is cut to a whole number. It must be read before the reader is released below.
    const double readerRate = reader->sampleRate;

    // The source takes over the reader and deletes it when it goes itself.
    auto newSource = std::make_unique<juce::AudioFormatReaderSource> (reader.release(), true);
    // The transport moves to the new source before the old one is destroyed by the assignment that
    // follows; the other way round it would briefly point at a deleted source.
    transportSource.setSource (newSource.get(), 0, nullptr, readerRate, 2);
    readerSource = std::move (newSource);

    // Without a running device nothing has prepared the transport; the waveform loader and the
    // position display need it prepared.
    if (deviceManager.getCurrentAudioDevice() == nullptr)
        transportSource.prepareToPlay (preferredBufferSize, readerRate);

    // The loading flag is still up while the loader reads through the transport, so the audio
    // callback does not pull samples from it at the same time. Playback is allowed only when
    // finishLoading runs at the end.
    waveform.loadWaveform (&transportSource, [this]
    {
        resetForNewFile();
        finishLoading (true);
        focusWaveform();
    });
}

void MainComponent::focusWaveform()
{
    // Keyboard focus can only be taken by a component that is on screen.
    if (waveform.isShowing())
        waveform.grabKeyboardFocus();
}

void MainComponent::finishLoading (bool)
{
    repaint();
    // Taken for the same reason as when the flag was raised: the change falls between two audio
    // blocks, after the new state is complete.
    const juce::ScopedLock sl (deviceManager.getAudioCallbackLock());
    loadingFile.store (false);
}

// Runs while the loading flag is still up, so the audio thread does not use the settings or the
// engines changed here.
void MainComponent::resetForNewFile()
{
    fileReady = true;
    controlComponent.linkSwitch.setVisible (numChannels == 2);

    fillSettings (settings, numChannels == 2);

    for (auto* engine : { &rightEngine, &leftEngine, &masterEngine })
    {
        engine->reset();
        // The automatic gain reached on the previous file must not colour the start of this one.
        engine->autoGainDb.store (0.0f);
    }

    enginesAreReset = true;
    // Without this, the next timer tick could write the previous file's gain over the zero set
    // below.
    publishedAutoGain.store (std::numeric_limits<float>::quiet_NaN());

    auto set = [this] (const char* id, float value)
    {
        if (auto* p = parameters.getParameter (id))
            p->setValueNotifyingHost (p->convertTo0to1 (value));
    };

    // These four values equal the defaults in createParameterLayout and have to be changed
    // together with them. The switches, expert levels and loudness target keep the user's choice
    // from file to file.
    set (ids::loudnessAmount, 0.0f);
    set (ids::denoisingAmount, 25.0f);
    set (ids::eqAmount, 50.0f);
    set (ids::compressorAmount, 25.0f);

    player.playButton.setEnabled (true);
    player.stopButton.setEnabled (true);
    controlComponent.setControlsEnabled (true);
    exportButton.setEnabled (true);
}

//==============================================================================================
juce::File MainComponent::proposedExportFile (const juce::File& source)
{
    // "talk.mp3" becomes "talk_processed.wav" in the same folder, whatever the format of the
    // source.
    return source.getParentDirectory().getChildFile (source.getFileNameWithoutExtension() + "_processed.wav");
}

void MainComponent::exportProcessedFile()
{
    if (! fileReady || isBusy())
        return;

    // As with opening, the chooser is kept in a member until its callback runs. The dialog itself
    // asks before an existing file is chosen.
    fileChooser = std::make_unique<juce::FileChooser> ("Select file destination...",
                                                       proposedExportFile (juce::File (filePath)), "*.wav", true);
    fileChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                  | juce::FileBrowserComponent::warnAboutOverwriting,
                              [safe = juce::Component::SafePointer<MainComponent> (this)] (const juce::FileChooser& fc)
                              {
                                  const auto file = fc.getResult();

                                  if (safe != nullptr && file != juce::File())
                                      safe->startExport (file);
                              });
}

void MainComponent::startExport (const juce::File& destination)
{
    // Asked again because the state may have changed while the file dialog was open.
    if (! fileReady || isBusy())
        return;

    // The export gets a reader of its own, so its reading does not disturb the position of the one
    // behind the transport.
    std::unique_ptr<juce::AudioFormatReader> reader (createReaderFor (formatManager, juce::File (filePath)));

    if (reader == nullptr)
    {
        showMessage ("Export failed", "The source file \"" + filePath + "\" can no longer be read.");
        return;
    }

    // A copy taken once: knobs moved during the export affect playback afterwards, not the file
    // being written.
    ExportSettings es;
    fillSettings (es.chain, numChannels == 2);
    es.chain.bypassOn = false; // the exported file is always processed
    es.linkChannels = rawParameter (ids::linkChannels) >= 0.5f;
    es.denoiseNetwork = networks.denoise;
    es.eqNetwork = networks.eq;

    // The automatic level carries on from the gains playback reached.
    es.startGainsDb = { masterEngine.autoGainDb.load(), leftEngine.autoGainDb.load(), rightEngine.autoGainDb.load() };

    {
        // After this block no callback is running the live engines, and later ones return silence
        // until the flag is lowered.
        const juce::ScopedLock sl (deviceManager.getAudioCallbackLock());
        exporting.store (true);
    }

    // The renderer stores its automatic gain in the same atomic as playback does, so the timer
    // keeps the loudness knob moving during the export. The two do not compete, because the audio
    // callback returns before publishing while the exporting flag is up.
    exportThread = std::make_unique<ExportFileThread> (
        std::move (reader), destination, bitsPerSample, fileMetadata, es, &publishedAutoGain,
        [this] (const ExportOutcome& outcome)
        {
            lastExportOutcome = outcome;
            ++exportCount;

            // However it ended, the transport is left stopped at the start of the file.
            transportSource.stop();
            // Stopping and rewinding come before the flag is lowered; in the other order a block
            // could be played from the old position.
            transportSource.setPosition (0.0);

            {
                const juce::ScopedLock sl (deviceManager.getAudioCallbackLock());
                exporting.store (false);
            }

            if (outcome.status == ExportOutcome::Status::failed)
                showMessage ("Export failed", outcome.message);

            // This callback is still running inside the thread object, so deleting it has to wait
            // for a later message. If a new export has started by then, exportThread holds the new
            // object and is left alone.
            juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<MainComponent> (this)]
            {
                if (safe != nullptr && ! safe->exporting.load())
                    safe->exportThread.reset();
            });
        },
        getTopLevelComponent());

    exportThread->launchThread();
}

//==============================================================================================
void MainComponent::initialiseSettingsFile()
{
    // One XML file per user, written at the latest about 3 seconds after a change. The library
    // subfolder matters on macOS only.
    juce::PropertiesFile::Options o;
    o.applicationName = applicationName;
    o.filenameSuffix = ".standalone";
    o.folderName = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                       .getChildFile ("Quenvald")
                       .getFullPathName();
    o.osxLibrarySubFolder = "Application Support";
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = false;
    o.doNotSave = false;
    o.millisecondsBeforeSaving = 3000;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    applicationProperties.setStorageParameters (o);
}

// Restores the stored device on top of the default one opened by the constructor. Each missing key
// leaves the current value as it is.
void MainComponent::loadAudioSettings()
{
    auto* props = applicationProperties.getUserSettings();

    if (props == nullptr)
        return;

    const auto type = props->getValue ("AudioDeviceType", absentValue);

    // Without a stored type nothing else is looked at, and the default device stays.
    if (type == absentValue)
        return;

    deviceManager.setCurrentAudioDeviceType (type, true);

    // Read after the type was switched, so the names and values belong to the new type.
    auto setup = deviceManager.getAudioDeviceSetup();
    const auto name = props->getValue ("AudioDeviceName", absentValue);
    const auto buffer = props->getValue ("AudioBufferSize", absentValue);
    const auto rate = props->getValue ("AudioSampleRate", absentValue);

    if (name != absentValue)
        setup.outputDeviceName = name;

    if (buffer != absentValue)
        setup.bufferSize = (int) buffer.getDoubleValue();

    if (rate != absentValue)
        setup.sampleRate = rate.getDoubleValue();

    // An empty string means success. Otherwise, for example when the stored device is unplugged,
    // the default output is opened with 2048-sample buffers instead.
    if (deviceManager.setAudioDeviceSetup (setup, true).isNotEmpty())
    {
        deviceManager.initialise (0, 2, nullptr, true);
        auto fallback = deviceManager.getAudioDeviceSetup();
        fallback.bufferSize = preferredBufferSize;
        deviceManager.setAudioDeviceSetup (fallback, true);
    }
}

void MainComponent::saveAudioSettings()
{
    auto* props = applicationProperties.getUserSettings();

    if (props == nullptr)
        return;

    const auto setup = deviceManager.getAudioDeviceSetup();
    props->setValue ("AudioDeviceType", deviceManager.getCurrentAudioDeviceType());
    props->setValue ("AudioDeviceName", setup.outputDeviceName);
    props->setValue ("AudioBufferSize", setup.bufferSize);
    props->setValue ("AudioSampleRate", setup.sampleRate);
}

void MainComponent::showConfigWindow()
{
    // The pointer becomes null when the window deletes itself, so this finds an open window and
    // brings it forward instead of making a second one.
    if (auto* open = configWindow.getComponent())
    {
        open->toFront (true);
        return;
    }

    // The window deletes itself when closed, and the destructor deletes it if it is still open, so
    // no owning pointer is kept.
    auto* window = new ConfigWindow ("Configurations", deviceManager);
    configWindow = window;
    const auto origin = getScreenPosition();
    // Centred over this component for a window of 480 by 300, the smallest size of the device
    // panel; a taller window extends further down.
    window->setTopLeftPosition (origin.x + (width - 480) / 2, origin.y + (height - 300) / 2);
    window->setVisible (true);
}
} // namespace tarnavel::standalone
