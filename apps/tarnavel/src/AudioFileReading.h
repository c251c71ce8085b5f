#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace tarnavel::standalone
{
// The whole frames that follow the start of the "data" chunk of a RIFF, RF64 or BW64 WAVE
// file, whatever the chunk's header claims; -1 when the file is no WAVE file or has no data
// chunk inside its length.
juce::int64 wavFramesPresent (const juce::File& file, int bytesPerFrame);

// A reader for the file from the manager's formats, with the length its header claims held to
// what the file can contain: a WAV whose data chunk says it is longer than the bytes that
// follow reads only the frames that are there (0 when none are). Null when no format reads the
// file. Both the open and the export read through this, so they agree on the length.
std::unique_ptr<juce::AudioFormatReader> createReaderFor (juce::AudioFormatManager& formats, const juce::File& file);
} // namespace tarnavel::standalone
