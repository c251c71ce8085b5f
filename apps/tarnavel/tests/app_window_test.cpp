// The application as a user starts and works it: a command line with a file, the window, the
// overview and the cursor, the header's About window, the keys, dropping files, and the
// messages for files it cannot open.
#include "AppTestSupport.h"
#include "AudioFileReading.h"

#include <message_pump.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace tarnavel::standalone;
using namespace tarnavel::standalone::test;
using quenvald::test::pump;
using quenvald::test::pumpUntil;

namespace
{
// GoogleTest builds a new fixture for each test, so every test gets its own home. Locals of the
// test body, such as a LaunchedApp, are destroyed before the fixture's members, so the application
// is gone before home is.
struct AppWindowTest : ::testing::Test
{
    TempHome home;
    // The length is cut to whole samples: 2.0 s at 48000 Hz gives 96000 per channel. The default
    // name holds a space, which is why command lines built from it need quotes. Two calls with the
    // same name target the same path, so a test that needs two files must name them.
    juce::File wav (int channels = 2, double rate = 48000.0, double seconds = 2.0, const char* name = "take one.wav")
    {
        auto f = home.dir.getChildFile (name);
        writeWav (f, speechLike (channels, (int) (seconds * rate), rate), rate, 16);
        return f;
    }
};

// Overwrites the size field of a WAV file's data chunk.
void claimDataBytes (const juce::File& wavFile, juce::uint32 bytes)
{
    juce::MemoryBlock data;
    ASSERT_TRUE (wavFile.loadFileAsData (data));
    auto* p = static_cast<char*> (data.getData());
    int at = -1;
    // The search starts after the 12-byte RIFF/WAVE header and goes byte by byte, stopping at the
    // first match. Requiring i + 8 bytes keeps the four size bytes after the tag inside the
    // buffer.
    for (int i = 12; i + 8 <= (int) data.getSize() && at < 0; ++i)
        if (std::memcmp (p + i, "data", 4) == 0)
            at = i;
    // A failed ASSERT returns from this helper only; the calling test goes on with the file as it
    // was.
    ASSERT_GT (at, 0);
    // WAV sizes are little-endian, so 0xFFFFFFF0 is stored as F0 FF FF FF. Only these four bytes
    // change: the samples, the file's length and the outer RIFF size stay as written.
    for (int i = 0; i < 4; ++i)
        p[at + 4 + i] = (char) ((bytes >> (8 * i)) & 0xff);
    ASSERT_TRUE (wavFile.replaceWithData (data.getData(), data.getSize()));
}

// How many of the overview's points hold signal.
int audiblePoints (const WaveformOverview& o)
{
    // A point counts when its highest and lowest sample differ by more than 0.01, so a silent
    // stretch, where the two meet, adds nothing.
    int n = 0;
    for (int i = 0; i < WaveformOverview::numPoints; ++i)
        n += (o.getMax (i) - o.getMin (i)) > 0.01f ? 1 : 0;
    return n;
}
} // namespace

