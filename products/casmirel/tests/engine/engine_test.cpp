// The signal path through the processor: exact latency in both modes at every rate and block
// size (and across a mode switch), the neutral settings, the static transfer function, the
// dynamic shaping and make-up, and allocation-free processing.
#include "casmirel_test_support.h"

#include "alloc_counter.h"
#include "processor_test_utils.h"
#include "signal_test_utils.h"

#include <juce_dsp/juce_dsp.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

using namespace casmirel;
using quenvald::test::setParameter;
using quenvald::test::streamThrough;

namespace
{
// Only 44100 and 48000 reach the path unresampled. The rest lie below, between and above them, so
// both upsampling and downsampling into the engine get tested.
const double rates[] = { 22050, 32000, 44100, 48000, 88200, 96000, 192000 };
// The block of 8192 equals the size given to prepareToPlay below. The last plan mixes sizes so
// that block edges keep shifting against the engine's frames.
const std::vector<std::vector<int>> blockPlans = { { 1 }, { 64 }, { 441 }, { 1000 }, { 4096 }, { 8192 }, { 7, 333, 2048, 129, 1, 4100 } };

// Exact comparison of doubles works here because the rates are whole numbers taken straight from
// the table.
bool isResampled (double rate) { return rate != 44100.0 && rate != 48000.0; }
} // namespace

// Sends one impulse through a fresh processor for each combination and looks for it exactly one
// reported latency later.
TEST (CasmirelPath, ImpulseDelayEqualsTheReportedLatencyInBothModesAtEveryRateAndBlockSize)
{
    for (bool isStatic : { true, false })
        for (double rate : rates)
            for (const auto& blocks : blockPlans)
            {
                TamskVstAudioProcessor p;
                quenvald::test::setMainLayout (p, 1);
                setParameter (p.parameters, ids::staticMode, isStatic ? 1.0f : 0.0f);
                // The mode is set before preparing, so its latency holds from the first sample. A
                // change made afterwards would wait for a silent block.
                p.prepareToPlay (rate, 8192);
                p.masterEngine.estimator->install (nullptr); // the delay alone: no cut from a network
                const int latency = p.getLatencySamples();
                // The first value is what the host is told, the second what the signal path uses;
                // they may differ between a mode switch and publishToHost.
                ASSERT_EQ (latency, p.getCurrentLatency());

                if (! isResampled (rate))
                    ASSERT_EQ (latency, isStatic ? 2048 : 4096) << rate;

                // An impulse at 3001 falls inside a block rather than at its start for every fixed
                // size but 1: with blocks of 64 it is sample 57 of its block.
                const int at = 3001;
                // Room for the delay and 6000 samples from the expected peak on. Dynamic mode at
                // 48 kHz gives 13097 samples with the peak due at 7097.
                std::vector<float> x ((size_t) (latency + at + 6000), 0.0f);
                x[(size_t) at] = 1.0f;
                const auto y = streamThrough (p, { x }, blocks)[0];
                const int peak = quenvald::test::argMaxAbs (y);
                const std::string what = std::string (isStatic ? "static " : "dynamic ") + std::to_string ((int) rate) + " block "
                                         + std::to_string (blocks[0]);

                if (isResampled (rate))
                {
                    // Resampling can place the peak between two samples and change its height, so
                    // one sample of slack is allowed and the level is not compared.
                    EXPECT_LE (std::abs (peak - (at + latency)), 1) << what;
                }
                else
                {
                    EXPECT_EQ (peak, at + latency) << what;
                    EXPECT_NEAR (y[(size_t) peak], 1.0f, 1e-5f) << what;
                    // The peak alone would not reveal echoes or ripple elsewhere, so the output is
                    // also compared with the delayed input.
                    EXPECT_LT (quenvald::test::maxDelayedError (x, y, latency, 0, (int) y.size()), 1e-5f) << what;
                }
            }
}

