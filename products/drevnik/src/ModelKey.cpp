/*
 * Finds the key that model files are deciphered with. A valid first line in the key file wins over
 * the key compiled into the build, which must pass the same check. When neither does, the result
 * is an empty string, which the loader reports as a missing key.
 */
#include "drevnik/ModelFile.h"

namespace drevnik::modelfiles
{
namespace
{
    bool isValidKey (const std::string& key)
    {
        if (key.size() != keyLength)
            return false;

        for (char c : key)
            if (! ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
                return false;

        return true;
    }

    std::string buildKey()
    {
#ifdef DREVNIK_BUILD_MODEL_KEY
        return DREVNIK_BUILD_MODEL_KEY;
#else
        return {};
#endif
    }
} // namespace

juce::File keyFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Quenvald").getChildFile ("Drevnik").getChildFile ("model.key");
}

std::string installedKey()
{
    const auto file = keyFile();

    if (file.existsAsFile() && file.getSize() <= 4096)
    {
        // Trimming also drops the carriage return of a CRLF line.
        const auto line = file.loadFileAsString().upToFirstOccurrenceOf ("\n", false, false).trim().toStdString();

        if (isValidKey (line))
            return line;
    }

    const auto built = buildKey();
    return isValidKey (built) ? built : std::string();
}
} // namespace drevnik::modelfiles
