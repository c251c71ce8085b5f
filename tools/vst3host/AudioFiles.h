#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace quenvald::host
{

struct AudioFileData
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0;
};

// Reads any format JUCE's basic formats understand; false on failure.
bool readAudioFile (const juce::File& file, AudioFileData& out, juce::String* error = nullptr);

// Writes a 32-bit float WAV, replacing the file only when the write completed.
bool writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate,
                   juce::String* error = nullptr);

} // namespace quenvald::host
