#pragma once

// Pieces of the offline renderers: the shared part of their command line, WAV in and out, and
// running a processor over a whole file with its reported latency removed.
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <string>

namespace quenvald::tools
{
// --in, --out, --model, --block and --param id=value (repeatable; applied in the given order).
struct RenderArguments
{
    juce::String inPath, outPath, modelPath;
    int blockSize = 512;
    juce::StringPairArray params;
    juce::StringArray paramOrder;
};

// A tool's own option: given the option and a function returning its value (empty when the
// command line ends), returns true when it took the option.
using ExtraOption = std::function<bool (const juce::String& option, const std::function<juce::String()>& next)>;

// False on a command line the tool should answer with its usage text: an unknown option, a
// --param without '=', no --in or --out, or a block size below 1.
bool parseRenderArguments (int argc, char** argv, RenderArguments& args, const ExtraOption& extra = {});

// A tool's messages on the error stream, each line starting with the tool's name.
class ToolMessages
{
public:
    ToolMessages (const char* toolName, const char* usageText) : name (toolName), usageLines (usageText) {}

    // Prints "<tool>: <message>" and returns 1, the exit status of a failure.
    int fail (const juce::String& message) const;
    // Prints the usage text and returns 2, the exit status of a bad command line.
    int usage() const;
    // Prints "<tool>: <message>" and carries on.
    void warn (const juce::String& message) const;

private:
    const char* name;
    const char* usageLines;
};

// A mono or stereo file read whole. Empty error on success.
struct AudioFile
{
    juce::AudioBuffer<float> samples;
    double rate = 0.0;
};

juce::String readMonoOrStereo (const juce::String& path, AudioFile& file);

// The whole text of a file (a path relative to the working directory); empty when it cannot be
// read.
std::string readTextFile (const juce::String& path);

// Gives the processor equal mono or stereo input and output buses, then sets each --param in
// order (plain values) on its tree. Empty on success, else the failure message.
juce::String configureProcessor (juce::AudioProcessor& processor, juce::AudioProcessorValueTreeState& tree,
                                 int channels, const RenderArguments& args);

// Non-realtime play configuration and prepareToPlay for the given channel count, rate and block.
void prepareOffline (juce::AudioProcessor& processor, int channels, double rate, int blockSize);

// Runs the prepared processor over the input in blocks, feeding silence after its end until the
// reported latency is flushed, and returns output aligned sample for sample with the input (same
// length). Releases the processor's resources afterwards. Returns the latency removed.
// afterBlock, when given, is called after every processed block with the number of samples
// processed so far (silence after the input's end included), e.g. to record the engine's state.
int renderAligned (juce::AudioProcessor& processor, const juce::AudioBuffer<float>& input, int blockSize,
                   juce::AudioBuffer<float>& output, const std::function<void (int processed)>& afterBlock = {});

// Writes the buffer as a 32-bit float WAV file, replacing any file there. Empty on success.
juce::String writeFloatWav (const juce::String& path, const juce::AudioBuffer<float>& samples, double rate);
} // namespace quenvald::tools
