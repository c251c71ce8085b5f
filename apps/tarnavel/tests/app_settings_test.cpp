// The ".standalone" settings file and the configuration window: the device choice survives a
// restart, a damaged file or odd values fall back sensibly, and the window never outlives the
// device manager.
#include "AppTestSupport.h"

#include <message_pump.h>

#include <gtest/gtest.h>

using namespace tarnavel::standalone;
using namespace tarnavel::standalone::test;
using quenvald::test::pump;
using quenvald::test::pumpUntil;

namespace
{
// Takes the first VALUE element whose name attribute matches and returns its val text. The two
// failure cases return marker strings rather than an empty one, so a failed EXPECT_EQ shows
// whether the file did not parse or only lacked the key.
juce::String readKey (const juce::File& file, const char* key)
{
    auto xml = juce::parseXML (file);
    if (xml == nullptr)
        return "<no xml>";
    for (auto* v : xml->getChildIterator())
        if (v->getStringAttribute ("name") == key)
            return v->getStringAttribute ("val");
    return "<absent>";
}

// Plants a settings file in the layout readKey reads back: a PROPERTIES root with one VALUE child
// per key, holding name and val attributes. It has to run before the application is launched, as
// the settings are picked up at start.
void writeSettings (const juce::File& file, const juce::StringPairArray& values)
{
    juce::XmlElement root ("PROPERTIES");
    for (auto& k : values.getAllKeys())
    {
        auto* v = root.createNewChildElement ("VALUE");
        v->setAttribute ("name", k);
        v->setAttribute ("val", values[k]);
    }
    // The write needs its folder to exist, and here no application run has come first to create
    // it.
    file.getParentDirectory().createDirectory();
    root.writeTo (file);
}
} // namespace

TEST (DeviceSettings, TheDeviceChoiceSurvivesARestart)
{
    TempHome home;
    {
        // The inner scope ends the first application before the file is looked at, since the
        // settings are written at exit.
        LaunchedApp first ("");
        auto& dm = first.main().deviceManager;
        auto setup = dm.getAudioDeviceSetup();
        EXPECT_EQ (setup.bufferSize, 2048); // the first start asks for 2048
        setup.outputDeviceName = "Test Device B";
        setup.sampleRate = 96000.0;
        setup.bufferSize = 512;
        // The device manager returns an error text, so an empty string means the device opened
        // with this setup.
        ASSERT_TRUE (dm.setAudioDeviceSetup (setup, true).isEmpty());
    }

    const auto file = home.settingsFile();
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (readKey (file, "AudioDeviceType"), "Test Audio");
    EXPECT_EQ (readKey (file, "AudioDeviceName"), "Test Device B");
    EXPECT_EQ (readKey (file, "AudioBufferSize"), "512");
    // Compared as a number, because the text may be written as 96000 or 96000.0.
    EXPECT_EQ (readKey (file, "AudioSampleRate").getDoubleValue(), 96000.0);

    // Same TempHome as the first launch, so this one starts from the file that launch left behind.
    LaunchedApp second ("");
    auto* device = second.main().deviceManager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getName(), "Test Device B");
    EXPECT_EQ (device->getCurrentSampleRate(), 96000.0);
    EXPECT_EQ (device->getCurrentBufferSizeSamples(), 512);
}

TEST (DeviceSettings, DamagedOrOddFilesFallBackToTheDefaults)
{
    struct Case
    {
        const char* name;
        // A function rather than a list of values, because the first two cases need raw content
        // that is not valid XML and cannot go through writeSettings.
        std::function<void (const juce::File&)> write;
        juce::String device;
        int buffer;
        double rate;
    };
    const Case cases[] = {
        { "corrupt", [] (const juce::File& f) { f.getParentDirectory().createDirectory(); f.replaceWithText ("<PROPERTIES><VALUE name=\"AudioDev"); },
          "Test Device A", 2048, 48000.0 },
        { "binary junk", [] (const juce::File& f) { f.getParentDirectory().createDirectory(); f.replaceWithData ("\0\1\2\3\xff\xfe", 6); },
          "Test Device A", 2048, 48000.0 },
        { "fractional buffer", [] (const juce::File& f) {
              juce::StringPairArray v;
              v.set ("AudioDeviceType", "Test Audio"); v.set ("AudioDeviceName", "Test Device B");
              // The fraction is cut off, not rounded: 1024.9 must give 1024, while the device and
              // the rate from the same file still apply.
              v.set ("AudioBufferSize", "1024.9"); v.set ("AudioSampleRate", "44100");
              writeSettings (f, v); },
          "Test Device B", 1024, 44100.0 },
        { "type marked absent", [] (const juce::File& f) {
              juce::StringPairArray v;
              // With this type the other keys must not count either: device B, 256 and 96000 give
              // way to device A, 2048 and 48000.
              v.set ("AudioDeviceType", "1314212940"); v.set ("AudioDeviceName", "Test Device B");
              v.set ("AudioBufferSize", "256"); v.set ("AudioSampleRate", "96000");
              writeSettings (f, v); },
          "Test Device A", 2048, 48000.0 },
        { "device that is gone", [] (const juce::File& f) {
              juce::StringPairArray v;
              // The stored 512 and 44100 belong to the missing device and must not carry over to
              // the one that replaces it.
              v.set ("AudioDeviceType", "Test Audio"); v.set ("AudioDeviceName", "Unplugged Interface");
              v.set ("AudioBufferSize", "512"); v.set ("AudioSampleRate", "44100");
              writeSettings (f, v); },
          "Test Device A", 2048, 48000.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh home for each case, so the file rewritten by one launch cannot reach the next.
        TempHome home;
        c.write (home.settingsFile());
        {
            LaunchedApp launched ("");
            auto* device = launched.main().deviceManager.getCurrentAudioDevice();
            ASSERT_NE (device, nullptr);
            EXPECT_EQ (device->getName(), c.device);
            EXPECT_EQ (device->getCurrentBufferSizeSamples(), c.buffer);
            EXPECT_EQ (device->getCurrentSampleRate(), c.rate);
        }
        // The file is rewritten whole at exit.
        EXPECT_EQ (readKey (home.settingsFile(), "AudioDeviceName"), c.device);
    }
}

TEST (ConfigWindow, OpensOnceBesideTheMainWindowAndClosesWithIt)
{
    TempHome home;
    LaunchedApp launched ("");
    auto& m = launched.main();

    m.settingsButton.triggerClick();
    // triggerClick only posts a message; the window exists once the message loop has run.
    pump (100);
    auto* window = m.getConfigWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "Configurations");
    EXPECT_TRUE (window->isOnDesktop());
    EXPECT_EQ (window->getContentComponent()->getWidth(), 480);
    const auto origin = m.getScreenPosition();
    // The 85 centres the 480 wide content over a main window 650 wide: (650 - 480) / 2.
    EXPECT_EQ (window->getScreenPosition(), origin + juce::Point<int> (85, 155));
    ASSERT_NE (window->configComponent->selector, nullptr);

    // A second click brings the same window forward.
    m.settingsButton.triggerClick();
    pump (100);
    EXPECT_EQ (m.getConfigWindow(), window);

    // Its size limits: width fixed, height 200 .. twice the first height.
    auto* constrainer = window->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), constrainer->getMaximumWidth());
    EXPECT_EQ (constrainer->getMinimumHeight(), 200);

    // Quitting with the window open: the main component deletes it before the device goes.
    juce::Component::SafePointer<juce::Component> watch (window);
    launched.app->shutdown();
    EXPECT_EQ (watch.getComponent(), nullptr);
}
