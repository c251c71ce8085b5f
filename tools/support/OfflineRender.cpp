/*
 * Carries an offline render from the command line to a WAV file in steps that the caller chains:
 * parse, read, configure, prepare, render, write. The order matters: buses and parameters are set
 * before prepareOffline, and renderAligned relies on the latency reported after it. Because
 * renderAligned releases the processor's resources at the end, another render needs prepareOffline
 * again.
 */
#include "tools/OfflineRender.h"

#include <algorithm>
#include <iostream>
#include <memory>

namespace quenvald::tools
{
namespace
{
juce::File fromWorkingDirectory (const juce::String& path)
{
    // getChildFile returns an absolute path unchanged, so both relative and absolute arguments
    // work.
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}
} // namespace

bool parseRenderArguments (int argc, char** argv, RenderArguments& args, const ExtraOption& extra)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String a (argv[i]);
        // Advances i itself, so the loop doesn't read the value as an option. At the end of the
        // line it returns an empty string and leaves i alone.
        const std::function<juce::String()> next = [&]() -> juce::String { return i + 1 < argc ? juce::String (argv[++i]) : juce::String(); };

        // A repeated option overwrites the earlier value. Text that is no number after --block
        // becomes 0, which the final check rejects.
        if (a == "--in") args.inPath = next();
        else if (a == "--out") args.outPath = next();
        else if (a == "--model") args.modelPath = next();
        else if (a == "--block") args.blockSize = next().getIntValue();
        else if (a == "--param")
        {
            const auto kv = next();
            if (! kv.containsChar ('='))
                return false;
            // Splits at the first '=', so "a=b=c" gives the id "a" and the value "b=c".
            args.paramOrder.add (kv.upToFirstOccurrenceOf ("=", false, false).trim());
            // params holds one value per id, so when an id is repeated its last value is applied
            // at each of its places in the order.
            args.params.set (args.paramOrder.strings.getLast(), kv.fromFirstOccurrenceOf ("=", false, false).trim());
        }
        else if (! (extra && extra (a, next)))
            return false;
    }

    return args.inPath.isNotEmpty() && args.outPath.isNotEmpty() && args.blockSize >= 1;
}

int ToolMessages::fail (const juce::String& message) const
{
    warn (message);
    return 1;
}

int ToolMessages::usage() const
{
    std::cerr << usageLines;
    return 2;
}

void ToolMessages::warn (const juce::String& message) const
{
    std::cerr << name << ": " << message << std::endl;
}

juce::String readMonoOrStereo (const juce::String& path, AudioFile& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (fromWorkingDirectory (path)));

    if (reader == nullptr)
        return "cannot read " + path;

    const int channels = (int) reader->numChannels;
    const auto length = (int) reader->lengthInSamples;

    if (channels != 1 && channels != 2)
        return "only mono and stereo files are supported";

    file.rate = reader->sampleRate;
    file.samples.setSize (channels, length);
    reader->read (&file.samples, 0, length, 0, true, true);
    return {};
}

juce::String configureProcessor (juce::AudioProcessor& processor, juce::AudioProcessorValueTreeState& tree,
                                 int channels, const RenderArguments& args)
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);

    if (! processor.setBusesLayout (layout))
        return "bus layout refused";

    // An unknown id ends the loop with the parameters before it already set.
    for (const auto& id : args.paramOrder)
    {
        auto* p = tree.getParameter (id);

        if (p == nullptr)
            return "unknown parameter " + id;

        // setValueNotifyingHost takes the normalised 0 to 1 range, so the plain value is converted
        // first.
        p->setValueNotifyingHost (p->convertTo0to1 (args.params[id].getFloatValue()));
    }

    return {};
}

void prepareOffline (juce::AudioProcessor& processor, int channels, double rate, int blockSize)
{
    // Set before prepareToPlay so that the processor can already see the mode while it prepares.
    processor.setNonRealtime (true);
    processor.setPlayConfigDetails (channels, channels, rate, blockSize);
    processor.prepareToPlay (rate, blockSize);
}

int renderAligned (juce::AudioProcessor& processor, const juce::AudioBuffer<float>& input, int blockSize,
                   juce::AudioBuffer<float>& output, const std::function<void (int processed)>& afterBlock)
{
    const int channels = input.getNumChannels();
    const int length = input.getNumSamples();
    const int latency = processor.getLatencySamples();
    // With 1000 input samples, a latency of 100 and blocks of 512, total is 1100 and the blocks
    // are 512, 512 and 76 samples.
    const int total = length + latency;
    output.setSize (channels, length);
    output.clear();
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;

    for (int pos = 0; pos < total; pos += blockSize)
    {
        const int n = std::min (blockSize, total - pos);
        // The last block may be shorter; the final argument lets the buffer shrink without a new
        // allocation.
        block.setSize (channels, n, false, false, true);
        // processBlock works in place, so the block still holds the previous output. Clearing it
        // also supplies the silence after the input's end.
        block.clear();

        // In the example above, the block at 512 copies 488 samples and leaves 24 silent, and the
        // block at 1024 copies none.
        for (int ch = 0; ch < channels; ++ch)
            if (pos < length)
                block.copyFrom (ch, 0, input, ch, pos, std::min (n, length - pos));

        processor.processBlock (block, midi);

        if (afterBlock)
            afterBlock (pos + n);

        // Output sample t of the block is input sample pos + t - latency.
        for (int t = 0; t < n; ++t)
        {
            // With a latency of 100, the first 100 processed samples get a negative dst and are
            // dropped; sample 100 lands at 0.
            const int dst = pos + t - latency;

            if (dst >= 0 && dst < length)
                for (int ch = 0; ch < channels; ++ch)
                    output.setSample (ch, dst, block.getSample (ch, t));
        }
    }

    processor.releaseResources();
    return latency;
}

std::string readTextFile (const juce::String& path)
{
    return fromWorkingDirectory (path).loadFileAsString().toStdString();
}

juce::String writeFloatWav (const juce::String& path, const juce::AudioBuffer<float>& samples, double rate)
{
    auto outFile = fromWorkingDirectory (path);
    // Without this the output stream would append to the old file.
    outFile.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (outFile.createOutputStream().release());

    if (stream == nullptr)
        return "cannot write " + path;

    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) samples.getNumChannels(), 32, {}, 0));

    if (writer == nullptr)
        return "cannot write " + path;

    // A successfully created writer owns the stream, so the unique_ptr must let go to avoid a
    // double delete. Until then it frees the stream on the failure path.
    stream.release();

    if (! writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples()))
        return "write failed: " + path;

    return {};
}
} // namespace quenvald::tools