// Requests static mode during sound, then during silence, and checks the path's delay and the
// reported latency separately.
TEST (CasmirelPath, AModeSwitchMovesTheDelayOnlyAtASilentBlockAndTheReportFollows)
{
    TamskVstAudioProcessor p;
    quenvald::test::setMainLayout (p, 1);
    p.prepareToPlay (48000, 512);
    // No mode has been set yet, so 4096 also shows that dynamic is the default.
    ASSERT_EQ (p.getLatencySamples(), 4096);

    auto sound = quenvald::test::noise (48000, 0.1f, 5);
    setParameter (p.parameters, ids::staticMode, 1.0f);
    auto y = streamThrough (p, { sound }, { 512 })[0];
    EXPECT_EQ (p.getCurrentLatency(), 4096); // still sounding: no jump
    EXPECT_LT (quenvald::test::maxDelayedError (sound, y, 4096, 4096 + 2048, 48000), 1e-5f);

    // One silent input block is enough for the switch, even though noise from the last 4096
    // samples has not yet come out.
    std::vector<float> silence (512, 0.0f);
    streamThrough (p, { silence }, { 512 });
    EXPECT_EQ (p.getCurrentLatency(), 2048);
    p.publishToHost();
    EXPECT_EQ (p.getLatencySamples(), 2048);

    // From the switch on, the delay is the new latency.
    std::vector<float> x (12000, 0.0f);
    // The noise stays within 0.1, so any remainder of it cannot be mistaken for the peak of this
    // impulse.
    x[5000] = 1.0f;
    y = streamThrough (p, { x }, { 100 })[0];
    EXPECT_EQ (quenvald::test::argMaxAbs (y), 5000 + 2048);

    // The "Dynamic" button applies the mode at once.
    setParameter (p.parameters, ids::staticMode, 0.0f);
    // Needs neither a silent block nor publishToHost: the reported latency is the new one right
    // after the call.
    p.applyModeNow();
    EXPECT_EQ (p.getLatencySamples(), 4096);
}

TEST (CasmirelPath, NeutralSettingsPassTheInputDelayedAndTheSwitchesDoWhatTheySay)
{
    const int n = 48000;
    // Different seeds per channel, so swapped or mixed channels would show up as an error.
    const auto left = quenvald::test::noise (n, 0.5f, 11), right = quenvald::test::noise (n, 0.5f, 12);

    struct Case { const char* what; bool isStatic, bypass, difference; float makeup; float expectGain; };
    // The bypass row also turns "Difference" on, which by itself gives silence with nothing
    // removed. Its expected gain of 1 shows that bypass takes precedence. 1.9952623 is 10^(6/20).
    const Case cases[] = {
        { "static, flat curve", true, false, false, 0.0f, 1.0f },
        { "dynamic, no network", false, false, false, 0.0f, 1.0f },
        { "engine bypass", false, true, true, 6.0f, 1.0f },
        { "difference, flat curve", true, false, true, 0.0f, 0.0f },
        { "static make-up 6 dB", true, false, false, 6.0f, 1.9952623f },
    };

    for (const auto& c : cases)
    {
        TamskVstAudioProcessor p;
        setParameter (p.parameters, ids::staticMode, c.isStatic ? 1.0f : 0.0f);
        setParameter (p.parameters, ids::bypass, c.bypass ? 1.0f : 0.0f);
        setParameter (p.parameters, ids::onlyResidual, c.difference ? 1.0f : 0.0f);
        setParameter (p.parameters, ids::makeupGainStatic, c.makeup);
        p.prepareToPlay (48000, 1000);
        p.masterEngine.estimator->install (nullptr); // "no network": the embedded one removed
        const int d = p.getLatencySamples();
        const auto out = streamThrough (p, { left, right }, { 1000, 37, 513 });

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& in = ch == 0 ? left : right;
            float err = 0.0f;
            for (int i = d; i < n; ++i)
                err = std::max (err, std::abs (out[(size_t) ch][(size_t) i] - c.expectGain * in[(size_t) (i - d)]));
            // The tolerance grows with the gain, to about 2e-5 at 6 dB, while the floor of 1 keeps
            // it above zero for the row expecting silence.
            EXPECT_LT (err, 1e-5f * std::max (1.0f, c.expectGain)) << c.what << " channel " << ch;
        }
    }
}

