// Renders the application's pictures for docs/tarnavel-app: the main window with a file
// loaded, the configuration window, the About window (over the main window's veil), the main
// window playing an MP3 and the export's progress window.
// Usage (X display needed): qv_tarnavel_app_snapshot <output folder>
#include "AppTestSupport.h"

#include <message_pump.h>
#include <qv_ui/testing/HeadlessDisplay.h>

#include <iostream>

using namespace tarnavel::standalone;
using namespace tarnavel::standalone::test;

namespace
{
// Writes one picture as PNG and reports the outcome on the console. Returns false if the file
// cannot be opened or the encoding fails.
bool save (const juce::Image& image, const juce::File& file)
{
    // FileOutputStream appends to an existing file, so a picture from an earlier run has to go
    // first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    const bool ok = out.openedOk() && png.writeImageToStream (image, out);
    std::cout << (ok ? "wrote " : "FAILED ") << file.getFullPathName() << " (" << image.getWidth() << " x "
              << image.getHeight() << ")\n";
    return ok;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: qv_tarnavel_app_snapshot <output folder>\n";
        return 2;
    }

    quenvald::ui::support::prepareHeadlessDisplay();
    // Declared outside both blocks below, so JUCE stays initialised until the applications and
    // their windows are destroyed.
    juce::ScopedJuceInitialiser_GUI gui;
    // An absolute argument is taken as it is; a relative one is resolved against the working
    // directory.
    const juce::File out (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    out.createDirectory();
    // Gathers the result of all steps. The later lines call save first and add "&& ok" after it,
    // so one failed picture does not keep the others from being written; the exit code is then 1.
    bool ok = true;

    {
        TempHome home;
        const auto file = home.dir.getChildFile ("interview take 3.wav");
        writeWav (file, speechLike (2, 48000 * 14, 48000.0), 48000.0, 16);

        LaunchedApp launched (file.getFullPathName());
        auto& m = launched.main();
        launched.waitUntilReady();
        // The transport is not started: position and mark are put at 5.2 s of the 14 s file by
        // hand, and the pump gives the views time to follow.
        m.transportSource.setPosition (5.2);
        m.waveform.markSeconds = 5.2f;
        quenvald::test::pump (300);
        ok = save (m.createComponentSnapshot (m.getLocalBounds()), out.getChildFile ("main_window.png")) && ok;

        m.showConfigWindow();
        quenvald::test::pump (300);
        if (auto* w = m.getConfigWindow())
            ok = save (w->createComponentSnapshot (w->getLocalBounds()), out.getChildFile ("configuration_window.png")) && ok;
        m.getConfigWindow()->closeButtonPressed();
        quenvald::test::pump (100);

        m.toggleAboutWindow();
        quenvald::test::pump (300);
        // The snapshot is taken of the main component, as the About window is shown within it. The
        // second toggle closes it again.
        ok = save (m.createComponentSnapshot (m.getLocalBounds()), out.getChildFile ("about_window.png")) && ok;
        m.toggleAboutWindow();
    }

    // An MP3 (encoded with lame) while it plays, and the export's progress window.
    {
        TempHome home;
        const auto wav = home.dir.getChildFile ("podcast episode 12.source.wav");
        writeWav (wav, speechLike (2, 44100 * 40, 44100.0, 12), 44100.0, 16);
        const auto mp3 = home.dir.getChildFile ("podcast episode 12.mp3");
        ok = encodeMp3 (wav, mp3) && ok;

        LaunchedApp launched (mp3.getFullPathName());
        auto& m = launched.main();
        ok = launched.waitUntilReady() && ok;
        // A static member, so the value applies to the whole process and not just to this launch;
        // it is set before playback starts.
        TestAudioDeviceType::speed = 1.0;
        m.player.playButton.triggerClick();
        // Past 3.1 s of a 40 s file, playback has plenty left, so the transport should still be
        // running when the picture is taken.
        quenvald::test::pumpUntil ([&] { return m.transportSource.getCurrentPosition() > 3.1; }, 20000);
        quenvald::test::pump (200);
        ok = m.transportSource.isPlaying() && ok;
        ok = save (m.createComponentSnapshot (m.getLocalBounds()), out.getChildFile ("main_window_playing_mp3.png")) && ok;
        m.player.stopButton.triggerClick();
        quenvald::test::pump (200);

        m.startExport (MainComponent::proposedExportFile (mp3));
        quenvald::test::pump (3000); // about half done: the percentage over both parts of the bar
        if (auto* thread = m.getExportThread())
            if (auto* window = thread->getAlertWindow())
                ok = save (window->createComponentSnapshot (window->getLocalBounds()), out.getChildFile ("export_progress.png")) && ok;
        // Waits for both the finished count and the thread's removal, for up to two minutes, so
        // that the export is over before the application and its temporary home go out of scope.
        quenvald::test::pumpUntil ([&] { return m.exportCount == 1 && m.getExportThread() == nullptr; }, 120000);
    }

    // JUCE keeps the default look and feel as a global pointer it does not own; it is cleared
    // while JUCE is still initialised, as gui shuts it down on return.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    return ok ? 0 : 1;
}
