// The application's offline export speed (counter "x_realtime": seconds of audio exported per
// second of wall time, the whole path: reading the WAV, three engines, writing the temporary
// WAV and renaming it) on a 10-minute mono 48 kHz file and a 2-minute stereo one, and the time
// the waveform overview of a 10-minute file takes to build through the transport.
//
// The engines carry the networks the build embeds. QV_TARNAVEL_MODEL_DIR=<dir> takes
// denoise_model.json and eq_model.json from a folder instead (networks not yet embedded).
#include "ExportFileThread.h"
#include "WaveformComponent.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>

using namespace tarnavel::standalone;

namespace
{
// The folder is created on the first call, inside the initialiser of a function-local static, and
// later calls return the same path.
juce::File benchFolder()
{
    static const auto dir = [] {
        auto d = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tarnavel_app_bench");
        d.createDirectory();
        return d;
    }();
    return dir;
}

// Voiced bursts with pauses and a noise floor, 16-bit WAV, written once per run.
juce::File testFile (int channels, int seconds, double rate)
{
    // The name holds the channel count and the length only. A file already there is used as it is,
    // even from an earlier run, so a change to the signal or the rate shows only after the folder
    // is emptied.
    auto file = benchFolder().getChildFile ("speech_" + juce::String (channels) + "ch_" + juce::String (seconds) + "s.wav");

    if (file.existsAsFile())
        return file;

    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    // The writer deletes the stream when it goes, so the unique_ptr has to give it up or it would
    // be deleted twice.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned) channels, 16, {}, 0));
    stream.release();

    // The fixed seed makes a newly written file carry the same noise from run to run, which keeps
    // timings comparable.
    std::mt19937 rng (3);
    std::normal_distribution<float> gauss (0.0f, 1.0f);
    const int block = 48000;
    juce::AudioBuffer<float> b (channels, block);
    double phase = 0.0;
    const juce::int64 total = (juce::int64) seconds * (juce::int64) rate;

    // Whole blocks are written: 600 seconds at 48000 Hz are 28,800,000 frames, exactly 600 blocks.
    // A total that is no multiple of 48000 would be rounded up to the next block.
    for (juce::int64 pos = 0; pos < total; pos += block)
    {
        for (int i = 0; i < block; ++i)
        {
            const double t = (double) (pos + i) / rate;
            // Position within a 0.45 s cycle: a 0.3 s burst under a half sine that peaks at s =
            // 0.15, then 0.15 s with the noise alone.
            const double s = std::fmod (t, 0.45);
            const double env = s < 0.3 ? std::sin (M_PI * s / 0.3) : 0.0;
            // The phase is accumulated rather than computed from t, so the pitch can glide from
            // 120 Hz at s = 0 to 150 Hz at s = 0.3 without jumps in the waveform.
            phase += 2.0 * M_PI * (120.0 + 100.0 * s) / rate;
            double v = 0.0;
            for (int h = 1; h <= 10; ++h)
                v += std::sin (h * phase) / h;
            // The voice is the same in both channels but the noise is drawn anew for each, so a
            // stereo file is not two identical channels.
            for (int ch = 0; ch < channels; ++ch)
                b.setSample (ch, i, (float) (0.08 * env * v) + 0.004f * gauss (rng));
        }
        writer->writeFromAudioSampleBuffer (b, 0, block);
    }

    return file;
}

ExportSettings settingsWithNetworks()
{
    ExportSettings s;
    s.chain.autoLevelOn = true;

    // Either source is used whole: with the variable set, both networks come from the folder and
    // the embedded ones are not built.
    if (const char* dir = std::getenv ("QV_TARNAVEL_MODEL_DIR"))
    {
        const juce::File d (dir);
        s.denoiseNetwork = tarnavel::buildSpeechNetwork (d.getChildFile ("denoise_model.json").loadFileAsString().toStdString(),
                                                         tarnavel::SpeechNetwork::Kind::denoise);
        s.eqNetwork = tarnavel::buildSpeechNetwork (d.getChildFile ("eq_model.json").loadFileAsString().toStdString(),
                                                    tarnavel::SpeechNetwork::Kind::equaliser);
    }
    else
    {
        auto n = tarnavel::buildEmbeddedNetworks();
        s.denoiseNetwork = n.denoise;
        s.eqNetwork = n.eq;
    }

    return s;
}

void exportFile (benchmark::State& state, int channels, int seconds)
{
    const auto source = testFile (channels, seconds, 48000.0);
    const auto destination = benchFolder().getChildFile ("out.wav");
    const auto settings = settingsWithNetworks();
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    for (auto _ : state)
    {
        // Opening the reader and constructing the renderer, with its engines, are inside the timed
        // loop; building the networks was done before it and is not counted.
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (source));
        ExportRenderer renderer (settings);
        const auto outcome = renderer.render (*reader, destination, 16, {}, [] (double) { return true; });

        if (outcome.status != ExportOutcome::Status::written)
            state.SkipWithError (outcome.message.toRawUTF8());
    }

    // A rate counter is divided by the elapsed time, so 600 seconds of audio exported in 4 seconds
    // reads 150.
    state.counters["x_realtime"] = benchmark::Counter ((double) seconds * (double) state.iterations(),
                                                       benchmark::Counter::kIsRate);
    // Reads 0 when either network is null, so a speed reached without both networks can be told
    // apart.
    state.counters["networks"] = settings.denoiseNetwork != nullptr && settings.eqNetwork != nullptr ? 1 : 0;
}

void BM_ExportMono48k10Minutes (benchmark::State& state) { exportFile (state, 1, 600); }
void BM_ExportStereo48k2Minutes (benchmark::State& state) { exportFile (state, 2, 120); }

void BM_Overview10Minutes (benchmark::State& state)
{
    const auto source = testFile (1, 600, 48000.0);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    for (auto _ : state)
    {
        auto* reader = formats.createReaderFor (source);
        juce::AudioFormatReaderSource readerSource (reader, true);
        juce::AudioTransportSource transport;
        // The source's rate equals the rate prepared on the next line, so the transport has no
        // resampling to do in this measurement.
        transport.setSource (&readerSource, 0, nullptr, reader->sampleRate, 2);
        transport.prepareToPlay (2048, 48000.0);
        // Samples for each overview point, rounded down to a whole number.
        WaveformOverview overview ((int) (transport.getTotalLength() / WaveformOverview::numPoints));
        LoadWaveFormThread::fillOverview (transport, overview, [] (double) { return true; });
        // The transport lets go of the source before readerSource, which owns the reader, is
        // destroyed.
        transport.setSource (nullptr);
    }

    state.counters["x_realtime"] = benchmark::Counter (600.0 * (double) state.iterations(), benchmark::Counter::kIsRate);
}
} // namespace

// One iteration is enough because a single pass already covers minutes of audio. UseRealTime bases
// the rate counters on wall time instead of the CPU time of the calling thread.
BENCHMARK (BM_ExportMono48k10Minutes)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();
BENCHMARK (BM_ExportStereo48k2Minutes)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();
BENCHMARK (BM_Overview10Minutes)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();

BENCHMARK_MAIN();
