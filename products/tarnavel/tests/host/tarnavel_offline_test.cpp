// Tarnavel's automatic gain as a host sees it in an offline bounce, which runs many times faster
// than the clock: the value written back into "loudness_amount" follows the rendered audio (it
// is never more than 100 ms of audio behind the gain the chain applies), and switching auto level
// off mid-way continues with the gain of that moment. The material is speech from espeak-ng (the
// denoise network's speech presence is what lets auto level move), far below the target loudness
// so that the gain climbs all through the auto-level part.

#include "HostConformance.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

using quenvald::host::HostEnvironment;
using quenvald::host::HostedPlugin;
using namespace quenvald::test;

namespace
{
// Host index order of the parameters used here.
constexpr int loudnessAmount = 3, denoisingToggle = 4, eqToggle = 5, compressorToggle = 6, autolevelToggle = 8,
              loudnessExpert = 14;
constexpr double rate = 48000.0;

// Spoken sentences at 48 kHz, peaking at `peak`; empty when espeak-ng cannot be run.
juce::AudioBuffer<float> speech (double seconds, float peak)
{
    const auto wav = juce::File::createTempFile (".wav");
    juce::ChildProcess espeak;
    const juce::StringArray command { "espeak-ng", "-v", "en", "-s", "150", "-w", wav.getFullPathName(),
                                      "Automatic level keeps the voice at one loudness. The quick brown fox jumps over "
                                      "the lazy dog, and the rain in Spain stays mainly in the plain. A recording of "
                                      "speech in a quiet room sounds closer when it is levelled with care." };
    if (! espeak.start (command) || ! espeak.waitForProcessToFinish (30000) || espeak.getExitCode() != 0)
        return {};

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (wav));
    if (reader == nullptr)
        return {};

    juce::AudioBuffer<float> voice (1, (int) reader->lengthInSamples);
    reader->read (&voice, 0, voice.getNumSamples(), 0, true, false);
    const double voiceRate = reader->sampleRate;
    reader.reset();
    wav.deleteFile();

    // Repeated and converted to 48 kHz.
    const int length = (int) (seconds * rate);
    const int needed = (int) std::ceil (length * voiceRate / rate) + 8;
    std::vector<float> repeated ((size_t) needed);
    for (int i = 0; i < needed; ++i)
        repeated[(size_t) i] = voice.getSample (0, i % voice.getNumSamples());

    juce::AudioBuffer<float> out (1, length);
    juce::LagrangeInterpolator interpolator;
    interpolator.process (voiceRate / rate, repeated.data(), out.getWritePointer (0), length);
    out.applyGain (peak / std::max (1.0e-6f, out.getMagnitude (0, length)));
    return out;
}

// Every change of a host parameter, with the render position at that moment.
struct Lane : juce::AudioProcessorParameter::Listener
{
    explicit Lane (const std::atomic<int64_t>& positionIn) : position (positionIn) {}

    void parameterValueChanged (int, float normalised) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        points.push_back ({ position.load(), -20.0f + 60.0f * normalised });
    }
    void parameterGestureChanged (int, bool) override {}

    // The value the host held at the start of the block at `at`.
    float valueAt (int64_t at, float initial) const
    {
        float v = initial;
        for (const auto& p : points)
            if (p.position <= at)
                v = p.db;
        return v;
    }

    struct Point { int64_t position; float db; };
    const std::atomic<int64_t>& position;
    std::mutex mutex;
    std::vector<Point> points;
};

float toDb (float gain) { return 20.0f * std::log10 (gain); }
} // namespace

