// Offline render through BrisquelPro's processor, used for evaluation:
//   qv_brisquelpro_render --in in.wav --out out.wav [--model text.json] [--variant N]
//                         [--param id=value ...] [--block N]
// The file is processed at its own rate in blocks of 512 samples (mono or stereo; other channel
// counts are refused). The reported latency is removed, so the output lines up with the input
// sample for sample and has the same length. The output is written as 32-bit float WAV.
#include "brisquelpro/PluginProcessor.h"
#include "tools/OfflineRender.h"

#include <iostream>

namespace
{
const quenvald::tools::ToolMessages report (
    "qv_brisquelpro_render",
    "usage: qv_brisquelpro_render --in in.wav --out out.wav [--model text.json] [--variant N]\n"
    "                             [--param id=value ...] [--block N]\n");
} // namespace

int main (int argc, char** argv)
{
    namespace tools = quenvald::tools;
    juce::ScopedJuceInitialiser_GUI juceInit;
    tools::RenderArguments args;
    int variant = -1;

    const auto variantOption = [&variant] (const juce::String& option, const std::function<juce::String()>& next)
    {
        if (option != "--variant")
            return false;

        variant = next().getIntValue();
        return true;
    };

    if (! tools::parseRenderArguments (argc, argv, args, variantOption) || variant > 4)
        return report.usage();

    tools::AudioFile input;

    if (const auto error = tools::readMonoOrStereo (args.inPath, input); error.isNotEmpty())
        return report.fail (error);

    const int channels = input.samples.getNumChannels();
    brisquelpro::TamskVstAudioProcessor proc;

    if (const auto error = tools::configureProcessor (proc, proc.parameters, channels, args); error.isNotEmpty())
        return report.fail (error);

    if (args.modelPath.isNotEmpty())
    {
        const auto text = juce::File::getCurrentWorkingDirectory().getChildFile (args.modelPath).loadFileAsString();

        if (text.isEmpty())
            return report.fail ("cannot read " + args.modelPath);

        if (! proc.loadModelFromText (text.toStdString(), variant >= 0 ? variant : 0))
            return report.fail ("model not loaded: " + proc.getLastLoadError());
    }
    else if (variant >= 0)
    {
        if (! proc.selectAlgorithm (variant))
            report.warn ("variant " + juce::String (variant) + " not loaded (" + proc.getLastLoadError()
                         + "); running without a network");
    }

    tools::prepareOffline (proc, channels, input.rate, args.blockSize);

    if (args.modelPath.isEmpty() && variant < 0 && ! proc.getLastLoadError().isEmpty())
        report.warn (proc.getLastLoadError() + "; running without a network");

    juce::AudioBuffer<float> output;
    const int latency = tools::renderAligned (proc, input.samples, args.blockSize, output);

    if (const auto error = tools::writeFloatWav (args.outPath, output, input.rate); error.isNotEmpty())
        return report.fail (error);

    std::cout << "rendered " << output.getNumSamples() << " samples at " << input.rate << " Hz, latency " << latency
              << ", network " << (proc.getInstalledVariant() >= 0 ? juce::String (proc.getInstalledVariant())
                                                                    : juce::String (args.modelPath.isNotEmpty() ? "from text" : "none"))
              << std::endl;
    return 0;
}
