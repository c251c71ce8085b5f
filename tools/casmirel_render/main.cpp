// Offline render through Casmirel's processor, used for evaluation:
//   qv_casmirel_render --in in.wav --out out.wav [--analysis-model text.json] [--dynamic-model text.json]
//                      [--learn] [--learn-from learn.wav] [--curve curve.txt] [--dump-curve curve.txt]
//                      [--dump-frames frames.txt] [--curve-track curves.txt] [--param id=value ...] [--block N]
// --analysis-model / --dynamic-model replace the embedded network by the network of the text.
// --learn runs a learning run first (static mode): the processor plays the file (or the file of
// --learn-from) from its start until the run has its frames and has finished, then the whole file
// is rendered in static mode with the learned curve. --curve sets the static curve (309 values,
// natural-log units) instead. --dump-curve writes the static curve used (309 lines) and the
// static make-up (a last line); --dump-frames the frames the learning run recorded (one frame of
// 309 magnitudes a line). --curve-track sets a new static curve after every block (one line of 309
// values per block, the last one kept), a time-varying curve for a method computed outside the
// plug-in. Learning, --curve and --curve-track switch "static_mode" on. The output lines up with
// the input sample for sample (the reported latency removed) and is written as 32-bit float WAV.
#include "casmirel/PluginProcessor.h"
#include "tools/OfflineRender.h"

#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace
{
const quenvald::tools::ToolMessages report (
    "qv_casmirel_render",
    "usage: qv_casmirel_render --in in.wav --out out.wav [--analysis-model text.json] [--dynamic-model text.json]\n"
    "                          [--learn] [--learn-from learn.wav] [--curve curve.txt] [--dump-curve curve.txt]\n"
    "                          [--dump-frames frames.txt] [--curve-track curves.txt] [--param id=value ...]\n"
    "                          [--block N]\n");

// Plays `input` (looping) until the learning run has finished; false when it does not finish.
bool learn (casmirel::TamskVstAudioProcessor& proc, const juce::AudioBuffer<float>& input, int blockSize)
{
    auto& run = proc.getLearning();
    run.listenWaitMs = 1;
    run.predictionWaitMs = 0;
    run.offsetStepMs = 0;
    proc.startLearning();

    const int channels = input.getNumChannels(), length = input.getNumSamples();
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    int pos = 0;

    for (int blocks = 0; ! run.isFinished(); ++blocks)
    {
        if (blocks > 200000)
            return false;

        if (proc.masterEngine.learningFrames.isFull())
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
            continue;
        }

        const int n = std::min (blockSize, length - pos);
        block.setSize (channels, n, false, false, true);

        for (int ch = 0; ch < channels; ++ch)
            block.copyFrom (ch, 0, input, ch, pos, n);

        proc.processBlock (block, midi);
        pos = (pos + n) % length;
    }

    return run.getPhase() == casmirel::AnalyzeThread::Phase::finished;
}
} // namespace

