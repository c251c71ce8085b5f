#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>

namespace quenvald::ui { struct ModelManagerSettings; }

namespace drevnik
{
// Enciphered model files (".qvnd2"): the model text, padded to a multiple of 8 bytes (PKCS #5:
// 1 to 8 bytes, each holding the padding length) and enciphered with Blowfish in electronic
// codebook mode, each 8-byte block as two little-endian 32-bit words (the framework's BlowFish).
namespace modelfiles
{
    inline constexpr const char* extension = ".qvnd2";
    // Larger files are not read at all.
    inline constexpr int64_t maxFileBytes = 64 * 1024 * 1024;

    // <user application data>/Quenvald/Drevnik/Models (not created here).
    juce::File modelsFolder();
    // The model manager's values for Drevnik: product code "Drevnik2", folder "Drevnik",
    // extension ".qvnd2".
    quenvald::ui::ModelManagerSettings modelManagerSettings();

    // Length of a model key.
    inline constexpr size_t keyLength = 20;

    // <user application data>/Quenvald/Drevnik/model.key: the installed key.
    juce::File keyFile();

    // The key: the key file's first line when the file exists and holds a valid key, otherwise
    // the build's key (empty unless the build was given one). A valid key is 20 ASCII letters
    // and digits. Empty when none is installed. Never log it.
    std::string installedKey();

    // True for a model name a saved state or a list may use (the model manager's rule:
    // [A-Za-z0-9 _.-]{1,64}, no "..", no leading '.' or blank, no trailing '.' or blank).
    bool isValidModelName (const juce::String& name);

    // The file of a model name inside `folder`, or an empty File for a name that is not valid.
    juce::File fileForName (const juce::File& folder, const juce::String& name);

    // Result of reading one model file.
    struct ReadResult
    {
        bool ok = false;
        std::string text;      // the deciphered model text (ok only)
        juce::String error;    // what went wrong, for the user (never the key or the text)
    };

    // Reads and deciphers `file`, which must be a regular file (no symbolic link, FIFO or
    // device) inside `folder` (after resolving links), end in ".qvnd2", and be a positive
    // multiple of 8 bytes up to maxFileBytes. Every padding byte is checked. No exception.
    ReadResult readModelFile (const juce::File& file, const juce::File& folder, const std::string& key);

    // Pads and enciphers a model text (for tools and tests). Throws on an invalid key.
    juce::MemoryBlock encipher (const std::string& text, const std::string& key);
    // Deciphers enciphered bytes with the padding checks of readModelFile (in place: the
    // result's text is the same buffer).
    ReadResult decipherInPlace (std::string data, const std::string& key);
    ReadResult decipher (const juce::MemoryBlock& data, const std::string& key);
} // namespace modelfiles
} // namespace drevnik