TEST (CasmirelPath, StaticModeAppliesTheCurveAsItsMeasuredTransferFunction)
{
    TamskVstAudioProcessor p;
    setParameter (p.parameters, ids::staticMode, 1.0f);

    // A smooth curve: a 9 dB cut around bin 40 (940 Hz), 4 dB in the top range, none at the bottom.
    std::vector<float> curve (309);
    // The curve is stored as a cut in nepers, hence the factor ln(10)/20: 9 dB becomes about
    // 1.036. The k + 1 avoids log(0). Bin 39 gets 9 + 4 * 39/308, about 9.5 dB.
    for (int k = 0; k < 309; ++k)
    {
        const double l = std::log ((k + 1.0) / 40.0);
        curve[(size_t) k] = (float) ((9.0 * std::exp (-l * l / 0.5) + 4.0 * (k / 308.0)) * std::log (10.0) / 20.0);
    }
    // Set before prepareToPlay, so the curve also has to survive preparation.
    p.setStaticCurve (curve.data());
    p.prepareToPlay (48000, 512);
    const int d = p.getLatencySamples();

    const int n = 48000 * 8;
    const auto left = quenvald::test::noise (n, 0.3f, 21), right = quenvald::test::noise (n, 0.3f, 22);
    const auto out = streamThrough (p, { left, right }, { 512 });

    // Cross-spectral estimate of the transfer function over 2048-point Hann frames.
    juce::dsp::FFT fft (11);
    std::vector<std::complex<double>> cross (1025), power (1025);
    std::vector<std::complex<float>> xb (2048), yb (2048), xs (2048), ys (2048);
    // Skips 4096 samples beyond the latency to leave the start-up out. That gives 368 frames per
    // channel at a latency of 2048, enough averaging for a steady estimate from noise.
    for (int start = d + 4096; start + 2048 <= n; start += 1024)
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& in = ch == 0 ? left : right;
            for (int i = 0; i < 2048; ++i)
            {
                const float w = 0.5f - 0.5f * std::cos (2.0f * juce::MathConstants<float>::pi * (float) i / 2048.0f);
                // The input is read d samples earlier than the output, so both frames hold the
                // same stretch of signal; otherwise the delay would weaken the correlation.
                xb[(size_t) i] = in[(size_t) (start - d + i)] * w;
                yb[(size_t) i] = out[(size_t) ch][(size_t) (start + i)] * w;
            }
            fft.perform (xb.data(), xs.data(), false);
            fft.perform (yb.data(), ys.data(), false);
            for (int k = 0; k < 1025; ++k)
            {
                // Multiplying by the conjugate cancels the input's random phase, so the frames add
                // up coherently. Dividing by the summed input power then leaves the gain.
                cross[(size_t) k] += std::complex<double> (ys[(size_t) k]) * std::conj (std::complex<double> (xs[(size_t) k]));
                power[(size_t) k] += std::norm (std::complex<double> (xs[(size_t) k]));
            }
        }

    float worst = 0.0f;
    int worstBin = 0;
    for (int k = 2; k < 1024; ++k)
    {
        const double measuredDb = 20.0 * std::log10 (std::abs (cross[(size_t) k]) / power[(size_t) k].real());
        // The curve ends at bin 308 and its last value holds for the bins above. The sign flips
        // because a positive curve value is a cut.
        const double wantedDb = -curve[(size_t) std::min (k, 308)] * 20.0 / std::log (10.0);
        if (std::abs (measuredDb - wantedDb) > worst)
        {
            worst = (float) std::abs (measuredDb - wantedDb);
            worstBin = k;
        }
    }
    EXPECT_LT (worst, 0.5f) << "bin " << worstBin;
    std::printf ("[ figure ] static transfer function vs curve: worst %.3f dB (bin %d)\n", worst, worstBin);
}

