#pragma once

#include "tarnavel/SpeechChainEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace tarnavel
{
// The routing of one block through the three engines of a Tarnavel owner (the plug-in's
// processor, the standalone application's playback and export): a mono block through the
// master; linked stereo: the mid 0.5·(L+R) through the master, whose attenuations and automatic
// gain the left and right engines then apply as followers; unlinked stereo: left and right each
// through its own chain. Channel 0 always goes to the left engine and channel 1 to the right.
//
// Blocks run in chunks of less than one hop, so the followers apply the attenuations the master
// made on the same samples; the result does not depend on how the caller cuts its blocks.
class SpeechChainRouter
{
public:
    SpeechChainRouter();

    // For the host rate the engines were prepared with. Allocates: not on the audio thread.
    void prepare (double hostRate);

    // In place. `right` may be null for mono (then `stereo` must be false); with `stereo` false
    // and a right channel the processed mono signal is copied into it. Audio thread: no
    // allocation, no lock.
    void process (SpeechChainEngine& master, SpeechChainEngine& left, SpeechChainEngine& right,
                  float* leftSamples, float* rightSamples, int numSamples, bool stereo, bool linked) noexcept;

    int getMaxChunk() const noexcept { return maxChunk; }

private:
    void processChunk (SpeechChainEngine& master, SpeechChainEngine& left, SpeechChainEngine& right,
                       float* l, float* r, int num, bool stereo, bool linked) noexcept;

    juce::AudioBuffer<float> midBuffer;
    int maxChunk = 921;
};
} // namespace tarnavel
