#include "AudioFileReading.h"

#include <cstring>

namespace tarnavel::standalone
{
juce::int64 wavFramesPresent (const juce::File& file, int bytesPerFrame)
{
    if (bytesPerFrame <= 0)
        return -1;

    juce::FileInputStream in (file);

    if (! in.openedOk())
        return -1;

    const auto fileSize = in.getTotalLength();
    char riff[12] {};

    if (in.read (riff, 12) != 12 || std::memcmp (riff + 8, "WAVE", 4) != 0
        || (std::memcmp (riff, "RIFF", 4) != 0 && std::memcmp (riff, "RF64", 4) != 0
            && std::memcmp (riff, "BW64", 4) != 0))
        return -1;

    // Walk the chunk headers up to "data"; every other chunk's size is taken as it stands (an
    // RF64 file keeps its real data size in "ds64", which is not needed here).
    juce::int64 pos = 12;

    while (pos + 8 <= fileSize)
    {
        char id[4] {};
        in.setPosition (pos);

        if (in.read (id, 4) != 4)
            return -1;

        const auto size = (juce::int64) (juce::uint32) in.readInt();
        const auto body = pos + 8;

        if (std::memcmp (id, "data", 4) == 0)
            return (fileSize - body) / bytesPerFrame;

        pos = body + size + (size & 1);
    }

    return -1;
}

std::unique_ptr<juce::AudioFormatReader> createReaderFor (juce::AudioFormatManager& formats, const juce::File& file)
{
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        return nullptr;

    // JUCE's WAV reader takes the data chunk's size from its header as it stands: a small file
    // claiming 0xFFFFFFF0 bytes would play and export hours of silence. The other formats'
    // readers bound their lengths themselves (AIFF by its chunk) or count what they decode.
    const int bytesPerFrame = (int) (reader->numChannels * reader->bitsPerSample / 8);

    if (reader->getFormatName() == juce::WavAudioFormat().getFormatName())
    {
        const auto present = wavFramesPresent (file, bytesPerFrame);

        if (present >= 0 && reader->lengthInSamples > present)
            reader->lengthInSamples = present;
    }

    return reader;
}
} // namespace tarnavel::standalone