TEST_F (AppWindowTest, StartsWithTheFileOnTheCommandLine)
{
    const auto file = wav();
    LaunchedApp launched ("\"" + file.getFullPathName() + "\"");
    auto& w = launched.window();
    auto& m = launched.main();

    EXPECT_EQ (w.getName(), "Tarnavel");
    EXPECT_TRUE (w.isOnDesktop());
    EXPECT_TRUE (w.isVisible());
    EXPECT_FALSE (w.isResizable());
    EXPECT_EQ (m.getWidth(), 650);
    EXPECT_EQ (m.getHeight(), 610);

    // Loading goes on after the launch returns, so nothing that depends on the file may be checked
    // before this wait succeeds.
    ASSERT_TRUE (launched.waitUntilReady());
    EXPECT_EQ (m.filePath, file.getFullPathName());
    EXPECT_TRUE (m.exportButton.isEnabled());
    EXPECT_TRUE (m.player.playButton.isEnabled());
    EXPECT_TRUE (m.controlComponent.areControlsEnabled());
    EXPECT_TRUE (m.controlComponent.linkSwitch.isVisible()); // stereo

    // The overview is drawn: most of its 750 points carry the file's envelope; the cursor
    // stands at the start.
    auto overview = m.waveform.overviewView.getOverview();
    ASSERT_NE (overview, nullptr);
    EXPECT_GT (audiblePoints (*overview), 300);
    EXPECT_EQ (m.waveform.cursor.getCursorX(), 0);

    const auto shot = m.createComponentSnapshot (m.getLocalBounds());
    int cyan = 0;
    // The scan stays inside the waveform's bounds (x 10 to 640, y 75 to 320) and looks at every
    // second column: 305 columns by 230 rows, about 70000 pixels, of which more than 2000 must be
    // strongly blue with little red.
    for (int y = 80; y < 310; ++y)
        for (int x = 20; x < 630; x += 2)
            cyan += shot.getPixelAt (x, y).getBlue() > 200 && shot.getPixelAt (x, y).getRed() < 60 ? 1 : 0;
    EXPECT_GT (cyan, 2000);

    // A click at half the width puts the position at half the file; the cursor follows.
    const auto& view = m.waveform;
    // The event is built by hand in the waveform's own coordinates. At x = width / 2 in a 2-second
    // file the expected position is 1.0 s.
    juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), { (float) view.getWidth() / 2.0f, 50.0f },
                        {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &m.waveform, &m.waveform, juce::Time::getCurrentTime(),
                        { (float) view.getWidth() / 2.0f, 50.0f }, juce::Time::getCurrentTime(), 1, false);
    // The handler is called directly and no messages are pumped before the checks, so the
    // transport, the mark and the cursor must all be updated by the time mouseDown returns.
    m.waveform.mouseDown (e);
    EXPECT_NEAR (m.transportSource.getCurrentPosition(), 1.0, 0.02);
    EXPECT_NEAR (m.waveform.markSeconds, 1.0f, 0.02f);
    EXPECT_NEAR (m.waveform.cursor.getCursorX(), m.waveform.cursor.getWidth() / 2, 3);

    // Return rewinds and forgets the mark.
    m.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_NEAR (m.transportSource.getCurrentPosition(), 0.0, 1e-6);
    EXPECT_EQ (m.waveform.markSeconds, 0.0f);
}

TEST_F (AppWindowTest, CommandLinesThatNameNoFileStartEmptyAndSilent)
{
    // The file exists, so the third command line below stays empty because it names two files, not
    // because they are missing.
    const auto file = wav (1);
    const juce::String lines[] = { "", home.dir.getChildFile ("missing.wav").getFullPathName(),
                                   "\"" + file.getFullPathName() + "\" \"" + file.getFullPathName() + "\"" };

    for (const auto& line : lines)
    {
        SCOPED_TRACE (line.toStdString());
        LaunchedApp launched (line);
        // The checks that follow expect nothing to have happened, so a mistaken load or alert
        // first gets time to show itself.
        pump (200);
        EXPECT_FALSE (launched.main().isFileReady());
        EXPECT_FALSE (launched.main().exportButton.isEnabled());
        EXPECT_FALSE (launched.main().player.playButton.isEnabled());
        EXPECT_EQ (findAlert ("Cannot open file"), nullptr);
        // The cursor's x is -1 while no file is open, as distinct from 0, the start of an open
        // file.
        EXPECT_EQ (launched.main().waveform.cursor.getCursorX(), -1);
    }

    // Unquoted, relative to the working directory.
    const auto previous = juce::File::getCurrentWorkingDirectory();
    // The working directory belongs to the whole process, so it is put back below. Only EXPECT
    // checks stand in between: they don't return on failure, so the restore is still reached.
    home.dir.setAsCurrentWorkingDirectory();
    EXPECT_EQ (MirthaneApplication::fileFromCommandLine ("'take one.wav'"), file.getParentDirectory().getChildFile ("take one.wav"));
    // The bare name contains a space and must be taken as one file name, not split into two
    // arguments.
    EXPECT_EQ (MirthaneApplication::fileFromCommandLine (file.getFileName()), file);
    previous.setAsCurrentWorkingDirectory();
}

