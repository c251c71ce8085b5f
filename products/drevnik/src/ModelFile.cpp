#include "drevnik/ModelFile.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace drevnik::modelfiles
{
juce::File modelsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Quenvald").getChildFile ("Drevnik").getChildFile ("Models");
}

bool isValidModelName (const juce::String& name)
{
    if (name.isEmpty() || name.length() > 64 || name.startsWithChar ('.') || name.contains (".."))
        return false;

    return name.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 _.-");
}

juce::File fileForName (const juce::File& folder, const juce::String& name)
{
    if (! isValidModelName (name))
        return {};

    return folder.getChildFile (name + extension);
}

namespace
{
    std::string realPath (const juce::File& f)
    {
        char buffer[PATH_MAX];

        if (::realpath (f.getFullPathName().toRawUTF8(), buffer) == nullptr)
            return {};

        return buffer;
    }

    ReadResult failure (const juce::String& message)
    {
        ReadResult r;
        r.error = message;
        return r;
    }
} // namespace

ReadResult decipher (juce::MemoryBlock data, const std::string& key)
{
    if (key.empty())
        return failure ("no model key is installed");

    const size_t size = data.getSize();

    if (size == 0 || size % 8 != 0)
        return failure ("the file is not an enciphered model (its size is not a multiple of 8 bytes)");

    juce::BlowFish cipher (key.data(), (int) key.size());
    auto* bytes = static_cast<uint8_t*> (data.getData());
    const int plainSize = cipher.decrypt (bytes, size);

    // The framework checks the last byte; every padding byte must hold the padding length.
    if (plainSize < 0)
        return failure ("the model could not be deciphered (wrong key or damaged file)");

    const size_t pad = size - (size_t) plainSize;

    for (size_t i = (size_t) plainSize; i < size; ++i)
        if (bytes[i] != pad)
            return failure ("the model could not be deciphered (wrong key or damaged file)");

    size_t length = (size_t) plainSize;

    for (size_t i = 0; i < length; ++i)
        if (bytes[i] == 0)
            length = i; // the text ends at a zero byte

    if (length == 0)
        return failure ("the model file is empty");

    ReadResult r;
    r.ok = true;
    r.text.assign (reinterpret_cast<const char*> (bytes), length);
    return r;
}

ReadResult readModelFile (const juce::File& file, const juce::File& folder, const std::string& key)
{
    if (key.empty())
        return failure ("no model key is installed");

    if (! file.getFileName().endsWithIgnoreCase (extension))
        return failure ("not a model file");

    const auto folderPath = realPath (folder);
    const auto filePath = realPath (file);

    if (folderPath.empty() || filePath.empty() || filePath.rfind (folderPath + "/", 0) != 0)
        return failure ("the model file is not in the models folder");

    // Opened without following a link and without blocking on a FIFO; the opened file itself is
    // then checked, so nothing can be swapped in between.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
        return failure ("the model file cannot be opened");

    struct stat st {};
    juce::MemoryBlock data;
    bool readOk = false;

    if (::fstat (fd, &st) == 0 && S_ISREG (st.st_mode) && st.st_size > 0 && st.st_size <= maxFileBytes)
    {
        data.setSize ((size_t) st.st_size);
        auto* dest = static_cast<char*> (data.getData());
        size_t got = 0;

        while (got < data.getSize())
        {
            const ssize_t n = ::read (fd, dest + got, data.getSize() - got);

            if (n < 0 && errno == EINTR)
                continue;

            if (n <= 0)
                break;

            got += (size_t) n;
        }

        readOk = got == data.getSize();
    }

    ::close (fd);

    if (! S_ISREG (st.st_mode))
        return failure ("the model file is not a regular file");

    if (st.st_size <= 0 || st.st_size > maxFileBytes)
        return failure ("the model file is empty or too large");

    if (! readOk)
        return failure ("the model file could not be read");

    return decipher (std::move (data), key);
}

juce::MemoryBlock encipher (const std::string& text, const std::string& key)
{
    if (key.empty() || key.size() > 56)
        throw std::invalid_argument ("invalid model key");

    juce::MemoryBlock block;
    block.setSize (text.size() + 8, true);
    block.copyFrom (text.data(), 0, text.size());
    juce::BlowFish cipher (key.data(), (int) key.size());
    const int n = cipher.encrypt (block.getData(), text.size(), block.getSize());

    if (n < 0)
        throw std::runtime_error ("enciphering failed");

    block.setSize ((size_t) n);
    return block;
}
} // namespace drevnik::modelfiles
