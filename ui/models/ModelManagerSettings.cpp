/*
 * Turns a product's settings into the folders, file names, server address and machine id that the
 * model manager works with, and checks names and addresses from outside before they are used. A
 * model name must pass isValidModelName before resolveModelFile builds a path from it. Server
 * bases and download links share one parser and one acceptance rule, so a change to either affects
 * both. The server address and the install id are read through withSettingsFile, which works on
 * the owner's open file or on one opened for that call.
 */
#include "ModelManagerSettings.h"

#include <juce_cryptography/juce_cryptography.h>

#include <random>

namespace quenvald::ui
{

namespace
{
// Blanks (0x20) are refused along with control characters. An empty text passes, so the caller
// tests for that itself.
bool isPrintableAscii (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (c <= 0x20 || c >= 0x7f)
            return false;
    }

    return true;
}

// The digit limit keeps getIntValue within the range of an int; signs, blanks and the empty text
// are refused.
bool isDecimal (const juce::String& text, int maxDigits)
{
    return text.isNotEmpty() && text.length() <= maxDigits && text.containsOnly ("0123456789");
}

// The other fields may be half filled when parsing stops early, so they mean something only once
// valid is true.
struct HttpAddress
{
    bool valid = false;
    bool secure = false;
    juce::String host;       // without brackets for IPv6 literals
    juce::String authority;  // as written
    juce::String rest;       // path, query and fragment as written (may be empty)
};

/** A deliberately strict reading of "http(s)://host[:port][/...]". */
HttpAddress parseHttpAddress (const juce::String& text)
{
    HttpAddress a;

    // Some URL readers take a backslash for a slash and would see a different host, so it is
    // refused outright.
    if (text.isEmpty() || text.length() > 2048 || ! isPrintableAscii (text) || text.containsChar ('\\'))
        return a;

    juce::String afterScheme;

    if (text.startsWithIgnoreCase ("https://"))
    {
        a.secure = true;
        afterScheme = text.substring (8);
    }
    else if (text.startsWithIgnoreCase ("http://"))
    {
        afterScheme = text.substring (7);
    }
    else
    {
        return a;
    }

    const int end = afterScheme.indexOfAnyOf ("/?#");
    a.authority = end < 0 ? afterScheme : afterScheme.substring (0, end);
    a.rest = end < 0 ? juce::String() : afterScheme.substring (end);

    if (a.authority.isEmpty() || a.authority.containsChar ('@') || a.authority.containsChar ('%'))
        return a;

    juce::String port;

    // An IPv6 literal has colons of its own, so its port is looked for after the bracket:
    // "[::1]:8080" gives host "::1" and port "8080".
    if (a.authority.startsWithChar ('['))
    {
        const int close = a.authority.indexOfChar (']');

        if (close < 0)
            return a;

        a.host = a.authority.substring (1, close);
        const auto afterHost = a.authority.substring (close + 1);

        if (afterHost.isNotEmpty())
        {
            if (! afterHost.startsWithChar (':'))
                return a;

            port = afterHost.substring (1);
        }

        if (a.host.isEmpty() || ! a.host.containsOnly ("0123456789abcdefABCDEF:.") || ! a.host.containsChar (':'))
            return a;
    }
    else
    {
        // Splitting at the first colon leaves any second one in the port, where isDecimal refuses
        // it ("a:1:2" gives port "1:2").
        const int colon = a.authority.indexOfChar (':');
        a.host = colon < 0 ? a.authority : a.authority.substring (0, colon);

        if (colon >= 0)
            port = a.authority.substring (colon + 1);

        if (a.host.isEmpty()
            || ! a.host.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-")
            || a.host.startsWithChar ('.') || a.host.startsWithChar ('-') || a.host.contains (".."))
            return a;
    }

    // The test for a final colon catches "host:", whose empty port would otherwise pass as no port
    // at all.
    if (port.isNotEmpty() || a.authority.endsWithChar (':'))
    {
        if (! isDecimal (port, 5))
            return a;

        const int p = port.getIntValue();

        if (p < 1 || p > 65535)
            return a;
    }

    a.valid = true;
    return a;
}

// Validity is tested first because the host of a refused address may be incomplete.
bool isAcceptableAddress (const HttpAddress& a)
{
    return a.valid && (a.secure || isLoopbackHost (a.host));
}

/** Runs a function on the product's settings file: the owner's open one when given, otherwise
    one opened here for the moment (with the same storage options the editors use). */
template <typename Fn>
auto withSettingsFile (const ModelManagerSettings& settings, Fn&& fn)
{
    // The result is returned by value. fn must not hand out pointers into the file, since the one
    // opened below is gone on return.
    if (settings.settingsFile != nullptr)
        return fn (*settings.settingsFile);

    juce::PropertiesFile::Options options;
    options.applicationName = settings.productFolder;
    options.filenameSuffix = ".settings";
    options.folderName = settings.getMakerFolder().getFullPathName();
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = -1;  // saved explicitly below
    options.storageFormat = juce::PropertiesFile::storeAsXML;

    // The path is given outright, so the name and folder options above do not decide where the
    // file lies.
    juce::PropertiesFile file (settings.getSettingsFileLocation(), options);
    return fn (file);
}

// Must match what makeInstallId produces; if the two differ, getMachineId replaces the stored id
// on each call.
bool isWellFormedInstallId (const juce::String& id)
{
    return id.length() == 64 && id.containsOnly ("0123456789abcdef");
}

// Eight 32-bit words are 32 bytes; a group size of 0 leaves out spaces, which gives 64 hex digits.
juce::String makeInstallId()
{
    std::random_device device;
    juce::uint32 words[8];

    for (auto& w : words)
        w = (juce::uint32) device();

    return juce::String::toHexString (words, (int) sizeof (words), 0);
}
} // namespace