int main (int argc, char** argv)
{
    namespace tools = quenvald::tools;
    juce::ScopedJuceInitialiser_GUI juceInit;
    tools::RenderArguments args;
    juce::String analysisPath, dynamicPath, curvePath, dumpCurvePath, dumpFramesPath, learnFromPath, trackPath;
    bool doLearn = false;

    const auto extra = [&] (const juce::String& option, const std::function<juce::String()>& next) {
        if (option == "--analysis-model") { analysisPath = next(); return analysisPath.isNotEmpty(); }
        if (option == "--dynamic-model") { dynamicPath = next(); return dynamicPath.isNotEmpty(); }
        if (option == "--curve") { curvePath = next(); return curvePath.isNotEmpty(); }
        if (option == "--curve-track") { trackPath = next(); return trackPath.isNotEmpty(); }
        if (option == "--dump-curve") { dumpCurvePath = next(); return dumpCurvePath.isNotEmpty(); }
        if (option == "--dump-frames") { dumpFramesPath = next(); return dumpFramesPath.isNotEmpty(); }
        if (option == "--learn-from") { learnFromPath = next(); doLearn = true; return learnFromPath.isNotEmpty(); }
        if (option == "--learn") { doLearn = true; return true; }
        return false;
    };

    if (! tools::parseRenderArguments (argc, argv, args, extra))
        return report.usage();

    tools::AudioFile input;

    if (const auto error = tools::readMonoOrStereo (args.inPath, input); error.isNotEmpty())
        return report.fail (error);

    const int channels = input.samples.getNumChannels();
    casmirel::TamskVstAudioProcessor proc;

    if (analysisPath.isNotEmpty() && ! proc.loadAnalysisNetwork (tools::readTextFile (analysisPath)))
        return report.fail ("analysis network not loaded: " + analysisPath);

    if (dynamicPath.isNotEmpty() && ! proc.loadDynamicNetwork (tools::readTextFile (dynamicPath)))
        return report.fail ("dynamic-mode network not loaded: " + dynamicPath);

    std::vector<std::array<float, casmirel::EqEstimator::numPoints>> track;

    if (trackPath.isNotEmpty())
    {
        std::ifstream in (trackPath.toStdString());
        std::array<float, casmirel::EqEstimator::numPoints> curve {};

        while (in >> curve[0])
        {
            for (size_t k = 1; k < curve.size(); ++k)
                if (! (in >> curve[k]))
                    return report.fail ("every curve of a track needs 309 values: " + trackPath);

            track.push_back (curve);
        }

        if (track.empty())
            return report.fail ("no curve in " + trackPath);
    }

    if (doLearn || curvePath.isNotEmpty() || ! track.empty())
    {
        args.params.set ("static_mode", "1");
        args.paramOrder.addIfNotAlreadyThere ("static_mode");
    }

    if (const auto error = tools::configureProcessor (proc, proc.parameters, channels, args); error.isNotEmpty())
        return report.fail (error);

    proc.applyModeNow();
    tools::prepareOffline (proc, channels, input.rate, args.blockSize);

    if (curvePath.isNotEmpty())
    {
        std::ifstream in (curvePath.toStdString());
        std::array<float, casmirel::EqEstimator::numPoints> curve {};

        for (auto& v : curve)
            if (! (in >> v))
                return report.fail ("a curve needs 309 values: " + curvePath);

        proc.setStaticCurve (curve.data());
    }

    if (! track.empty())
        proc.setStaticCurve (track.front().data());

    if (doLearn)
    {
        tools::AudioFile learnInput;

        if (learnFromPath.isNotEmpty())
        {
            if (const auto error = tools::readMonoOrStereo (learnFromPath, learnInput); error.isNotEmpty())
                return report.fail (error);

            if (learnInput.samples.getNumChannels() != channels)
                return report.fail ("--learn-from needs as many channels as --in");
        }

        if (! learn (proc, learnFromPath.isNotEmpty() ? learnInput.samples : input.samples, args.blockSize))
            return report.fail ("the learning run did not finish: " + proc.getLearning().getStatusText());

        if (dumpFramesPath.isNotEmpty())
        {
            std::ofstream out (dumpFramesPath.toStdString());
            out.precision (9);
            const auto& rec = proc.masterEngine.learningFrames;

            for (int f = 0; f < rec.getNumRecorded(); ++f)
            {
                for (int k = 0; k < casmirel::LearningRecorder::numPoints; ++k)
                    out << (k ? " " : "") << rec.frame (f)[k];
                out << "\n";
            }
        }

        proc.resetEngines();
    }

    if (dumpCurvePath.isNotEmpty())
    {
        std::array<float, casmirel::EqEstimator::numPoints> curve {};
        proc.getStaticCurve (curve.data());
        std::ofstream out (dumpCurvePath.toStdString());
        out.precision (9);

        for (float v : curve)
            out << v << "\n";

        out << proc.params.makeupGainStatic.get() << "\n";
    }

    juce::AudioBuffer<float> output;
    size_t blocksDone = 0;
    const auto nextCurve = [&] (int) {
        if (++blocksDone < track.size())
            proc.setStaticCurve (track[blocksDone].data());
    };
    const int latency = track.empty() ? tools::renderAligned (proc, input.samples, args.blockSize, output)
                                      : tools::renderAligned (proc, input.samples, args.blockSize, output, nextCurve);

    if (const auto error = tools::writeFloatWav (args.outPath, output, input.rate); error.isNotEmpty())
        return report.fail (error);

    std::cout << "rendered " << output.getNumSamples() << " samples at " << input.rate << " Hz, latency " << latency
              << ", analysis " << (proc.analysisEstimator.hasModel() ? "network" : "no network") << ", dynamic "
              << (proc.masterEngine.estimator->hasModel() ? "network" : "no network") << std::endl;
    return 0;
}
