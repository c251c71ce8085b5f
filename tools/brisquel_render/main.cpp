// Offline render through Brisquel's processor, used for evaluation:
//   qv_brisquel_render --in in.wav --out out.wav [--model text.json] [--param id=value ...]
//                      [--block N]
// --model replaces the three embedded room networks by the network of that text (the room
// type then selects between three copies of it). The file is processed at its own rate in blocks of 512 samples (mono or stereo; other channel
// counts are refused). The reported latency is removed, so the output lines up with the input
// sample for sample and has the same length. The output is written as 32-bit float WAV.
#include "brisquel/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>

namespace
{
int fail (const juce::String& message)
{
    std::cerr << "qv_brisquel_render: " << message << std::endl;
    return 1;
}

int usage()
{
    std::cerr << "usage: qv_brisquel_render --in in.wav --out out.wav [--model text.json]\n"
                 "                          [--param id=value ...] [--block N]\n";
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    juce::String inPath, outPath, modelPath;
    int blockSize = 512;
    juce::StringPairArray params;
    juce::StringArray paramOrder;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String a (argv[i]);
        auto next = [&]() -> juce::String { return i + 1 < argc ? juce::String (argv[++i]) : juce::String(); };

        if (a == "--in") inPath = next();
        else if (a == "--out") outPath = next();
        else if (a == "--model") modelPath = next();
        else if (a == "--block") blockSize = next().getIntValue();
        else if (a == "--param")
        {
            const auto kv = next();
            if (! kv.containsChar ('='))
                return usage();
            paramOrder.add (kv.upToFirstOccurrenceOf ("=", false, false).trim());
            params.set (paramOrder.strings.getLast(), kv.fromFirstOccurrenceOf ("=", false, false).trim());
        }
        else
            return usage();
    }

    if (inPath.isEmpty() || outPath.isEmpty() || blockSize < 1)
        return usage();

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File::getCurrentWorkingDirectory().getChildFile (inPath)));

    if (reader == nullptr)
        return fail ("cannot read " + inPath);

    const int channels = (int) reader->numChannels;
    const double rate = reader->sampleRate;
    const auto length = (int) reader->lengthInSamples;

    if (channels != 1 && channels != 2)
        return fail ("only mono and stereo files are supported");

    juce::AudioBuffer<float> input (channels, length);
    reader->read (&input, 0, length, 0, true, true);

    std::string modelText;

    if (modelPath.isNotEmpty())
    {
        modelText = juce::File::getCurrentWorkingDirectory().getChildFile (modelPath).loadFileAsString().toStdString();

        if (modelText.empty())
            return fail ("cannot read " + modelPath);
    }

    brisquel::TamskVstAudioProcessor::ModelFactory factory;

    if (! modelText.empty())
        factory = [&modelText] (const juce::String&) {
            std::string error;
            auto holder = brisquel::createReverbModelFromText (modelText, &error);

            if (! error.empty())
                throw std::runtime_error (error);

            return holder;
        };

    brisquel::TamskVstAudioProcessor proc (factory);

    for (const auto& line : proc.getLoadErrors())
        std::cerr << "qv_brisquel_render: " << line << "; that room runs without a network" << std::endl;

    if (modelPath.isNotEmpty() && proc.getLoadErrors().size() > 0)
        return fail ("model not loaded: " + modelPath);
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);

    if (! proc.setBusesLayout (layout))
        return fail ("bus layout refused");

    for (const auto& id : paramOrder)
    {
        auto* p = proc.parameters.getParameter (id);

        if (p == nullptr)
            return fail ("unknown parameter " + id);

        p->setValueNotifyingHost (p->convertTo0to1 (params[id].getFloatValue()));
    }

    proc.setNonRealtime (true);
    proc.setPlayConfigDetails (channels, channels, rate, blockSize);
    proc.prepareToPlay (rate, blockSize);

    const int latency = proc.getLatencySamples();
    const int total = length + latency;
    juce::AudioBuffer<float> output (channels, length);
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;

    for (int pos = 0; pos < total; pos += blockSize)
    {
        const int n = std::min (blockSize, total - pos);
        block.setSize (channels, n, false, false, true);
        block.clear();

        for (int ch = 0; ch < channels; ++ch)
            if (pos < length)
                block.copyFrom (ch, 0, input, ch, pos, std::min (n, length - pos));

        proc.processBlock (block, midi);

        // Output sample t of the block is input sample pos + t - latency.
        for (int t = 0; t < n; ++t)
        {
            const int dst = pos + t - latency;

            if (dst >= 0 && dst < length)
                for (int ch = 0; ch < channels; ++ch)
                    output.setSample (ch, dst, block.getSample (ch, t));
        }
    }

    proc.releaseResources();

    auto outFile = juce::File::getCurrentWorkingDirectory().getChildFile (outPath);
    outFile.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (outFile.createOutputStream().release());

    if (stream == nullptr)
        return fail ("cannot write " + outPath);

    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned int) channels, 32, {}, 0));

    if (writer == nullptr)
        return fail ("cannot write " + outPath);

    stream.release();

    if (! writer->writeFromAudioSampleBuffer (output, 0, length))
        return fail ("write failed: " + outPath);

    writer.reset();
    std::cout << "rendered " << length << " samples at " << rate << " Hz, latency " << latency
              << ", room " << proc.params.roomType.get()
              << (proc.masterEngine.hasNetwork (proc.params.roomType.get()) ? (modelPath.isNotEmpty() ? ", network from text" : ", embedded network") : ", no network")
              << std::endl;
    return 0;
}
