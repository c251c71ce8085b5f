#pragma once

// Pieces of the editor snapshot tools: a synthetic signal that gives the displays something to
// show, and a session that writes PNG files of an editor under a private settings folder.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace quenvald::tools
{
// Runs `seconds` of stereo bursts of filtered noise, each followed by an exponentially decaying
// tail (a crude room), through a processor prepared for 48 kHz in blocks of 480 samples. The
// signal starts afresh on every call. afterBlock, when given, is called after each block with
// the block size.
void runBursts (juce::AudioProcessor& processor, double seconds, const std::function<void (int blockSize)>& afterBlock = {});

class SnapshotWriter
{
public:
    explicit SnapshotWriter (juce::File outputFolder) : folder (std::move (outputFolder)) {}

    // Writes the component at the given scale as <folder>/<name> and prints its path and size;
    // a file that cannot be written is reported and fails the session.
    void save (juce::Component& component, const juce::String& name, float scale);

    bool failed() const { return failure; }

private:
    juce::File folder;
    bool failure = false;
};

// Points HOME at a fresh temporary folder (so settings never reach the user's own), starts the
// JUCE GUI, creates the output folder (relative to the working directory) and runs body. The GUI
// is shut down and the temporary folder removed afterwards. Returns the exit status: 1 when a
// snapshot could not be written, else 0.
int runSnapshotSession (const juce::String& tempName, const juce::String& outputFolder,
                        const std::function<void (SnapshotWriter&)>& body);
} // namespace quenvald::tools
