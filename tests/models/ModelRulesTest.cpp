// Rules that keep server input and saved state inside the Models folder, and the machine
// identifier that the model-list request sends.

#include "ModelsTestSupport.h"

#include <ModelManagerSettings.h>

#include <juce_cryptography/juce_cryptography.h>

using namespace quenvald::ui;

// The names become file names in the Models folder, so the rule lists what is allowed instead of
// repairing bad input.
TEST (ModelNames, OnlyPlainNamesAreAccepted)
{
    struct Case { juce::String name; bool ok; };
    // The length limit is tested on both sides: 64 characters pass, 65 do not. A single dot inside
    // a name is fine, as in v1.2_final-B, but two in a row are refused even in a..b, and so is a
    // dot or a blank at either end. Letters outside ASCII are refused as well.
    const Case cases[] = {
        { "Studio Large", true }, { "a", true }, { "v1.2_final-B", true }, { juce::String::repeatedString ("x", 64), true },
        { "", false }, { juce::String::repeatedString ("x", 65), false },
        { "..", false }, { "../x", false }, { "a..b", false }, { "a/b", false }, { "a\\b", false },
        { "/etc/passwd", false }, { "C:evil", false }, { "tab\tname", false }, { "new\nline", false },
        { "caf\xc3\xa9", false }, { "semi;colon", false }, { "star*", false },
        { ".", false }, { ".hidden", false }, { "trailing.", false }, { " lead", false }, { "trail ", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isValidModelName (c.name), c.ok) << c.name;
}

TEST (DownloadAddresses, HttpsEverywhereHttpOnlyToLoopback)
{
    struct Case { juce::String url; bool ok; };
    const Case cases[] = {
        { "https://models.example.com/files/a.qvnd", true },
        { "HTTPS://models.example.com:8443/a?x=1", true },
        { "http://127.0.0.1:8080/a", true },
        { "http://127.255.1.2/a", true },
        { "http://localhost:99/a", true },
        { "http://[::1]:99/a", true },
        { "http://example.com/a", false },           // cleartext to a real host
        { "http://10.0.0.1/a", false },
        { "http://128.0.0.1/a", false },
        { "http://127.0.0.1.evil.com/a", false },
        { "http://127.0.0.1@evil.com/a", false },     // user information
        { "https://user:pw@example.com/a", false },
        { "http://[::2]/a", false },
        { "file:///etc/passwd", false },
        { "ftp://example.com/a", false },
        { "/home/user/model.qvnd", false },
        { "https://", false },
        { "https://exa mple.com/a", false },
        { "https://example.com/a b", false },
        { "https://example.com\\a", false },
        { "https://example.com:0/a", false },
        { "https://example.com:65536/a", false },
        { "https://example.com:/a", false },
        { "javascript:alert(1)", false },
        { "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isAllowedDownloadUrl (c.url), c.ok) << c.url;
}

// An empty result means the setting was refused.
TEST (ModelServerSetting, OnlySchemeAndAuthorityUnderTheSameRules)
{
    EXPECT_EQ (normaliseModelServer ("https://models.example.com"), "https://models.example.com");
    // Blanks and a single closing slash are tolerated and removed, because the path of the list
    // request is appended later and would otherwise start with two slashes.
    EXPECT_EQ (normaliseModelServer (" https://models.example.com/ "), "https://models.example.com");
    EXPECT_EQ (normaliseModelServer ("http://127.0.0.1:4321"), "http://127.0.0.1:4321");
    EXPECT_EQ (normaliseModelServer ("http://models.example.com"), "");
    // A path or a query is refused, not cut off, so a mistyped setting does not silently turn into
    // another address.
    EXPECT_EQ (normaliseModelServer ("https://models.example.com/other/path"), "");
    EXPECT_EQ (normaliseModelServer ("https://models.example.com?x"), "");
    EXPECT_EQ (normaliseModelServer ("file:///tmp"), "");
}

// Adds nothing to FreshHome but a name for the tests. Each test starts without saved settings, so
// an install id is always newly made within the test that uses it.
class ModelFolder : public quenvald::test::FreshHome {};

TEST_F (ModelFolder, LivesUnderTheUserConfigFolderPerProduct)
{
    const auto cfg = home.getChildFile (".config/Quenvald");
    // The second argument names the folder and the first does not appear in the path. The two can
    // differ, as the product code Drevnik2 with the folder Drevnik shows below.
    EXPECT_EQ (ModelManagerSettings::forProduct ("Code", "Folder", ".ext").getModelsFolder(), cfg.getChildFile ("Folder/Models"));
    EXPECT_EQ (quenvald::test::drevnikModels().getModelsFolder(), cfg.getChildFile ("Drevnik/Models"));
    EXPECT_EQ (quenvald::test::drevnikModels().productCode, "Drevnik2");
    EXPECT_EQ (quenvald::test::drevnikModels().getListPattern(), "*.qvnd2");
    EXPECT_EQ (quenvald::test::casmirelModels().getSettingsFileLocation(), cfg.getChildFile ("Casmirel.settings"));
}

TEST_F (ModelFolder, SavedModelNamesResolveOnlyInsideTheFolder)
{
    const auto settings = quenvald::test::casmirelModels();
    const auto models = settings.getModelsFolder();
    // Creating sub also creates the Models folder above it, so the next lines can write there.
    ASSERT_TRUE (models.getChildFile ("sub").createDirectory().wasOk());
    ASSERT_TRUE (models.getChildFile ("Direct.qvnd").replaceWithText ("d"));
    ASSERT_TRUE (models.getChildFile ("sub/Nested.qvnd").replaceWithText ("n"));
    // A real file outside the Models folder, which no saved name may lead to.
    ASSERT_TRUE (home.getChildFile ("outside.qvnd").replaceWithText ("o"));

    EXPECT_EQ (settings.resolveModelFile ("Direct"), models.getChildFile ("Direct.qvnd"));
    // The saved name has no folder part, so a nested model is found by searching below Models.
    EXPECT_EQ (settings.resolveModelFile ("Nested"), models.getChildFile ("sub/Nested.qvnd"));
    // A good name without a file resolves to where it would be installed.
    EXPECT_EQ (settings.resolveModelFile ("Missing"), models.getChildFile ("Missing.qvnd"));

    // An empty juce::File marks a refused name. sub/Nested is among them although that file
    // exists: a saved name is a plain name and never a path.
    for (auto bad : { "", "..", "../outside", "../../.config/x", "sub/Nested", "/etc/passwd", "a\\b",
                      "~/outside", "..\\outside" })
        EXPECT_EQ (settings.resolveModelFile (bad), juce::File()) << bad;
}

TEST_F (ModelFolder, ListingIsRecursiveSortedAndIgnoresOtherFiles)
{
    const auto settings = quenvald::test::casmirelModels();
    const auto models = settings.getModelsFolder();
    ASSERT_TRUE (models.getChildFile ("b/deep").createDirectory().wasOk());

    // x.qvnd2 belongs to the other product's pattern and must not match *.qvnd. In m.v2.qvnd only
    // the last extension is removed, which leaves m.v2 as the listed name.
    for (auto name : { "z.qvnd", "a.qvnd", "b/deep/m.v2.qvnd", "x.qvnd2", "y.temp", "notes.txt" })
        ASSERT_TRUE (models.getChildFile (name).replaceWithText ("x"));

    juce::StringArray names;

    for (const auto& f : settings.listModelFiles())
        names.add (getModelListingName (f));

    EXPECT_EQ (names.joinIntoString (","), "a,m.v2,z");
}

TEST_F (ModelFolder, MachineIdIsAStableHashOfARandomInstallId)
{
    const auto settings = quenvald::test::casmirelModels();
    // The first call finds no install id and creates one; the second must read the stored one back
    // to give the same result.
    const auto first = getMachineId (settings);
    const auto second = getMachineId (settings);

    // A SHA-256 hash has 256 bits, and at four bits per hex digit that makes 64 digits.
    EXPECT_EQ (first.length(), 64);
    EXPECT_TRUE (first.containsOnly ("0123456789abcdef"));
    EXPECT_EQ (first, second);

    // The install id sits in the product's settings file, and only its hash is sent.
    juce::PropertiesFile::Options options;
    // The file is opened only now, so the install id must already be on disk when getMachineId
    // returns.
    juce::PropertiesFile file (settings.getSettingsFileLocation(), options);
    const auto installId = file.getValue ("install_id");
    ASSERT_EQ (installId.length(), 64);
    EXPECT_NE (first, installId);
    // Recomputes the hash with the fixed prefix in front of the install id. Changing the prefix or
    // the way the id is joined to it would give every existing installation a new identity.
    EXPECT_EQ (first, juce::SHA256 (("quenvald-install:" + installId).toUTF8()).toHexString());

    // Nothing about the hardware goes in.
   JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
    for (const auto& hw : juce::SystemStats::getDeviceIdentifiers())
    {
        // Checks both ways a device identifier could get in: as plain text within the id, or as
        // the id being its direct hash.
        EXPECT_FALSE (first.containsIgnoreCase (hw));
        EXPECT_NE (first, juce::SHA256 (hw.toUTF8()).toHexString());
    }
   JUCE_END_IGNORE_WARNINGS_GCC_LIKE

    // A new installation (settings gone) is a new identity.
    ASSERT_TRUE (settings.getSettingsFileLocation().deleteFile());
    // The id must be read from the settings each time; a copy kept in memory would still give the
    // old value here.
    EXPECT_NE (getMachineId (settings), first);
}

TEST_F (ModelFolder, MachineIdUsesTheOwnersOpenSettingsFile)
{
    auto settings = quenvald::test::drevnikModels();
    juce::PropertiesFile::Options options;
    // A negative delay switches off automatic saving after a change, so the value is looked up in
    // the open object and not in a file.
    options.millisecondsBeforeSaving = -1;
    juce::PropertiesFile owned (home.getChildFile ("owner.settings"), options);
    // settings keeps a plain pointer, so the properties file must exist for as long as the
    // settings are used.
    settings.settingsFile = &owned;

    const auto id = getMachineId (settings);
    EXPECT_EQ (owned.getValue ("install_id").length(), 64);
    // With an owner's file at hand, the product's own settings file must not even be created. Two
    // open copies of the settings could overwrite each other's values.
    EXPECT_FALSE (settings.getSettingsFileLocation().exists());
    EXPECT_EQ (getMachineId (settings), id);
}

TEST_F (ModelFolder, EndpointComesFromTheSettingsFile)
{
    auto settings = quenvald::test::casmirelModels();
    // Without a saved server the built-in address applies.
    EXPECT_EQ (getModelListEndpoint (settings), "https://models.quenvald.com/algorithms/models");

    juce::PropertiesFile::Options options;
    options.millisecondsBeforeSaving = -1;
    juce::PropertiesFile owned (home.getChildFile ("owner.settings"), options);
    settings.settingsFile = &owned;

    // The closing slash is removed before the path is appended. The new value takes effect on the
    // next call, so the endpoint is worked out each time.
    owned.setValue ("model_server", "http://127.0.0.1:5555/");
    EXPECT_EQ (getModelListEndpoint (settings), "http://127.0.0.1:5555/algorithms/models");

    owned.setValue ("model_server", "http://models.example.com");  // cleartext off the machine
    // A refused server gives an empty endpoint and does not fall back to the built-in address.
    EXPECT_EQ (getModelListEndpoint (settings), "");
}
