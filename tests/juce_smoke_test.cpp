/*
 * Checks that JUCE's real FFT followed by its inverse gives the input back to within 1e-4.
 */
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

TEST (JuceLibrary, FftRoundTripsAFrame)
{
    juce::dsp::FFT fft (11);
    // The transforms work in place and need twice the 2^11 = 2048 points of room.
    std::vector<float> buf (4096, 0.0f);
    for (int i = 0; i < 2048; ++i)
        buf[(size_t) i] = std::sin (0.05f * (float) i);
    std::vector<float> orig (buf.begin(), buf.begin() + 2048);
    fft.performRealOnlyForwardTransform (buf.data());
    fft.performRealOnlyInverseTransform (buf.data());
    for (int i = 0; i < 2048; ++i)
        EXPECT_NEAR (buf[(size_t) i], orig[(size_t) i], 1e-4f);
}
