// Offline render through Tarnavel's processor, used for evaluation:
//   qv_tarnavel_render --in in.wav --out out.wav [--denoise-model text.json|none]
//                      [--eq-model text.json|none] [--presence trace.txt] [--param id=value ...]
//                      [--block N]
// --denoise-model / --eq-model replace the embedded network of that stage by the network of the
// text ("none" runs the stage without a network). --presence writes, after every block, the
// input sample count processed so far and the lead engine's speech presence, one pair a line.
// The file is processed at its own rate in blocks of 512 samples (mono or stereo). The reported
// latency is removed, so the output lines up with the input sample for sample and has the same
// length. The output is written as 32-bit float WAV.
#include "tarnavel/PluginProcessor.h"
#include "tools/OfflineRender.h"

#include <fstream>
#include <iostream>
#include <string>

namespace
{
const quenvald::tools::ToolMessages report (
    "qv_tarnavel_render",
    "usage: qv_tarnavel_render --in in.wav --out out.wav [--denoise-model text.json|none]\n"
    "                          [--eq-model text.json|none] [--presence trace.txt]\n"
    "                          [--param id=value ...] [--block N]\n");

struct NetworkChoice
{
    juce::String path; // empty: the embedded network
    bool isSet() const { return path.isNotEmpty(); }
    bool isNone() const { return path == "none"; }
};

// The network of a text file; throws with the reason when it does not build.
std::shared_ptr<const tarnavel::SpeechNetwork> loadNetwork (const juce::String& path, tarnavel::SpeechNetwork::Kind kind)
{
    const auto text = quenvald::tools::readTextFile (path);

    if (text.empty())
        throw std::runtime_error ("cannot read " + path.toStdString());

    return tarnavel::buildSpeechNetwork (text, kind);
}
} // namespace

int main (int argc, char** argv)
{
    namespace tools = quenvald::tools;
    juce::ScopedJuceInitialiser_GUI juceInit;
    tools::RenderArguments args;
    NetworkChoice denoise, eq;
    juce::String presencePath;

    const auto extra = [&] (const juce::String& option, const std::function<juce::String()>& next) {
        if (option == "--denoise-model") { denoise.path = next(); return denoise.isSet(); }
        if (option == "--eq-model") { eq.path = next(); return eq.isSet(); }
        if (option == "--presence") { presencePath = next(); return presencePath.isNotEmpty(); }
        return false;
    };

    if (! tools::parseRenderArguments (argc, argv, args, extra))
        return report.usage();

    tools::AudioFile input;

    if (const auto error = tools::readMonoOrStereo (args.inPath, input); error.isNotEmpty())
        return report.fail (error);

    const int channels = input.samples.getNumChannels();
    tarnavel::TamskVstAudioProcessor proc;

    if (proc.getLoadError().isNotEmpty())
        report.warn (proc.getLoadError().trim() + "; that stage runs without a network");

    try
    {
        auto d = proc.masterEngine.denoiseModel.getNetwork();
        auto e = proc.masterEngine.eqModel.getNetwork();

        if (denoise.isSet())
            d = denoise.isNone() ? nullptr : loadNetwork (denoise.path, tarnavel::SpeechNetwork::Kind::denoise);

        if (eq.isSet())
            e = eq.isNone() ? nullptr : loadNetwork (eq.path, tarnavel::SpeechNetwork::Kind::equaliser);

        proc.installNetworks (d, e);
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
    std::function<void (int)> recordPresence;

    if (presencePath.isNotEmpty())
    {
        // After each block, the samples processed so far and the lead engine's presence.
        trace.open (presencePath.toStdString());
        recordPresence = [&proc, &trace] (int processed) {
            trace << processed << " " << proc.masterEngine.speechPresence.load() << "\n";
        };
    }

    const int latency = tools::renderAligned (proc, input.samples, args.blockSize, output, recordPresence);

    if (const auto error = tools::writeFloatWav (args.outPath, output, input.rate); error.isNotEmpty())
        return report.fail (error);

    std::cout << "rendered " << output.getNumSamples() << " samples at " << input.rate << " Hz, latency " << latency
              << ", denoise " << (proc.masterEngine.denoiseModel.hasModel() ? "network" : "no network")
              << ", equaliser " << (proc.masterEngine.eqModel.hasModel() ? "network" : "no network") << std::endl;
    return 0;
}