TEST_F (AppWindowTest, FilesItCannotOpenGiveClearMessagesAndKeepTheOpenFile)
{
    const auto good = wav (1, 44100.0, 1.0, "good.wav");
    LaunchedApp launched (good.getFullPathName());
    auto& m = launched.main();
    ASSERT_TRUE (launched.waitUntilReady());

    const auto corrupt = home.dir.getChildFile ("corrupt.wav");
    // The text begins with the RIFF tag, so a check of the first four bytes alone would not be
    // enough to reject it.
    corrupt.replaceWithText ("RIFF this is not audio at all, just text pretending to be a WAV file");
    const auto empty = home.dir.getChildFile ("empty.wav");
    empty.create();
    const auto noSamples = home.dir.getChildFile ("no samples.wav");
    writeWav (noSamples, Channels (2), 48000.0, 16);
    const auto sixChannels = home.dir.getChildFile ("surround.wav");
    writeWav (sixChannels, speechLike (6, 4800, 48000.0), 48000.0, 16);
    // A header that claims 0xFFFFFFF0 bytes of samples with none after it.
    const auto headerOnly = home.dir.getChildFile ("header only.wav");
    writeWav (headerOnly, Channels (1), 48000.0, 16);
    // The size field promises almost 4 GB, yet the expected message is the one for a file without
    // audio: the length has to come from the bytes that are there.
    claimDataBytes (headerOnly, 0xFFFFFFF0u);

    struct Case
    {
        juce::File file;
        const char* title;
        const char* text;
        const char* button;
    };
    const Case cases[] = {
        { corrupt, "Cannot open file", "could not be read", "OK" },
        { empty, "Cannot open file", "could not be read", "OK" },
        { noSamples, "Cannot open file", "contains no audio", "OK" },
        { headerOnly, "Cannot open file", "contains no audio", "OK" },
        { sixChannels, "Not supported", "Sorry, only mono and stereo files are supported.", "Okay" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName().toStdString());
        m.loadFile (c.file.getFullPathName());
        // This has to be an ASSERT, because the alert is dereferenced below.
        ASSERT_TRUE (pumpUntil ([&] { return findAlert (c.title) != nullptr; }, 5000));
        auto* alert = findAlert (c.title);
        EXPECT_TRUE (m.lastMessageText.contains (c.text)) << m.lastMessageText;
        EXPECT_EQ (alert->getNumButtons(), 1);
        // The button is found by its text, so a wrong label in the table leaves the alert open and
        // the next wait fails.
        alert->triggerButtonClick (c.button);
        // Four cases share one title. Without waiting for this alert to go, the next case could
        // find the old one and pass on it.
        ASSERT_TRUE (pumpUntil ([&] { return findAlert (c.title) == nullptr; }, 5000));

        // The previous file stays open and usable.
        EXPECT_FALSE (m.isBusy());
        EXPECT_EQ (m.filePath, good.getFullPathName());
        EXPECT_TRUE (m.exportButton.isEnabled());
        EXPECT_EQ (m.numChannels, 1);
    }
}

