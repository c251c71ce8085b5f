// The per-product settings file, in a temporary home folder.
#include "UiTestSupport.h"

#include <qv_ui/SettingsFile.h>
#include <qv_ui/SignalViewComponent.h>

#include <cstdlib>

using namespace quenvald::ui;
using namespace uitest;

namespace
{
// HOME points at a fresh temporary folder while a test runs, so the settings file that the tests
// expect beneath the home folder is created there and the user's own settings stay untouched. Each
// test therefore starts with no file.
class SettingsFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // getenv gives null for an unset variable, hence the check. The text is copied into
        // oldHome because the pointer need not stay valid once setenv has run.
        if (const char* h = std::getenv ("HOME"))
            oldHome = h;
        // createTempFile only picks an unused name and creates nothing, so the folder has to be
        // made in the next step.
        home = juce::File::createTempFile ("home");
        ASSERT_TRUE (home.createDirectory());
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }

    // HOME goes back to its old value before the folder is deleted, so it does not name a folder
    // that is gone.
    void TearDown() override
    {
        ::setenv ("HOME", oldHome.toRawUTF8(), 1);
        home.deleteRecursively();
    }

    juce::File settingsFile() const { return home.getChildFile (".config/Quenvald/BrisquelPro.settings"); }

    // Parses the file on disk directly and not through ApplicationProperties, so changes that are
    // still pending in memory do not show up here. A missing or unparsable file gives an empty
    // map.
    std::map<juce::String, juce::String> storedValues() const
    {
        std::map<juce::String, juce::String> values;
        auto xml = juce::parseXML (settingsFile());
        if (xml == nullptr)
            return values;
        // This has to be EXPECT: the ASSERT macros return without a value, which does not compile
        // in a function that returns a map.
        EXPECT_EQ (xml->getTagName(), "PROPERTIES");
        for (auto* v : xml->getChildWithTagNameIterator ("VALUE"))
            values[v->getStringAttribute ("name")] = v->getStringAttribute ("val");
        return values;
    }

    juce::File home;
    juce::String oldHome;
};
} // namespace

TEST_F (SettingsFileTest, RoundTripsScaleAndSignalView)
{
    EXPECT_EQ (getSettingsFile ("BrisquelPro"), settingsFile());
    {
        juce::ApplicationProperties props;
        initialiseSettingsFile (props, "BrisquelPro");
        EXPECT_FALSE (settingsFile().getParentDirectory().exists()); // nothing written before a change
        EXPECT_TRUE (loadUiScaling (props).isEmpty());
        saveUiScaling (props, "2x");
        saveSetting (props, SettingsKeys::uiSignal, "waveform");
    } // closing writes what is pending

    // Comparing the whole map also catches extra keys, which two separate lookups would miss.
    const auto stored = storedValues();
    EXPECT_EQ (stored, (std::map<juce::String, juce::String> { { "ui_scaling", "2x" }, { "ui_signal", "waveform" } }));

    // A second object starts with nothing in memory, so its values must come from the file.
    juce::ApplicationProperties again;
    initialiseSettingsFile (again, "BrisquelPro");
    EXPECT_EQ (loadUiScaling (again), "2x");
    EXPECT_EQ (loadSetting (again, SettingsKeys::uiSignal), "waveform");
    EXPECT_EQ (parseUiScaling (loadUiScaling (again)), 2);

    // 1.5 lies between the two named scales and must leave "2x" in store; 1.0 then changes it to
    // "1x".
    saveUiScale (again, 1.5f);
    EXPECT_EQ (loadUiScaling (again), "2x");
    saveUiScale (again, 1.0f);
    EXPECT_EQ (loadUiScaling (again), "1x");

    // Only the exact lower-case names parse, and other text gives 0 in place of a scale: "2X"
    // fails on its case, "3x" on its number.
    const std::pair<const char*, int> values[] = { { "1x", 1 }, { "2x", 2 }, { "2X", 0 }, { "3x", 0 }, { "", 0 } };
    for (auto [text, scale] : values)
        EXPECT_EQ (parseUiScaling (text), scale) << text;
}

