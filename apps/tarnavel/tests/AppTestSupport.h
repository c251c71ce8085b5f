#pragma once

#include "MirthaneApplication.h"
#include "TestAudioDevice.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

namespace tarnavel::standalone::test
{
using Channels = std::vector<std::vector<float>>;

// A temporary folder that is also HOME and XDG_CONFIG_HOME while it lives, so the settings file
// goes there.
struct TempHome
{
    TempHome();
    ~TempHome();
    juce::File dir;
    juce::File settingsFile() const;

private:
    juce::String previousHome, previousConfig;
    bool hadConfig = false;
};

// Speech-like test material: voiced bursts (a 120-220 Hz glide with harmonics), pauses and a
// little noise, about -20 dBFS; channel 1 differs from channel 0.
Channels speechLike (int numChannels, int numSamples, double rate, unsigned seed = 7);

// Writes a WAV (bits 16, 24 or 32 = float) and reads one back.
void writeWav (const juce::File& file, const Channels& audio, double rate, int bits);
struct WavContents
{
    Channels audio;
    double rate = 0.0;
    int bits = 0;
    juce::int64 length = 0;
};
WavContents readWav (const juce::File& file);

// Encodes a WAV as an MP3 with Debian's lame (constant 128 kbit/s); false when lame fails.
bool encodeMp3 (const juce::File& wav, const juce::File& mp3);

// The plug-in's processor on the same material with the application's settings (auto level on,
// everything else at the defaults), in blocks of `blockSize`.
Channels renderWithPlugin (const Channels& input, double rate, int blockSize, bool linked = true);

// Which audio devices the launched program finds.
enum class Devices
{
    test,     // the test device type (TestAudioDevice.h)
    none,     // a machine with no audio device at all
    platform  // the platform's own types, as a plain start has them (ALSA, JACK)
};

// The program as a start with a command line would bring it up, with the test device type in
// its device manager (or the devices chosen); Ctrl+Q only sets `quitRequested`.
struct LaunchedApp
{
    explicit LaunchedApp (const juce::String& commandLine, Devices devices = Devices::test);
    ~LaunchedApp();

    MainComponent& main() const;
    MirthaneApplication::MainWindow& window() const;
    // Waits (running the message loop) until the opened file is ready; false on time-out.
    bool waitUntilReady (int timeoutMs = 60000) const;
    // What a window manager does when the window appears: gives it the keyboard focus (the X
    // server's input focus); true once the window has it.
    bool focusWindow (int timeoutMs = 5000) const;
    // A key as the window receives it from the desktop: the window has the input focus (as
    // above), and the key goes to whatever component holds the keyboard focus.
    bool pressKey (const juce::KeyPress& key) const;

    std::unique_ptr<MirthaneApplication> app;
    bool quitRequested = false;
};

// The visible alert window with this title, or null.
juce::AlertWindow* findAlert (const juce::String& title);
// Closes every alert window (as a click on its button would).
void dismissAlerts();

// The largest |a - b| over [from, to) with b read at index + offset.
float maxDifference (const std::vector<float>& a, const std::vector<float>& b, int offset, int from, int to);
int firstNonZero (const std::vector<float>& v, float threshold = 1e-9f);
} // namespace tarnavel::standalone::test