TEST_F (AppWindowTest, DropsOpenTheFirstFileWhenItsExtensionIsAccepted)
{
    LaunchedApp launched ("");
    auto& m = launched.main();
    const auto mono = wav (1, 48000.0, 1.0, "voice.WAV");
    const auto stereo = wav (2, 48000.0, 1.0, "room.wav");

    // Only the first name in the list decides, and the case of its extension does not matter. The
    // names alone are enough here, as no such files exist.
    EXPECT_TRUE (m.isInterestedInFileDrag ({ "x.MP4", "y.txt" }));
    EXPECT_FALSE (m.isInterestedInFileDrag ({ "y.txt", "x.wav" }));

    m.fileDragEnter ({ mono.getFullPathName() }, 10, 10);
    EXPECT_TRUE (m.waveform.overviewView.dragHover);
    m.fileDragExit ({ mono.getFullPathName() });
    EXPECT_FALSE (m.waveform.overviewView.dragHover);

    // The drop comes without a fileDragExit before it, so filesDropped itself has to clear the
    // hover mark.
    m.fileDragEnter ({ stereo.getFullPathName() }, 10, 10);
    m.filesDropped ({ stereo.getFullPathName(), mono.getFullPathName() }, 10, 10);
    EXPECT_FALSE (m.waveform.overviewView.dragHover);
    ASSERT_TRUE (launched.waitUntilReady());
    EXPECT_EQ (m.filePath, stereo.getFullPathName());
    EXPECT_TRUE (m.controlComponent.linkSwitch.isVisible());

    // A mono file next: the link switch hides, its parameter stays; the amounts return to their
    // defaults.
    tarnavel::standalone::test::Channels none;
    auto* link = m.parameters.getParameter ("link_channels");
    // These calls take normalised values from 0 to 1. Both parameters are moved off the values a
    // reset would give, so the checks after the next load can tell the one that is kept
    // (link_channels) from the one that is reset (denoising_amount).
    link->setValueNotifyingHost (0.0f);
    m.parameters.getParameter ("denoising_amount")->setValueNotifyingHost (1.0f);
    m.filesDropped ({ mono.getFullPathName() }, 10, 10);
    ASSERT_TRUE (launched.waitUntilReady());
    EXPECT_EQ (m.numChannels, 1);
    EXPECT_FALSE (m.controlComponent.linkSwitch.isVisible());
    EXPECT_EQ (link->getValue(), 0.0f);
    // Raw values are in the parameter's own units, so this is 25 and not a fraction between 0 and
    // 1.
    EXPECT_FLOAT_EQ (m.parameters.getRawParameterValue ("denoising_amount")->load(), 25.0f);
    EXPECT_FLOAT_EQ (m.parameters.getRawParameterValue ("eq_amount")->load(), 50.0f);
    EXPECT_FLOAT_EQ (m.parameters.getRawParameterValue ("compressor_amount")->load(), 25.0f);
    EXPECT_FLOAT_EQ (m.parameters.getRawParameterValue ("loudness_amount")->load(), 0.0f);
}

