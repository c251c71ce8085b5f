/*
 * Loads whole audio files into float buffers and saves buffers as WAV, reporting failure through a
 * false return and an optional message. Reading keeps the file's own channel count and sample
 * rate, with no resampling. Writing goes to a temporary file that takes the target's place as the
 * last step.
 */
#include "AudioFiles.h"

namespace quenvald::host
{

bool readAudioFile (const juce::File& file, AudioFileData& out, juce::String* error)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
    {
        if (error != nullptr)
            *error = "cannot read audio file " + file.getFullPathName();
        return false;
    }

    const auto length = (int) reader->lengthInSamples;
    out.audio.setSize ((int) reader->numChannels, length);
    reader->read (&out.audio, 0, length, 0, true, true);
    out.sampleRate = reader->sampleRate;
    return true;
}

bool writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate,
                   juce::String* error)
{
    // Deletes its file when it goes out of scope, so an early return leaves the target as it was.
    juce::TemporaryFile temp (file);
    {
        // The inner scope ends before the replacement below because the writer completes the WAV
        // header and closes the stream in its destructor.
        std::unique_ptr<juce::OutputStream> stream (temp.getFile().createOutputStream());
        if (stream == nullptr)
        {
            if (error != nullptr)
                *error = "cannot write " + temp.getFile().getFullPathName();
            return false;
        }

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), 32, {}, 0));
        if (writer == nullptr)
        {
            if (error != nullptr)
                *error = "cannot create a WAV writer";
            return false;
        }
        stream.release(); // the writer owns it now

        if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
        {
            if (error != nullptr)
                *error = "writing the WAV data failed";
            return false;
        }
    }

    if (! temp.overwriteTargetFileWithTemporary())
    {
        if (error != nullptr)
            *error = "cannot replace " + file.getFullPathName();
        return false;
    }
    return true;
}

} // namespace quenvald::host
