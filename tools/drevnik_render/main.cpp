// Offline render through Drevnik's processor, used for the impulse network's evaluation:
//   qv_drevnik_render --in in.wav --out out.wav [--model text.json|none] [--trace trace.txt]
//                     [--param id=value ...] [--block N]
// --model replaces the built-in network by the network of the text, run as the built-in network
// (the holder maps the sensitivity as for "BASE_MODEL"); "none" runs without a network. --trace
// writes, for every hop the master makes, the hop number, whether the low holder's network ran,
// its 3 x 128 input features and sensitivity input, and the engine's 1025 per-bin reductions,
// one hop a line. The file is processed at its own rate in blocks of 512 samples (mono or
// stereo); the reported latency is removed, so the output lines up with the input sample for
// sample and has the same length. The output is written as 32-bit float WAV.
#include "drevnik/PluginProcessor.h"
#include "tools/OfflineRender.h"

#include <fstream>
#include <iomanip>
#include <iostream>
#include <string>

namespace
{
const quenvald::tools::ToolMessages report (
    "qv_drevnik_render",
    "usage: qv_drevnik_render --in in.wav --out out.wav [--model text.json|none] [--trace trace.txt]\n"
    "                         [--param id=value ...] [--block N]\n");
} // namespace

int main (int argc, char** argv)
{
    namespace tools = quenvald::tools;
    juce::ScopedJuceInitialiser_GUI juceInit;
    tools::RenderArguments args;
    juce::String tracePath;

    const auto extra = [&] (const juce::String& option, const std::function<juce::String()>& next) {
        if (option == "--trace") { tracePath = next(); return tracePath.isNotEmpty(); }
        return false;
    };

    if (! tools::parseRenderArguments (argc, argv, args, extra))
        return report.usage();

    tools::AudioFile input;

    if (const auto error = tools::readMonoOrStereo (args.inPath, input); error.isNotEmpty())
        return report.fail (error);

    const int channels = input.samples.getNumChannels();
    drevnik::TamskVstAudioProcessor proc;

    try
    {
        if (args.modelPath == "none")
        {
            proc.masterEngine.installNetwork (nullptr);
        }
        else if (args.modelPath.isNotEmpty())
        {
            const auto text = tools::readTextFile (args.modelPath);

            if (text.empty())
                return report.fail ("cannot read " + args.modelPath);

            proc.masterEngine.installNetwork (drevnik::buildNoiseNetwork (text, drevnik::builtInModelName, true));
        }
    }
    catch (const std::exception& ex)
    {
        return report.fail (juce::String ("model not loaded: ") + ex.what());
    }

    if (const auto error = tools::configureProcessor (proc, proc.parameters, channels, args); error.isNotEmpty())
        return report.fail (error);

    tools::prepareOffline (proc, channels, input.rate, args.blockSize);
    juce::AudioBuffer<float> output;
    std::ofstream trace;
    std::function<void (int)> recordHop;

    if (tracePath.isNotEmpty())
    {
        // After each block, a line for a new hop of the master.
        trace.open (tracePath.toStdString());
        trace << std::setprecision (9);
        recordHop = [&proc, &trace, low = proc.masterEngine.holder (0), lastHop = proc.masterEngine.getHopCount()] (int) mutable {
            const uint64_t hop = proc.masterEngine.getHopCount();

            if (hop != lastHop && low != nullptr)
            {
                // The network ran on this hop unless the holder is resting in silence.
                const bool ran = low->silentFrames < low->silenceLimit;
                trace << hop << " " << (ran ? 1 : 0);

                for (float v : low->frameInput)
                    trace << " " << v;

                trace << " " << low->sensitivityInput;

                for (float v : proc.masterEngine.binReduction)
                    trace << " " << v;

                trace << "\n";
                lastHop = hop;
            }
        };
    }

    const int latency = tools::renderAligned (proc, input.samples, args.blockSize, output, recordHop);

    if (const auto error = tools::writeFloatWav (args.outPath, output, input.rate); error.isNotEmpty())
        return report.fail (error);

    std::cout << "rendered " << output.getNumSamples() << " samples at " << input.rate << " Hz, latency " << latency
              << ", " << (proc.masterEngine.holder (0) != nullptr && proc.masterEngine.holder (0)->hasNetwork() ? "network" : "no network")
              << std::endl;
    return 0;
}