TEST (CasmirelPath, DynamicShapingLimitsTheCutAndAutoMakeUpFollowsIt)
{
    TamskVstAudioProcessor p;
    quenvald::test::setMainLayout (p, 1);
    p.prepareToPlay (48000, 1024);
    ASSERT_TRUE (p.loadDynamicNetwork (test::constantCutNetwork (2.0f)));

    // birds 2 -> 1.5 after the dynamic scale, limited to Max Reduction 12 dB - 0.06 nepers.
    const auto x = quenvald::test::noise (1024 * 12, 0.2f, 3);
    auto y = streamThrough (p, { x }, { 1024 });
    // 12 dB is 1.3816 nepers, less 0.06 gives 1.3216. The scaled prediction of 1.5 lies above
    // that, so the limit decides.
    const float limit = (float) (12.0 * std::log (10.0) / 20.0 - 0.06);
    // Goes up to bin 1024, so the cut must also reach the bins above the network's own 309.
    for (int k = 0; k < 1025; k += 64)
        ASSERT_NEAR (p.masterEngine.getGainCurve()[k], limit, 1e-4f) << k;

    // Auto make-up: 10 % of the remaining way to the mean cut per hop, from 0.
    const float cutDb = limit * 20.0f / std::log (10.0f);
    // The closed form holds because the cut is constant. It is 11.48 dB here, so 12 hops would
    // give 11.48 * (1 - 0.9^12), about 8.24 dB.
    const double hops = (double) p.masterEngine.getHopCount();
    EXPECT_NEAR (p.masterEngine.autoMakeUpDb.load(), cutDb * (1.0 - std::pow (0.9, hops)), 1e-3);
    p.publishToHost();
    EXPECT_NEAR (p.params.makeupGain.get(), p.masterEngine.autoMakeUpDb.load(), 0.06f);

    // Max Reduction 0: no cut at all; Amount 50 % halves the prediction below the limit.
    setParameter (p.parameters, ids::maxReduction, 0.0f);
    streamThrough (p, { x }, { 1024 });
    // The limit formula would give -0.06 at 0 dB, which is a boost; the expected 0 shows that it
    // is floored.
    EXPECT_NEAR (p.masterEngine.getGainCurve()[100], 0.0f, 1e-5f);
    // 24 dB allows about 2.70 nepers, so the halved prediction of 0.75 passes without being
    // limited.
    setParameter (p.parameters, ids::maxReduction, 24.0f);
    setParameter (p.parameters, ids::sensitivity, 50.0f);
    streamThrough (p, { x }, { 1024 });
    EXPECT_NEAR (p.masterEngine.getGainCurve()[100], 0.75f, 1e-4f);
}

TEST (CasmirelPath, SplitBinsAndSpeedFollowTheEngineRate)
{
    // The nearest bin of a 2048-point frame: 250 * 2048 / 48000 is 10.67, giving 11, and 2500 Hz
    // at 44100 is 116.1, giving 116.
    EXPECT_EQ (SpectralEqEngine::splitBin (250.0f, 48000), 11);
    EXPECT_EQ (SpectralEqEngine::splitBin (2500.0f, 48000), 107);
    EXPECT_EQ (SpectralEqEngine::splitBin (250.0f, 44100), 12);
    EXPECT_EQ (SpectralEqEngine::splitBin (2500.0f, 44100), 116);
    // A 96 kHz host runs the engine at 48 kHz: the same bins as at 48 kHz.
    EXPECT_EQ (SpectralEqEngine::splitBin (250.0f, SpectralEqEngine::engineRateFor (96000)), 11);
    // 88200 maps to an engine rate of 44100, hence 116 and not the 107 of 48 kHz.
    EXPECT_EQ (SpectralEqEngine::splitBin (2500.0f, SpectralEqEngine::engineRateFor (88200)), 116);

    // Full speed must give exactly zero, so that nothing of the previous value remains.
    EXPECT_EQ (SpectralEqEngine::speedCoefficient (100.0f, 48000), 0.0f);
    // This is exp(-1024 / (48000 * 0.1)): one hop of 1024 samples against a time constant of 100
    // ms. Speed 1 corresponds to about 1.54 s.
    EXPECT_NEAR (SpectralEqEngine::speedCoefficient (50.0f, 48000), 0.80789f, 1e-4f);
    EXPECT_NEAR (SpectralEqEngine::speedCoefficient (1.0f, 48000), 0.98622f, 1e-4f);
}

