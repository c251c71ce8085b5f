#include "drevnik/ModelFile.h"

#include <ModelManagerSettings.h>
#include <juce_cryptography/juce_cryptography.h>
#include <nettle/blowfish.h>

#include <cerrno>
#include <cstring>
#include <type_traits>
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
    return quenvald::ui::isValidModelName (name); // the model manager's rule
}

quenvald::ui::ModelManagerSettings modelManagerSettings()
{
    auto s = quenvald::ui::ModelManagerSettings::forProduct ("Drevnik2", "Drevnik", extension);
    // A download the loader would refuse as too large is not fetched at all.
    s.maxModelBytes = maxFileBytes;
    // Drevnik's own model manager: the "Algorithm Manager" button under the label and the box,
    // the models window over the whole settings content, its columns and its cross, closing
    // (Escape too) through the selector, which then lists what was downloaded. The selector
    // lists only what the loader reads, and a model that runs without an entry selects nothing.
    auto& v = s.variant;
    v.textButtonSelector = true;
    v.windowFillsParent = true;
    v.nameColumnWidth = 170;
    v.statusColumnWidth = 105;
    v.titleOffset = 18;
    v.crossCloseButton = true;
    v.closeThroughOpener = true;
    v.unlistedShowsNoSelection = true;
    v.loadableFilesOnly = true;
    return s;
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

    // Blowfish decryption in electronic codebook mode, each block's two words little-endian with
    // the first as the left half (the framework's layout). The key schedule is nettle's; the
    // rounds run here on `width` blocks at a time, which keeps the table lookups of independent
    // blocks in flight together (eight at a time runs about three times as fast as one).
    template <int width>
    void decipherRun (const blowfish_ctx& c, uint8_t* d) noexcept
    {
        const uint32_t* s0 = c.s[0];
        const uint32_t* s1 = c.s[1];
        const uint32_t* s2 = c.s[2];
        const uint32_t* s3 = c.s[3];
        uint32_t l[width], r[width];

        for (int b = 0; b < width; ++b)
        {
            l[b] = juce::ByteOrder::littleEndianInt (d + 8 * b);
            r[b] = juce::ByteOrder::littleEndianInt (d + 8 * b + 4);
        }

        for (int round = 17; round >= 2; round -= 2)
        {
            const uint32_t pa = c.p[round], pb = c.p[round - 1];

            for (int b = 0; b < width; ++b)
                l[b] ^= pa;
            for (int b = 0; b < width; ++b)
                r[b] ^= ((s0[l[b] >> 24] + s1[(l[b] >> 16) & 255]) ^ s2[(l[b] >> 8) & 255]) + s3[l[b] & 255];
            for (int b = 0; b < width; ++b)
                r[b] ^= pb;
            for (int b = 0; b < width; ++b)
                l[b] ^= ((s0[r[b] >> 24] + s1[(r[b] >> 16) & 255]) ^ s2[(r[b] >> 8) & 255]) + s3[r[b] & 255];
        }

        for (int b = 0; b < width; ++b)
        {
            const uint32_t left = juce::ByteOrder::swapIfBigEndian (r[b] ^ c.p[0]);
            const uint32_t right = juce::ByteOrder::swapIfBigEndian (l[b] ^ c.p[1]);
            std::memcpy (d + 8 * b, &left, 4);
            std::memcpy (d + 8 * b + 4, &right, 4);
        }
    }

    void decipherBlocks (const blowfish_ctx& c, uint8_t* data, size_t size) noexcept
    {
        size_t i = 0;

        for (; i + 64 <= size; i += 64)
            decipherRun<8> (c, data + i);

        for (; i + 8 <= size; i += 8)
            decipherRun<1> (c, data + i);
    }

    ReadResult failure (const juce::String& message)
    {
        ReadResult r;
        r.error = message;
        return r;
    }
} // namespace

ReadResult decipherInPlace (std::string data, const std::string& key)
{
    if (key.empty())
        return failure ("no model key is installed");

    const size_t size = data.size();

    if (size == 0 || size % 8 != 0)
        return failure ("the file is not an enciphered model (its size is not a multiple of 8 bytes)");

    if (key.size() > BLOWFISH_MAX_KEY_SIZE)
        return failure ("the installed model key is not valid");

    blowfish_ctx cipher;
    blowfish_set_key (&cipher, key.size(), reinterpret_cast<const uint8_t*> (key.data())); // weak keys work too
    auto* bytes = reinterpret_cast<uint8_t*> (data.data());

    // PKCS #5: 1 to 8 bytes at the end of the last block, every one holding the padding length.
    // The last block is deciphered first, so a wrong key or a damaged end is refused before the
    // whole file is deciphered.
    auto paddingOf = [] (const uint8_t* lastBlock) -> size_t {
        const size_t pad = lastBlock[7];
        bool padded = pad >= 1 && pad <= 8;

        for (size_t i = 8 - std::min<size_t> (pad, 8); padded && i < 8; ++i)
            padded = lastBlock[i] == pad;

        return padded ? pad : 0;
    };

    uint8_t lastBlock[8];
    std::memcpy (lastBlock, bytes + size - 8, 8);
    decipherBlocks (cipher, lastBlock, 8);

    if (paddingOf (lastBlock) == 0)
        return failure ("the model could not be deciphered (wrong key or damaged file)");

    decipherBlocks (cipher, bytes, size);
    const size_t pad = paddingOf (bytes + size - 8);

    if (pad == 0)
        return failure ("the model could not be deciphered (wrong key or damaged file)");

    // The text ends at a zero byte, if any.
    size_t length = size - pad;

    if (const void* zero = std::memchr (bytes, 0, length))
        length = (size_t) (static_cast<const uint8_t*> (zero) - bytes);

    if (length == 0)
        return failure ("the model file is empty");

    data.resize (length);
    ReadResult r;
    r.ok = true;
    r.text = std::move (data);
    return r;
}

ReadResult decipher (const juce::MemoryBlock& data, const std::string& key)
{
    return decipherInPlace (std::string (static_cast<const char*> (data.getData()), data.getSize()), key);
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
    std::string data;
    bool readOk = false;

    if (::fstat (fd, &st) == 0 && S_ISREG (st.st_mode) && st.st_size > 0 && st.st_size <= maxFileBytes)
    {
        data.resize ((size_t) st.st_size);
        auto* dest = data.data();
        size_t got = 0;

        while (got < data.size())
        {
            const ssize_t n = ::read (fd, dest + got, data.size() - got);

            if (n < 0 && errno == EINTR)
                continue;

            if (n <= 0)
                break;

            got += (size_t) n;
        }

        readOk = got == data.size();
    }

    ::close (fd);

    if (! S_ISREG (st.st_mode))
        return failure ("the model file is not a regular file");

    if (st.st_size <= 0 || st.st_size > maxFileBytes)
        return failure ("the model file is empty or too large");

    if (! readOk)
        return failure ("the model file could not be read");

    return decipherInPlace (std::move (data), key);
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
