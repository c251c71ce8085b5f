/*
 * Builds the inputs and the expected results that engine tests compare against. Three of the
 * functions return model text: two small hand-made networks whose output can be worked out on
 * paper, and one read from a fixture. Others synthesise voice-like audio, colour it with a peak
 * filter and average its band features, and such an average can serve as the reference curve of
 * the matching network. The rest feed audio through the processor in blocks, or replay recorded
 * frames through an estimator to compute a learned curve and make-up gain independently.
 */
#include "casmirel_test_support.h"

#include "nn_model_text.h"
#include "quenvald/BandFeatures.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

namespace casmirel::test
{
namespace
{
    const char* inputShapes = "[[1,1,1,4,64],[1,1,1,1,192],[1,1,1,1,96]]";
    const char* outputShapes = "[[1,1,1,1,64],[1,1,1,1,192],[1,1,1,1,96]]";

    // The kernel is stored input by input, 64 weights for each of the 256 flattened inputs (4
    // frames of 64 bands), so weight (input, unit) is at input * 64 + unit. The two linear
    // Activation layers hand the 192 and 96 value inputs through unchanged, which gives the model
    // three inputs and three outputs without any recurrence.
    std::string denseNetwork (const std::vector<float>& kernel, const std::vector<float>& bias)
    {
        quenvald::test::ModelTextBuilder b;
        b.modelName = "functional_3";
        b.input ("input_5", { 4, 64 });
        b.layer ("Flatten", "flatten", R"({"data_format":"channels_last"})", { "input_5" });
        b.layer ("Dense", "birds", R"({"units":64,"activation":"linear","use_bias":true})", { "flatten" });
        b.weights ("birds", { { "weights", kernel }, { "bias", bias } });
        b.input ("input_6", { 192 });
        b.layer ("Activation", "GRU1", R"({"activation":"linear"})", { "input_6" });
        b.input ("input_7", { 96 });
        b.layer ("Activation", "GRU2", R"({"activation":"linear"})", { "input_7" });
        b.outputs ({ "birds", "GRU1", "GRU2" });
        return b.text (inputShapes, outputShapes);
    }
} // namespace

// With a zero kernel only the bias is left, so the 64 outputs equal `cut` whatever the input.
std::string constantCutNetwork (float cut)
{
    return denseNetwork (std::vector<float> (256 * 64, 0.0f), std::vector<float> (64, cut));
}

// Output band b is the newest frame's feature b minus reference[b], so input equal to the
// reference gives zero. `reference` needs at least 64 values.
std::string matchingNetwork (const std::vector<float>& reference)
{
    std::vector<float> kernel (256 * 64, 0.0f), bias (64);

    for (int band = 0; band < 64; ++band)
    {
        // Band 2 of frame 3 is flattened input 194, so its weight to unit 2 is at 194 * 64 + 2 =
        // 12418.
        kernel[(size_t) ((3 * 64 + band) * 64 + band)] = 1.0f; // the current frame's feature
        bias[(size_t) band] = -reference[(size_t) band];
    }

    return denseNetwork (kernel, bias);
}

std::string fixtureNetwork()
{
    // A file that cannot be opened yields an empty string, not an error.
    std::ifstream in (std::string (QV_NN_FIXTURES_DIR) + "/casmirel_functional_3.json");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A pulse train plus faint noise drives three band-pass filters. The generator is seeded once and
// shared by vowel choice and noise, so adding or reordering draws changes the whole signal.
std::vector<float> syntheticVoice (int n, double rate, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    std::vector<float> out ((size_t) n, 0.0f);

    // Formants (Hz, bandwidth) of a few vowels; each syllable takes one.
    const double vowels[4][3] = { { 730, 1090, 2440 }, { 270, 2290, 3010 }, { 300, 870, 2240 }, { 530, 1840, 2480 } };
    juce::IIRFilter formants[3];
    double phase = 0.0;
    int vowel = 0;
    const int syllable = (int) (0.18 * rate), pauseEvery = 5;

    for (int i = 0; i < n; ++i)
    {
        const int s = i / syllable;

        if (i % syllable == 0)
        {
            vowel = (int) (rng() % 4);

            // The last argument is the filter's Q: 4, 5 and 6.
            for (int f = 0; f < 3; ++f)
                formants[f].setCoefficients (juce::IIRCoefficients::makeBandPass (rate, vowels[vowel][f], 4.0 + f));
        }

        const double t = (double) (i % syllable) / syllable;
        // Syllables 4, 9, 14 and so on are silent.
        const bool pause = (s % pauseEvery) == pauseEvery - 1;
        const double envelope = pause ? 0.0 : std::sin (M_PI * t);
        const double f0 = 110.0 + 30.0 * std::sin (2.0 * M_PI * i / (1.3 * rate)) + 15.0 * t;
        phase += f0 / rate;
        float source = 0.0f;

        if (phase >= 1.0)
        {
            // Subtracting 1 rather than zeroing keeps the fraction, so pulse spacing stays true to
            // f0 on average.
            phase -= 1.0;
            source = 1.0f;
        }

        source += 0.02f * u (rng);
        float v = 0.0f;

        for (int f = 0; f < 3; ++f)
            v += formants[f].processSingleSampleRaw (source) * (f == 0 ? 1.0f : 0.6f / (float) f);

        out[(size_t) i] = (float) (0.25 * envelope) * v;
    }

    return out;
}

std::vector<float> coloured (const std::vector<float>& x, double rate, double freq, double gainDb)
{
    juce::IIRFilter filter;
    filter.setCoefficients (juce::IIRCoefficients::makePeakFilter (rate, freq, 1.2, (float) juce::Decibels::decibelsToGain (gainDb)));
    std::vector<float> y (x);
    filter.processSamples (y.data(), (int) y.size());
    return y;
}

// Averages 2048-sample frames with a hop of 1024 that fit wholly in [from, to): 0 to 4096 gives
// starts 0, 1024 and 2048. `to` must not exceed x.size().
std::vector<float> meanBandFeatures (const std::vector<float>& x, int from, int to)
{
    juce::dsp::FFT fft (11);
    const auto window = quenvald::makeHannWindowTable();
    double windowSum = 0.0;

    for (int i = 0; i < 2048; ++i)
        windowSum += window[i];

    // Makes a full-scale sine centred on a bin read as magnitude 1.
    const float scale = (float) (2.0 / windowSum);
    std::vector<float> buffer (4096), mags (1025), features (64);
    std::vector<double> sum (64, 0.0);
    int frames = 0;

    for (int start = from; start + 2048 <= to; start += 1024)
    {
        // The transform works in place and needs twice its size, so the previous frame's results
        // must be cleared.
        std::fill (buffer.begin(), buffer.end(), 0.0f);

        for (int i = 0; i < 2048; ++i)
            buffer[(size_t) i] = x[(size_t) (start + i)] * scale * window[i];

        fft.performFrequencyOnlyForwardTransform (buffer.data());
        std::copy_n (buffer.begin(), 1025, mags.begin());

        // A true result leaves the frame out of the mean; if no frame counts, the feature floor is
        // returned.
        if (EqEstimator::computeBandFeatures (mags.data(), features.data()))
            continue;

        for (int b = 0; b < 64; ++b)
            sum[(size_t) b] += features[(size_t) b];

        ++frames;
    }

    std::vector<float> mean (64, EqEstimator::featureFloor);

    for (int b = 0; b < 64 && frames > 0; ++b)
        mean[(size_t) b] = (float) (sum[(size_t) b] / frames);

    return mean;
}

std::vector<float> runMono (TamskVstAudioProcessor& p, const std::vector<float>& x, int block)
{
    std::vector<float> out (x.size());
    juce::AudioBuffer<float> buffer (1, block);
    juce::MidiBuffer midi;

    for (size_t pos = 0; pos < x.size(); pos += (size_t) block)
    {
        const int len = (int) std::min<size_t> ((size_t) block, x.size() - pos);
        // The view shares `buffer`'s memory, so the last block can be shorter: 1000 samples at
        // block 512 run as 512 and 488.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 1, len);
        std::copy_n (x.data() + pos, len, view.getWritePointer (0));
        p.processBlock (view, midi);
        std::copy_n (view.getReadPointer (0), len, out.data() + pos);
    }

    return out;
}

Learned referenceLearning (const std::vector<std::vector<float>>& recorded, EqEstimator& estimator)
{
    const int N = 150;
    std::vector<float> curve (309, 0.0f), prediction (309), silence (309, 0.0f);
    float makeUp = 0.0f, m = 25.0f;
    estimator.reset();

    // Smooths in place, forward then backward. x is the weight of a point's own value: it falls
    // from 0.99 to about 0.39 over the first 120 points, holds, and climbs again on the way back,
    // so it must carry over between the passes. The casts to float round each step on purpose of
    // the sequence, and removing them changes the result slightly.
    auto smooth = [] (std::vector<float>& c)
    {
        double x = 0.99;
        for (int k = 0; k <= 306; ++k)
        {
            if (k < 120)
                x = (double) (float) (x - 0.005);
            c[(size_t) k + 1] = (1.0f - (float) x) * c[(size_t) k] + (float) x * c[(size_t) k + 1];
        }
        for (int k = 308; k >= 1; --k)
        {
            if (k < 120)
                x = (double) (float) (x + 0.005);
            c[(size_t) k - 1] = (1.0f - (float) x) * c[(size_t) k] + (float) x * c[(size_t) k - 1];
        }
    };

    for (int i = 0; i < N; ++i)
    {
        // Lag -i: the newest recorded frame first; slot 149 is never recorded.
        const auto& frame = i < (int) recorded.size() ? recorded[recorded.size() - 1 - (size_t) i] : silence;
        std::fill (prediction.begin(), prediction.end(), 0.0f);
        estimator.predict (frame.data(), prediction.data());
        m = 25.0f;
        // Steps 0 to 50 only advance the estimator; steps 51 to 149 add their prediction at a
        // weight of 1/100.
        if (i > 50)
        {
            for (int k = 0; k < 309; ++k)
            {
                curve[(size_t) k] += prediction[(size_t) k] / (float) (N - 50);
                m = std::min (m, curve[(size_t) k]);
            }
            // 20 / ln 10 turns nepers into dB, so a mean reduction of 1 adds about 0.087 dB per
            // step. Clamping happens inside the loop, so the order of frames matters.
            const float v = (float) ((double) makeUp + (double) (estimator.lastMeanReduction / (float) (N - 50) * 20.0f) / std::log (10.0));
            makeUp = std::clamp (v, 0.0f, 10.0f);
        }
        smooth (curve);
    }

    // m is the last step's minimum, taken before that step's smoothing and capped at 25. Only a
    // positive minimum is removed, in ten float steps whose rounding can differ from a single
    // subtraction.
    const float a = std::max (m, 0.0f);
    if (a > 0.0f)
        for (int step = 0; step < 10; ++step)
            for (auto& v : curve)
                v -= a / 10.0f;
    return { curve, makeUp };
}

} // namespace casmirel::test