TEST (CasmirelPath, ProcessingAllocatesNothingInAnyMode)
{
    TamskVstAudioProcessor p;
    // Networks are loaded and the processor prepared outside the counted scope, since only
    // processing has to be free of allocations.
    ASSERT_TRUE (p.loadDynamicNetwork (test::fixtureNetwork()));
    ASSERT_TRUE (p.loadAnalysisNetwork (test::constantCutNetwork (1.0f)));
    p.prepareToPlay (96000, 4096);
    p.setBandSolo (true, false, false);
    setParameter (p.parameters, ids::spectralMode, 1.0f);
    setParameter (p.parameters, ids::expertMode, 1.0f);

    juce::AudioBuffer<float> buffer (2, 4096);
    juce::MidiBuffer midi;
    const auto sig = quenvald::test::noise (4096, 0.3f, 9);
    std::size_t allocations = 0;

    for (int round = 0; round < 40; ++round)
    {
        // The switch is only requested here. The delay can move at the next silent block, round
        // 24, so that change is counted too.
        if (round == 20)
            setParameter (p.parameters, ids::staticMode, 1.0f);

        // Lengths jump about within 1 to 4096: round 0 gives 1 sample, round 1 gives 998, round 5
        // gives 890.
        const int len = 1 + (round * 997) % 4096;
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, len);
        for (int ch = 0; ch < 2; ++ch)
            std::copy_n (sig.data(), len, view.getWritePointer (ch));
        if (round % 7 == 3)
            view.clear();

        // Opened after the view is built and filled, so the count covers the two processing calls
        // alone.
        quenvald::test::AllocationScope scope;
        p.processBlock (view, midi);
        p.processBlockBypassed (view, midi);
        allocations += scope.count();
    }
    EXPECT_EQ (allocations, 0u);
}

TEST (CasmirelPath, NoProcessedBinExceedsMagnitudeOne)
{
    // A cosine of amplitude 2 on bin 64 at 48 kHz has bins 63, 64 and 65 at 1, 2 and 1 (input
    // sum 4). With a flat static curve the limit takes bin 64 to 1: output sum 3 times the
    // make-up; "Difference" plays what was removed (1); the engine's bypass passes all 4. A
    // cosine of amplitude 0.5 (0.25, 0.5, 0.25) is below the limit and passes unchanged.
    struct Case { float amplitude; bool bypass, difference; float makeupDb; float inSum, outSum; };
    // The second row shows that make-up follows the limit: three bins at 1 become 5.99 in sum,
    // where limiting afterwards would hold them at 3.
    const Case cases[] = {
        { 2.0f, false, false, 0.0f, 4.0f, 3.0f }, { 2.0f, false, false, 6.0f, 4.0f, 3.0f * 1.9952623f },
        { 2.0f, false, true, 0.0f, 4.0f, 1.0f },  { 2.0f, true, false, 6.0f, 4.0f, 4.0f },
        { 0.5f, false, false, 0.0f, 1.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        TamskVstAudioProcessor p;
        setParameter (p.parameters, ids::staticMode, 1.0f);
        setParameter (p.parameters, ids::bypass, c.bypass ? 1.0f : 0.0f);
        setParameter (p.parameters, ids::onlyResidual, c.difference ? 1.0f : 0.0f);
        setParameter (p.parameters, ids::makeupGainStatic, c.makeupDb);
        p.prepareToPlay (48000, 512);

        std::vector<float> tone (48000);
        // The period is exactly 32 samples, so each 2048-sample frame holds 64 whole cycles and
        // the Hann window spreads the tone to the two neighbouring bins only.
        for (int n = 0; n < (int) tone.size(); ++n)
            tone[(size_t) n] = c.amplitude * (float) std::cos (2.0 * M_PI * 64.0 * n / 2048.0);
        streamThrough (p, { tone }, { 512 });

        EXPECT_NEAR (p.masterEngine.inputSpectrumSum.load(), c.inSum, 1e-3f * c.inSum) << c.amplitude;
        EXPECT_NEAR (p.masterEngine.outputSpectrumSum.load(), c.outSum, 1e-3f * c.outSum)
            << "amplitude " << c.amplitude << ", bypass " << c.bypass << ", difference " << c.difference
            << ", make-up " << c.makeupDb;
    }
}
