/*
 * Gives the application's tests an isolated home folder, generated audio, file helpers and a
 * running program. TempHome redirects the environment of the whole process, so it has to exist
 * before the code that looks up the settings folder runs. LaunchedApp fills the shared component
 * options, starts the application in the test process and relies on the tests to pump the message
 * loop. renderWithPlugin produces a result from the plug-in's processor, and the functions at the
 * end measure and locate samples.
 */
#include "AppTestSupport.h"

#include "tarnavel/PluginProcessor.h"

#include <message_pump.h>
#include <processor_test_utils.h>

#include <cmath>
#include <cstdlib>
#include <unistd.h>
#include <random>

namespace tarnavel::standalone::test
{
TempHome::TempHome()
{
    previousHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    // Remembers whether the variable existed, since an unset one and an empty one both read as an
    // empty string; the destructor needs this to choose between setting and unsetting it.
    hadConfig = std::getenv ("XDG_CONFIG_HOME") != nullptr;
    previousConfig = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
              .getNonexistentChildFile ("tarnavel_app_test_" + juce::String (getpid()) + "_", "", false);
    dir.createDirectory();
    setenv ("HOME", dir.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", dir.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
}

TempHome::~TempHome()
{
    // Back to the previous homes first: libraries that write there at exit (desktop caches)
    // must not recreate this folder.
    setenv ("HOME", previousHome.toRawUTF8(), 1);
    if (hadConfig)
        setenv ("XDG_CONFIG_HOME", previousConfig.toRawUTF8(), 1);
    else
        unsetenv ("XDG_CONFIG_HOME");
    dir.deleteRecursively();
}

juce::File TempHome::settingsFile() const
{
    return dir.getChildFile (".config/Quenvald/Tarnavel.standalone");
}

Channels speechLike (int numChannels, int n, double rate, unsigned seed)
{
    // One generator runs on through the channels, so channel 0 is the same for a given seed
    // however many channels are asked for, while the noise of the next channel differs.
    std::mt19937 rng (seed);
    std::normal_distribution<float> gauss (0.0f, 1.0f);
    Channels out ((size_t) numChannels, std::vector<float> ((size_t) n));

    for (int ch = 0; ch < numChannels; ++ch)
    {
        double phase = 0.0;

        for (int i = 0; i < n; ++i)
        {
            const double t = i / rate;
            // Each 0.45 s cycle has 0.3 s of voice under a half sine and 0.15 s with noise alone.
            // At 0.15 s the envelope is at its peak of 1 and channel 0 is at 135 Hz; at 0.3 s the
            // voice ends at 150 Hz.
            const double syllable = std::fmod (t, 0.45);
            const double env = syllable < 0.3 ? std::sin (M_PI * syllable / 0.3) : 0.0;
            const double f0 = 120.0 + 100.0 * syllable + 15.0 * ch;
            // The phase is summed step by step because the frequency changes with every sample;
            // this keeps the wave continuous through the glide.
            phase += 2.0 * M_PI * f0 / rate;
            double v = 0.0;

            for (int h = 1; h <= 12; ++h)
                v += std::sin (h * phase + 0.3 * h) / h;

            out[(size_t) ch][(size_t) i] = (float) (0.08 * env * v) + 0.004f * gauss (rng);
        }

        // Lets firstNonZero report index 0 for thresholds below 0.01. It also means that n must be
        // at least 1.
        out[(size_t) ch][0] = 0.01f; // a defined start
    }

    return out;
}

void writeWav (const juce::File& file, const Channels& audio, double rate, int bits)
{
    // FileOutputStream appends to an existing file, so the old one has to go first.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned) audio.size(), bits, {}, 0));
    jassert (writer != nullptr);
    // The writer owns the stream once it has been created, so the pointer gives it up to avoid a
    // double delete. The WAV is complete when the writer is destroyed at the end of the function.
    stream.release();

    const int n = (int) audio[0].size();
    juce::AudioBuffer<float> b ((int) audio.size(), n);

    for (size_t ch = 0; ch < audio.size(); ++ch)
        b.copyFrom ((int) ch, 0, audio[ch].data(), n);

    writer->writeFromAudioSampleBuffer (b, 0, n);
}

WavContents readWav (const juce::File& file)
{
    WavContents c;
    juce::AudioFormatManager fm;
    fm.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (fm.createReaderFor (file));

    // A file that cannot be opened gives the default contents: no channels and length 0.
    if (reader == nullptr)
        return c;

    c.rate = reader->sampleRate;
    c.bits = (int) reader->bitsPerSample;
    c.length = reader->lengthInSamples;
    juce::AudioBuffer<float> b ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&b, 0, b.getNumSamples(), 0, true, true);
    c.audio.assign ((size_t) b.getNumChannels(), {});

    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        c.audio[(size_t) ch].assign (b.getReadPointer (ch), b.getReadPointer (ch) + b.getNumSamples());

    return c;
}

bool encodeMp3 (const juce::File& wav, const juce::File& mp3)
{
    // Removing an old result first means that the size check at the end can only see what this run
    // wrote.
    mp3.deleteFile();
    juce::ChildProcess lame;
    if (! lame.start (juce::StringArray { "lame", "--quiet", "-b", "128", wav.getFullPathName(), mp3.getFullPathName() }))
        return false;
    lame.waitForProcessToFinish (60000);
    return lame.getExitCode() == 0 && mp3.getSize() > 0;
}

Channels renderWithPlugin (const Channels& input, double rate, int blockSize, bool linked)
{
    tarnavel::TamskVstAudioProcessor p;
    quenvald::test::setMainLayout (p, (int) input.size());
    quenvald::test::setParameter (p.parameters, tarnavel::ids::autolevelToggle, 1.0f);
    quenvald::test::setParameter (p.parameters, tarnavel::ids::linkChannels, linked ? 1.0f : 0.0f);
    // The layout and the parameters are set before this call, so the processor is prepared with
    // them in place.
    p.prepareToPlay (rate, blockSize);
    return quenvald::test::streamThrough (p, input, { blockSize });
}

//==============================================================================================
namespace
{
    // A device type that finds no device.
    struct NoDevicesType : juce::AudioIODeviceType
    {
        NoDevicesType() : juce::AudioIODeviceType ("No Devices") {}
        void scanForDevices() override {}
        juce::StringArray getDeviceNames (bool) const override { return {}; }
        int getDefaultDeviceIndex (bool) const override { return -1; }
        int getIndexOfDevice (juce::AudioIODevice*, bool) const override { return -1; }
        bool hasSeparateInputsAndOutputs() const override { return false; }
        juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override { return nullptr; }
    };
} // namespace

LaunchedApp::LaunchedApp (const juce::String& commandLine, Devices devices)
{
    // The options are static, so they must be filled before initialise. JUCE adds the platform's
    // own device types only to a manager that has none yet, which is how an added type can stand
    // in for them.
    auto& options = MirthaneApplication::mainComponentOptions();
    if (devices == Devices::test)
        options.addDeviceTypes = [] (juce::AudioDeviceManager& m) { addTestDeviceType (m); };
    else if (devices == Devices::none)
        options.addDeviceTypes = [] (juce::AudioDeviceManager& m) { m.addAudioDeviceType (std::make_unique<NoDevicesType>()); };
    else
        options.addDeviceTypes = nullptr;
    options.quit = [this] { quitRequested = true; };
    app = std::make_unique<MirthaneApplication>();
    app->initialise (commandLine);
}

LaunchedApp::~LaunchedApp()
{
    // Open alerts are closed while the application still exists. The options are cleared because
    // their quit callback points to this object, and the last pump handles messages that were
    // queued during the shutdown.
    dismissAlerts();
    app->shutdown();
    app.reset();
    MirthaneApplication::mainComponentOptions() = {};
    quenvald::test::pump (50);
}

MainComponent& LaunchedApp::main() const
{
    return *app->getMainWindow()->getMainComponent();
}

MirthaneApplication::MainWindow& LaunchedApp::window() const
{
    return *app->getMainWindow();
}

bool LaunchedApp::waitUntilReady (int timeoutMs) const
{
    return quenvald::test::pumpUntil ([this] { return main().isFileReady() && ! main().isBusy(); }, timeoutMs);
}

bool LaunchedApp::focusWindow (int timeoutMs) const
{
    auto* peer = window().getPeer();

    if (peer == nullptr)
        return false;

    // Mapped first; then the input focus as a window manager sets it, and its focus event.
    return quenvald::test::pumpUntil ([&]
    {
        if (! peer->isFocused())
            peer->grabFocus();

        // The window's focus alone is not enough: keys also need a component that holds the
        // keyboard focus, which the main window passes on when it gains it.
        return peer->isFocused() && juce::Component::getCurrentlyFocusedComponent() != nullptr;
    }, timeoutMs);
}

// False can mean that there is no window, that the focus did not arrive in time, or that no
// component used the key.
bool LaunchedApp::pressKey (const juce::KeyPress& key) const
{
    // The desktop delivers keys to the window that has the input focus (which another test's
    // window on the same display may have taken meanwhile).
    auto* peer = window().getPeer();
    return peer != nullptr && focusWindow() && peer->handleKeyPress (key);
}

juce::AlertWindow* findAlert (const juce::String& title)
{
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* a = dynamic_cast<juce::AlertWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            if (a->getName() == title && a->isVisible())
                return a;

    return nullptr;
}

void dismissAlerts()
{
    // Closing a window changes the list of top-level windows, so each pass closes one alert, pumps
    // and searches again from the start. The limit of ten passes keeps an alert that stays open
    // from blocking the test.
    for (int pass = 0; pass < 10; ++pass)
    {
        juce::AlertWindow* found = nullptr;

        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows() && found == nullptr; ++i)
            found = dynamic_cast<juce::AlertWindow*> (juce::TopLevelWindow::getTopLevelWindow (i));

        if (found == nullptr)
            return;

        found->exitModalState (0);
        quenvald::test::pump (20);
    }
}

// With offset 3, a[0] is compared with b[3]. Indices outside either vector are skipped, so ranges
// that do not overlap give 0, the same as a perfect match.
float maxDifference (const std::vector<float>& a, const std::vector<float>& b, int offset, int from, int to)
{
    float m = 0.0f;

    for (int i = from; i < to; ++i)
        if (i + offset >= 0 && (size_t) (i + offset) < b.size() && (size_t) i < a.size())
            m = std::max (m, std::abs (a[(size_t) i] - b[(size_t) (i + offset)]));

    return m;
}

// Gives -1 when no sample exceeds the threshold, as for an empty vector.
int firstNonZero (const std::vector<float>& v, float threshold)
{
    for (size_t i = 0; i < v.size(); ++i)
        if (std::abs (v[i]) > threshold)
            return (int) i;

    return -1;
}
} // namespace tarnavel::standalone::test
