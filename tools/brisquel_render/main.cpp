// Offline render through Brisquel's processor, used for evaluation:
//   qv_brisquel_render --in in.wav --out out.wav [--model text.json] [--param id=value ...]
//                      [--block N]
// --model replaces the three embedded room networks by the network of that text (the room
// type then selects between three copies of it). The file is processed at its own rate in blocks of 512 samples (mono or stereo; other channel
// counts are refused). The reported latency is removed, so the output lines up with the input
// sample for sample and has the same length. The output is written as 32-bit float WAV.
#include "brisquel/PluginProcessor.h"
#include "tools/OfflineRender.h"

#include <iostream>
#include <stdexcept>
#include <string>

namespace
{
const quenvald::tools::ToolMessages report (
    "qv_brisquel_render",
    "usage: qv_brisquel_render --in in.wav --out out.wav [--model text.json]\n"
    "                          [--param id=value ...] [--block N]\n");
} // namespace

int main (int argc, char** argv)
{
    namespace tools = quenvald::tools;
    juce::ScopedJuceInitialiser_GUI juceInit;
    tools::RenderArguments args;

    if (! tools::parseRenderArguments (argc, argv, args))
        return report.usage();

    tools::AudioFile input;

    if (const auto error = tools::readMonoOrStereo (args.inPath, input); error.isNotEmpty())
        return report.fail (error);

    const int channels = input.samples.getNumChannels();
    std::string modelText;

    if (args.modelPath.isNotEmpty())
    {
        modelText = tools::readTextFile (args.modelPath);

        if (modelText.empty())
            return report.fail ("cannot read " + args.modelPath);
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
        report.warn (line + "; that room runs without a network");

    if (args.modelPath.isNotEmpty() && proc.getLoadErrors().size() > 0)
        return report.fail ("model not loaded: " + args.modelPath);

    if (const auto error = tools::configureProcessor (proc, proc.parameters, channels, args); error.isNotEmpty())
        return report.fail (error);

    tools::prepareOffline (proc, channels, input.rate, args.blockSize);
    juce::AudioBuffer<float> output;
    const int latency = tools::renderAligned (proc, input.samples, args.blockSize, output);

    if (const auto error = tools::writeFloatWav (args.outPath, output, input.rate); error.isNotEmpty())
        return report.fail (error);

    std::cout << "rendered " << output.getNumSamples() << " samples at " << input.rate << " Hz, latency " << latency
              << ", room " << proc.params.roomType.get()
              << (proc.masterEngine.hasNetwork (proc.params.roomType.get()) ? (args.modelPath.isNotEmpty() ? ", network from text" : ", embedded network") : ", no network")
              << std::endl;
    return 0;
}