//==============================================================================
ModelManagerSettings ModelManagerSettings::forProduct (const juce::String& productCode, const juce::String& productFolder,
                                                       const juce::String& modelExtension)
{
    ModelManagerSettings s;
    s.productCode = productCode;
    s.productFolder = productFolder;
    s.modelExtension = modelExtension;
    return s;
}

juce::File ModelManagerSettings::getMakerFolder() const
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Quenvald");
}

juce::File ModelManagerSettings::getModelsFolder() const
{
    return getMakerFolder().getChildFile (productFolder).getChildFile ("Models");
}

juce::File ModelManagerSettings::getSettingsFileLocation() const
{
    return getMakerFolder().getChildFile (productFolder + ".settings");
}

juce::String ModelManagerSettings::getListPattern() const
{
    return "*" + modelExtension;
}

juce::File ModelManagerSettings::resolveModelFile (const juce::String& name) const
{
    if (! isValidModelName (name))
        return {};

    const auto folder = getModelsFolder();
    // The extension is appended, not substituted, so a name such as "v1.2" keeps its dot.
    const auto direct = folder.getChildFile (name + modelExtension);

    // A second guard after the name check: the result must lie directly in the Models folder.
    if (direct.getParentDirectory() != folder)
        return {};

    // A regular file directly in the folder wins over one of the same name in a sub-folder. With
    // loadableFilesOnly, sub-folders are not searched at all.
    if ((direct.existsAsFile() && ! direct.isSymbolicLink()) || variant.loadableFilesOnly)
        return direct;

    // The list is sorted by path, so of several files with this name the first by path is taken.
    for (const auto& f : listModelFiles())
        if (f.getFileName() == direct.getFileName())
            return f;

    // Nothing was found, so callers that need an installed file must still test existsAsFile.
    return direct;
}

juce::Array<juce::File> ModelManagerSettings::listModelFiles() const
{
    const auto folder = getModelsFolder();

    if (! folder.isDirectory())
        return {};

    const bool topOnly = variant.loadableFilesOnly;
    auto files = folder.findChildFiles (juce::File::findFiles, ! topOnly, getListPattern(), juce::File::FollowSymlinks::no);

    files.removeIf ([&folder, topOnly] (const juce::File& f)
    {
        // The search does not enter linked folders, but it can still return links to files; those
        // are dropped here.
        return f.isSymbolicLink() || ! f.isAChildOf (folder)
            || (topOnly && ! isValidModelName (getModelListingName (f)));
    });

    // Directory order differs between file systems. Sorting makes the ids in the selector and the
    // choice between equal names repeatable.
    struct ByPath
    {
        static int compareElements (const juce::File& a, const juce::File& b)
        {
            return a.getFullPathName().compare (b.getFullPathName());
        }
    };
    ByPath order;
    files.sort (order);
    return files;
}

//==============================================================================
juce::String getModelListingName (const juce::File& file)
{
    return file.getFileNameWithoutExtension();
}

bool isValidModelName (const juce::String& name)
{
    if (name.isEmpty() || name.length() > 64 || name.contains (".."))
        return false;

    // Hidden files, and names some file systems would silently trim, are refused as well.
    if (name.startsWithChar ('.') || name.startsWithChar (' ') || name.endsWithChar ('.') || name.endsWithChar (' '))
        return false;

    // Slash, backslash and colon are missing from this set, so a valid name cannot form a path or
    // name a drive.
    return name.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _.-");
}

bool isLoopbackHost (const juce::String& host)
{
    if (host.equalsIgnoreCase ("localhost") || host == "::1")
        return true;

    juce::StringArray parts;
    // Empty parts are kept, so "127..0.1" also has four parts and fails the digit test below.
    parts.addTokens (host, ".", {});

    if (parts.size() != 4)
        return false;

    for (const auto& p : parts)
        if (! isDecimal (p, 3) || p.getIntValue() > 255)
            return false;

    return parts[0].getIntValue() == 127;
}

bool isAllowedDownloadUrl (const juce::String& url)
{
    return isAcceptableAddress (parseHttpAddress (url));
}

juce::String normaliseModelServer (const juce::String& base)
{
    auto text = base.trim();

    if (text.endsWithChar ('/'))
        text = text.dropLastCharacters (1);

    const auto a = parseHttpAddress (text);

    if (! isAcceptableAddress (a) || a.rest.isNotEmpty())
        return {};

    return (a.secure ? "https://" : "http://") + a.authority;
}

juce::String getModelListEndpoint (const ModelManagerSettings& settings)
{
    // The default stands in only for a missing key. A stored address that is not acceptable gives
    // an empty endpoint, not the default server.
    const auto configured = withSettingsFile (settings, [&] (juce::PropertiesFile& file)
    {
        return file.getValue (ModelSettingsKeys::modelServer, settings.defaultServer);
    });

    const auto base = normaliseModelServer (configured);
    return base.isEmpty() ? juce::String() : base + modelListPath;
}

juce::String getMachineId (const ModelManagerSettings& settings)
{
    const auto installId = withSettingsFile (settings, [] (juce::PropertiesFile& file)
    {
        auto id = file.getValue (ModelSettingsKeys::installId);

        if (! isWellFormedInstallId (id))
        {
            // Saved at once, so that the next call, which may open the file afresh, finds the same
            // id.
            id = makeInstallId();
            file.setValue (ModelSettingsKeys::installId, id);
            file.saveIfNeeded();
        }

        return id;
    });

    // The stored id itself does not leave this function. Changing the prefix would give every
    // installation a new identifier.
    const auto salted = juce::String ("quenvald-install:") + installId;
    return juce::SHA256 (salted.toUTF8()).toHexString();
}

} // namespace quenvald::ui
