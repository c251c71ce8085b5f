// Renders the application's pictures for docs/tarnavel-app: the main window with a file
// loaded, the configuration window and the About window (over the main window's veil).
// Usage (X display needed): qv_tarnavel_app_snapshot <output folder>
#include "AppTestSupport.h"

#include <message_pump.h>
#include <qv_ui/testing/HeadlessDisplay.h>

#include <iostream>

using namespace tarnavel::standalone;
using namespace tarnavel::standalone::test;

namespace
{
bool save (const juce::Image& image, const juce::File& file)
{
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
    juce::ScopedJuceInitialiser_GUI gui;
    const juce::File out (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    out.createDirectory();
    bool ok = true;

    {
        TempHome home;
        const auto file = home.dir.getChildFile ("interview take 3.wav");
        writeWav (file, speechLike (2, 48000 * 14, 48000.0), 48000.0, 16);

        LaunchedApp launched (file.getFullPathName());
        auto& m = launched.main();
        launched.waitUntilReady();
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
        ok = save (m.createComponentSnapshot (m.getLocalBounds()), out.getChildFile ("about_window.png")) && ok;
        m.toggleAboutWindow();
    }

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    return ok ? 0 : 1;
}