TEST_F (SettingsFileTest, SavesThreeSecondsAfterTheLastChange)
{
    juce::ApplicationProperties props;
    initialiseSettingsFile (props, "BrisquelPro");
    saveUiScaling (props, "2x");
    pump (1000);
    EXPECT_FALSE (settingsFile().exists());
    // This second change restarts the wait. Counted from the first change the file would be due
    // after 3 s, yet the check at 3.5 s must still find none.
    saveUiScaling (props, "1x");
    pump (2500); // 3.5 s after the first change, 2.5 s after the last
    EXPECT_FALSE (settingsFile().exists());
    // Now 2.5 + 0.9 = 3.4 s have passed since the last change. props is still open, so the write
    // comes from the delay and not from closing.
    pump (900);
    ASSERT_TRUE (settingsFile().exists());
    EXPECT_EQ (storedValues(), (std::map<juce::String, juce::String> { { "ui_scaling", "1x" } }));
}

TEST_F (SettingsFileTest, CorruptOrMissingFilesGiveDefaults)
{
    // Missing folder and file.
    {
        juce::ApplicationProperties props;
        initialiseSettingsFile (props, "BrisquelPro");
        EXPECT_TRUE (loadUiScaling (props).isEmpty());
    }
    EXPECT_FALSE (settingsFile().exists()); // reading alone writes nothing

    for (const char* junk : { "not xml at all <<<", "", "<PROPERTIES><VALUE name=\"ui_scaling\"", "\x01\x02\x03\xff" })
    {
        // In the first round the folder does not exist yet; in later rounds createDirectory
        // succeeds on the existing one.
        ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (settingsFile().replaceWithText (junk));
        {
            // The inner scope closes the properties before the file is read back, which writes the
            // change at once instead of after three seconds. The junk must be replaced by a valid
            // file, not just ignored on loading.
            juce::ApplicationProperties props;
            initialiseSettingsFile (props, "BrisquelPro");
            EXPECT_TRUE (loadUiScaling (props).isEmpty()) << junk;
            EXPECT_TRUE (loadSetting (props, SettingsKeys::uiSignal).isEmpty());
            saveUiScaling (props, "1x");
        }
        EXPECT_EQ (storedValues(), (std::map<juce::String, juce::String> { { "ui_scaling", "1x" } })) << junk;
    }
}

TEST_F (SettingsFileTest, SignalViewStoresAndRestoresItsChoice)
{
    // Declared ahead of the views because they hold a plain pointer to it; objects are destroyed
    // in reverse order, so the views go first.
    juce::ApplicationProperties props;
    initialiseSettingsFile (props, "BrisquelPro");
    {
        SignalViewComponent view;
        view.settings = &props;
        // dontSendNotification changes the state silently, so the handler is called by hand on the
        // next line.
        view.waveformButton.setToggleState (true, juce::dontSendNotification);
        view.waveformButton.onClick();
        EXPECT_EQ (loadSetting (props, SettingsKeys::uiSignal), "waveform");
    }
    {
        SignalViewComponent reopened;
        reopened.settings = &props;
        reopened.restoreFromSettings();
        EXPECT_TRUE (reopened.waveform.isVisible());
        EXPECT_FALSE (reopened.spectrogram.isVisible());
    }

    // The stored names are case-sensitive: "Waveform" is not "waveform", so the view shows the
    // spectrogram and does not rewrite the setting.
    saveSetting (props, SettingsKeys::uiSignal, "Waveform");
    SignalViewComponent wrongCase;
    wrongCase.settings = &props;
    wrongCase.restoreFromSettings();
    EXPECT_TRUE (wrongCase.spectrogram.isVisible());
    EXPECT_EQ (loadSetting (props, SettingsKeys::uiSignal), "Waveform"); // left as it was
}