TEST_F (AppWindowTest, HeaderKeysAboutAndBypass)
{
    LaunchedApp launched ("");
    auto& m = launched.main();

    // The parameter tree: type "Lumbrel", 16 parameters in order.
    EXPECT_EQ (m.parameters.state.getType().toString(), "Lumbrel");
    const char* order[] = { "link_channels", "loudness_expert", "comp_expert", "eq_expert", "noise_expert",
                            "expert_toggle", "lufs_target", "autolevel_toggle", "loudness_toggle",
                            "compressor_toggle", "eq_toggle", "denoising_toggle", "loudness_amount",
                            "compressor_amount", "eq_amount", "denoising_amount" };
    const auto& params = m.dummyProcessor.getParameters();
    // The loop below relies on this count: an index past the end yields a null pointer, which it
    // would dereference.
    ASSERT_EQ (params.size(), 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (dynamic_cast<juce::AudioProcessorParameterWithID*> (params[i])->paramID, order[i]);

    // Layout at 650 x 610.
    EXPECT_EQ (m.bypassButton.getBounds(), juce::Rectangle<int> (598, 30, 40, 35));
    EXPECT_EQ (m.openButton.getBounds(), juce::Rectangle<int> (238, 2, 70, 18));
    EXPECT_EQ (m.exportButton.getBounds(), juce::Rectangle<int> (318, 2, 70, 18));
    EXPECT_EQ (m.settingsButton.getBounds(), juce::Rectangle<int> (395, 3, 18, 15));
    EXPECT_EQ (m.waveform.getBounds(), juce::Rectangle<int> (10, 75, 630, 245));
    // The player is centred across the width (287 + 76 / 2 = 325) and overlaps its neighbours: the
    // waveform ends at y = 320, four pixels below the player's top, and the controls begin at 353,
    // three above its bottom.
    EXPECT_EQ (m.player.getBounds(), juce::Rectangle<int> (287, 316, 76, 40));
    EXPECT_EQ (m.controlComponent.getBounds(), juce::Rectangle<int> (10, 353, 630, 245));

    // No file: Ctrl+S does nothing; Ctrl+Q quits.
    m.keyPressed (juce::KeyPress ('s', juce::ModifierKeys::ctrlModifier, 0));
    pump (50);
    EXPECT_EQ (m.getExportThread(), nullptr);
    m.keyPressed (juce::KeyPress ('q', juce::ModifierKeys::ctrlModifier, 0));
    // The request is only recorded here; the application keeps running and the rest of the test
    // goes on using it.
    EXPECT_TRUE (launched.quitRequested);

    // The logo opens About centred under the veil; a click on the veil closes it.
    juce::MouseEvent click (juce::Desktop::getInstance().getMainMouseSource(), { 10.0f, 10.0f }, {}, 1.0f, 0.0f, 0.0f,
                            0.0f, 0.0f, &m, &m, juce::Time::getCurrentTime(), { 10.0f, 10.0f },
                            juce::Time::getCurrentTime(), 1, false);
    m.mouseDown (click);
    auto* about = m.getAboutWindow();
    ASSERT_NE (about, nullptr);
    // Centred in 650 x 610: (650 - 200) / 2 = 225 and (610 - 160) / 2 = 225.
    EXPECT_EQ (about->getBounds(), juce::Rectangle<int> (225, 225, 200, 160));
    EXPECT_TRUE (m.overlay.isVisible());
    auto* section = dynamic_cast<quenvald::ui::AboutSection*> (about->getContentComponent());
    ASSERT_NE (section, nullptr);
    EXPECT_EQ (section->versionLabel.getText(), "Quenvald Tarnavel\nVersion: 1.1.6");
    EXPECT_TRUE (section->contactLink.getURL().toString (true).endsWith ("?subject= Tarnavel Version:1.1.6"));
    m.overlay.mouseDown (click);
    pump (20);
    EXPECT_EQ (m.getAboutWindow(), nullptr);
    EXPECT_FALSE (m.overlay.isVisible());

    // Bypass: the switch's state reaches the chain.
    m.bypassButton.triggerClick();
    // triggerClick posts the click as a message, so the toggle state changes only once messages
    // are pumped.
    pump (50);
    EXPECT_TRUE (m.bypassButton.getToggleState());
    // A new AudioBuffer has undefined contents, so the silence checked below has to be written by
    // getNextAudioBlock.
    juce::AudioBuffer<float> b (2, 64);
    m.getNextAudioBlock (juce::AudioSourceChannelInfo (&b, 0, 64)); // no file: silence, no change
    EXPECT_EQ (b.getMagnitude (0, 64), 0.0f);
}

TEST_F (AppWindowTest, KeysWorkRightAfterStartAndAfterAnOpenWithoutAClick)
{
    // Three seconds of audio keep the transport from reaching the end of the file between a key
    // press and the check that it is playing.
    const auto first = wav (1, 48000.0, 3.0, "first.wav");
    const auto second = wav (2, 48000.0, 3.0, "second.wav");
    LaunchedApp launched (first.getFullPathName());
    auto& m = launched.main();
    ASSERT_TRUE (launched.waitUntilReady());

    // The desktop gives the new window the focus; it passes on to the waveform view, so the
    // keys reach the view and, above it, the main component.
    ASSERT_TRUE (launched.focusWindow());
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), &m.waveform);

    // Keys are sent through the window here, not to m.keyPressed directly, so these checks also
    // cover the focus. Space toggles: the first press starts playback and the second stops it.
    EXPECT_TRUE (launched.pressKey (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_TRUE (m.transportSource.isPlaying());
    EXPECT_TRUE (launched.pressKey (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_FALSE (m.transportSource.isPlaying());

    EXPECT_EQ (m.getFileChooser(), nullptr);
    EXPECT_TRUE (launched.pressKey (juce::KeyPress ('o', juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_NE (m.getFileChooser(), nullptr);

    // The framework's own chooser (no native one on this desktop): closed unused.
    pump (200);
    // The chooser is asynchronous: the pump before this loop lets its dialog appear, result 0 ends
    // it as cancelled, and the pump after it lets the closing finish before the next file is
    // loaded.
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* box = dynamic_cast<juce::FileChooserDialogBox*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            box->exitModalState (0);
    pump (200);

    // A click on "Open File" leaves the focus on the button; once the file is open the view has
    // it again, and Space plays instead of pressing the button.
    m.openButton.grabKeyboardFocus();
    m.loadFile (second.getFullPathName());
    ASSERT_TRUE (launched.waitUntilReady());
    EXPECT_EQ (m.filePath, second.getFullPathName());
    ASSERT_TRUE (launched.focusWindow());
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), &m.waveform);
    EXPECT_TRUE (launched.pressKey (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_TRUE (m.transportSource.isPlaying());
    // Return during playback also stops the transport; it does not just move the position back to
    // the start.
    EXPECT_TRUE (launched.pressKey (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_FALSE (m.transportSource.isPlaying());
    EXPECT_TRUE (launched.pressKey (juce::KeyPress ('q', juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_TRUE (launched.quitRequested);
}

TEST_F (AppWindowTest, AHeaderClaimingHoursIsHeldToTheSamplesTheFileHolds)
{
    // 96 KB of a 48 kHz mono 16-bit voice whose header says 0xFFFFFFF0 bytes (12 hours) follow.
    const auto file = home.dir.getChildFile ("claims hours.wav");
    // 49152 samples of 2 bytes are 98304 bytes, about one second. The claimed 0xFFFFFFF0 bytes
    // would be 2147483640 samples, or some 44739 seconds.
    const int n = 48 * 1024;
    writeWav (file, speechLike (1, n, 48000.0), 48000.0, 16);
    claimDataBytes (file, 0xFFFFFFF0u);
    // The 1024 bytes leave room for the header. This confirms that the false claim did not make
    // the file itself any longer.
    ASSERT_LT (file.getSize(), 2 * n + 1024);

    LaunchedApp launched ("");
    auto& m = launched.main();
    const auto started = juce::Time::getMillisecondCounterHiRes();
    m.loadFile (file.getFullPathName());
    ASSERT_TRUE (launched.waitUntilReady (10000));
    // The time limit catches a load that works through the claimed hours even if it ends with the
    // right length.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 5000.0);
    EXPECT_EQ (m.transportSource.getTotalLength(), n);
    EXPECT_NEAR (m.transportSource.getLengthInSeconds(), n / 48000.0, 1e-9);

    // The export holds the same samples, no more.
    const auto destination = home.dir.getChildFile ("claims hours_processed.wav");
    m.startExport (destination);
    // Both conditions matter: the count shows that this export has finished, and the null pointer
    // that its thread has been released. Only then is the outcome read.
    ASSERT_TRUE (pumpUntil ([&] { return m.exportCount == 1 && m.getExportThread() == nullptr; }, 30000));
    ASSERT_EQ (m.lastExportOutcome.status, ExportOutcome::Status::written) << m.lastExportOutcome.message;
    EXPECT_EQ (readWav (destination).length, n);
    EXPECT_LT (destination.getSize(), 2 * n + 1024);

    // A well-formed file is read to its declared end, with the chunks after its samples left out.
    const auto tagged = home.dir.getChildFile ("tagged.wav");
    // Stereo at 24 bits makes 6 bytes per frame, the frame size passed to wavFramesPresent below.
    writeWav (tagged, speechLike (2, 4800, 48000.0), 48000.0, 24);
    // The chunk is a 4-byte tag, a little-endian size of 4 and 4 bytes of content. The length 12
    // is passed explicitly because the text contains zero bytes.
    tagged.appendData ("LIST\4\0\0\0abcd", 12);
    EXPECT_EQ (wavFramesPresent (tagged, 6), 4800 + 2); // the 12 trailing bytes, as whole frames
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // Declared and present lengths differ in both directions in this test: 4800 declared against
    // 4802 present here, and far more declared than present above. In both cases the smaller one
    // must win.
    EXPECT_EQ (createReaderFor (formats, tagged)->lengthInSamples, 4800);
    EXPECT_EQ (wavFramesPresent (home.dir.getChildFile ("missing.wav"), 2), -1);
    // A frame size of 0 gives no usable count, so it is reported as -1, like a file that does not
    // exist.
    EXPECT_EQ (wavFramesPresent (tagged, 0), -1);
}

TEST_F (AppWindowTest, ProgressWindowsSitOverTheMainWindowAndTheirPercentageReads)
{
    // The long take keeps the load and the export busy enough for their windows to be examined
    // straight after each start.
    const auto file = wav (1, 48000.0, 30.0, "long take.wav");
    LaunchedApp launched ("");
    auto& m = launched.main();
    // With the window off centre, a progress window centred on the screen would no longer pass for
    // one centred on the application.
    launched.window().setTopLeftPosition (40, 50); // away from the screen's centre
    pump (100);
    const auto centre = m.getScreenBounds().getCentre();

    // The ASSERT inside leaves only this lambda, so a missing window is reported and the test
    // continues. The 2-pixel tolerance absorbs rounding when a width or height is odd.
    auto expectCentred = [&] (juce::AlertWindow* window, const char* title)
    {
        ASSERT_NE (window, nullptr) << title;
        EXPECT_EQ (window->getName(), title);
        const auto at = window->getScreenBounds().getCentre();
        EXPECT_NEAR (at.x, centre.x, 2) << title;
        EXPECT_NEAR (at.y, centre.y, 2) << title;
    };

    m.loadFile (file.getFullPathName());
    // No messages are pumped after loadFile, so the loader and its window must already exist when
    // it returns.
    ASSERT_NE (m.waveform.getLoader(), nullptr);
    expectCentred (m.waveform.getLoader()->getAlertWindow(), "Load Audio File");
    ASSERT_TRUE (launched.waitUntilReady());

    m.startExport (home.dir.getChildFile ("long take_processed.wav"));
    ASSERT_NE (m.getExportThread(), nullptr);
    expectCentred (m.getExportThread()->getAlertWindow(), "Write Audio File");
    ASSERT_TRUE (pumpUntil ([&] { return m.exportCount == 1 && m.getExportThread() == nullptr; }, 120000));

    // The percentage on the bar: dark over the cyan part that is done, light over the rest.
    double half = 0.5;
    // The bar keeps a reference to half, so the variable has to outlive it.
    juce::ProgressBar bar (half);
    bar.setSize (240, 24);
    juce::Image image (juce::Image::ARGB, 240, 24, true);
    {
        // The inner scope destroys the Graphics object before any pixel is read, so all drawing
        // has reached the image.
        juce::Graphics g (image);
        m.lookAndFeel.drawProgressBar (g, bar, 240, 24, 0.5, "50%");
    }
    int darkOnCyan = 0, lightOnGrey = 0;
    for (int y = 4; y < 20; ++y)
        for (int x = 60; x < 180; ++x)
        {
            // At 50% of 240 pixels the colours change at x = 120. Columns 119 to 121 are skipped,
            // since blended pixels there belong to neither side.
            const auto c = image.getPixelAt (x, y);
            if (x < 119)
                darkOnCyan += c.getBrightness() < 0.35f ? 1 : 0;
            else if (x > 121)
                lightOnGrey += c.getBrightness() > 0.6f && c.getSaturation() < 0.2f ? 1 : 0;
        }
    EXPECT_GT (darkOnCyan, 15);
    EXPECT_GT (lightOnGrey, 15);
}