TEST (TarnavelOfflineBounce, TheWrittenGainFollowsTheRenderedAudio)
{
    const auto input = speech (12.0, 0.03f);
    ASSERT_GT (input.getNumSamples(), 0) << "espeak-ng did not speak";

    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    // Only the loudness stage acts on the signal (the denoise network still runs for the speech
    // presence), so the applied gain can be read off the output.
    for (int i : { denoisingToggle, eqToggle, compressorToggle })
        plugin->setParameter (i, 0.0f);
    plugin->setParameter (loudnessExpert, 0.0f); // the fastest auto level
    plugin->setParameter (autolevelToggle, 1.0f);
    plugin->prepare (rate, 512, true);
    const int latency = plugin->latency();
    ASSERT_EQ (latency, 3120);

    std::atomic<int64_t> position { 0 };
    Lane lane (position);
    auto* loudness = plugin->parameter (loudnessAmount);
    loudness->addListener (&lane);

    // The bounce on its own thread, as fast as it goes, with auto level switched off at 8 s
    // (while the gain still climbs); the message thread meanwhile runs its loop as a host's does.
    const int64_t switchOff = 750 * 512;
    juce::AudioBuffer<float> output;
    std::atomic<bool> done { false };
    const auto started = juce::Time::getMillisecondCounterHiRes();
    std::thread render ([&] {
        output = plugin->stream (input, 512, [&] (size_t, int64_t at) {
            position = at;
            if (at == switchOff)
                plugin->setParameter (autolevelToggle, 0.0f);
        });
        done = true;
    });
    while (! done.load())
        HostEnvironment::pumpMessages (5);
    render.join();
    const double renderMs = juce::Time::getMillisecondCounterHiRes() - started;
    loudness->removeListener (&lane);
    RecordProperty ("render_ms", std::to_string ((int) renderMs));
    RecordProperty ("written_points", std::to_string (lane.points.size()));

    // The gain the chain applied at block time t, in dB (the limiter after the gain delays by
    // 48 samples, the frame path before it by the rest of the latency); NaN where the input is
    // too quiet to tell.
    const int n = input.getNumSamples();
    auto applied = [&] (int64_t t) {
        const int64_t in = t - (latency - 48), out = t + 48;
        if (in < 0 || out >= n)
            return std::numeric_limits<float>::quiet_NaN();
        const float x = input.getSample (0, (int) in);
        return std::abs (x) < 3.0e-4f ? std::numeric_limits<float>::quiet_NaN() : toDb (output.getSample (0, (int) out) / x);
    };

    // At the start of every block while auto level runs, the host's value is the gain the chain
    // applied at some moment of the last 100 ms of audio (plus a block), to within half a step of
    // the parameter (0.05 dB: the value is written on its 0.1 dB grid, and only once the gain has
    // moved that far from it).
    constexpr float halfStep = 0.05f + 1.0e-3f;
    int checked = 0, behind = 0;
    float lowest = 1000.0f, highest = -1000.0f;
    for (int64_t block = 4800 + 512; block < switchOff; block += 512)
    {
        const float host = lane.valueAt (block, 0.0f);
        float nearest = 1000.0f;
        for (int64_t t = block - 4800 - 1024; t < block; ++t)
            if (const float a = applied (t); std::isfinite (a))
                nearest = std::min (nearest, std::abs (a - host));
        if (nearest > 999.0f)
            continue;
        ++checked;
        if (nearest > halfStep)
            ++behind;
        lowest = std::min (lowest, host);
        highest = std::max (highest, host);
    }
    EXPECT_GT (checked, 200);
    EXPECT_EQ (behind, 0) << "blocks whose written gain is more than 100 ms of audio old, of " << checked;
    EXPECT_GT (highest - lowest, 6.0f) << "auto level hardly moved: the check proves little";

    // Switched off: the fixed gain continues from the gain of that moment (the parameter holds
    // it, to its 0.1 dB step), and the host's value is that gain.
    float last = std::numeric_limits<float>::quiet_NaN();
    for (int64_t t = switchOff - 512; t < switchOff; ++t)
        if (const float a = applied (t); std::isfinite (a))
            last = a;
    ASSERT_TRUE (std::isfinite (last)) << "the input is silent before the switch";
    const float fixed = lane.valueAt (n, 0.0f);
    EXPECT_NEAR (fixed, last, halfStep);
    for (int64_t t = switchOff + 512; t < n - 48; t += 97)
        if (const float a = applied (t); std::isfinite (a))
            ASSERT_NEAR (a, fixed, 1.0e-3f) << "at " << t;
}
