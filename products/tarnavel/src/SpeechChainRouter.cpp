/*
 * Routes one or two channels through three engines, chunk by chunk. Mono uses the master alone,
 * unlinked stereo runs left and right independently, and linked stereo runs the master on the mid
 * signal and makes both sides follow its gains. Within a chunk the master must finish before its
 * gains are copied, and the copies must be in place before the followers run.
 */
#include "tarnavel/SpeechChainRouter.h"

#include <algorithm>
#include <cmath>

namespace tarnavel
{
SpeechChainRouter::SpeechChainRouter()
{
    midBuffer.setSize (1, 8192);
    prepare (48000.0);
}

void SpeechChainRouter::prepare (double rate)
{
    const double r = (rate > 0.0 && std::isfinite (rate)) ? rate : 48000.0;
    const double hostSamplesPerHop = SpeechChainEngine::hopSize * r / SpeechChainEngine::internalRateFor (r);
    // At 0.9 of a hop, a chunk never spans a whole hop. The lower limit of 1 keeps the loop in
    // process advancing, and the upper one keeps mid within its buffer.
    maxChunk = juce::jlimit (1, midBuffer.getNumSamples(), (int) std::floor (hostSamplesPerHop * 0.9));
}

void SpeechChainRouter::process (SpeechChainEngine& master, SpeechChainEngine& left, SpeechChainEngine& right,
                                 float* l, float* r, int numSamples, bool stereo, bool linked) noexcept
{
    if (l == nullptr || numSamples <= 0)
        return;

    stereo = stereo && r != nullptr;

    for (int start = 0; start < numSamples; start += maxChunk)
    {
        const int num = std::min (maxChunk, numSamples - start);
        processChunk (master, left, right, l + start, r != nullptr ? r + start : nullptr, num, stereo, linked);
    }
}

void SpeechChainRouter::processChunk (SpeechChainEngine& master, SpeechChainEngine& leftEngine,
                                      SpeechChainEngine& rightEngine, float* left, float* right, int num,
                                      bool stereo, bool linked) noexcept
{
    if (! stereo)
    {
        master.processBlock (left, num);

        // The right input is discarded here and replaced by the processed left channel.
        if (right != nullptr)
            juce::FloatVectorOperations::copy (right, left, num);

        return;
    }

    if (linked)
    {
        float* mid = midBuffer.getWritePointer (0);

        for (int i = 0; i < num; ++i)
            mid[i] = 0.5f * left[i] + 0.5f * right[i];

        // Run for its gains alone; the processed mid signal is not output.
        master.processBlock (mid, num);

        for (auto* follower : { &leftEngine, &rightEngine })
        {
            follower->copyDenoiseGains (master.denoiseGains);
            follower->copyEqGains (master.eqGains);
        }

        const float g = master.autoGainDb.load();
        rightEngine.autoGainDb.store (g);
        leftEngine.autoGainDb.store (g);
    }

    // Set on each stereo chunk, so unlinking makes both engines compute their own gains again.
    leftEngine.isFollower = linked;
    rightEngine.isFollower = linked;

    leftEngine.processBlock (left, num);
    rightEngine.processBlock (right, num);
}
} // namespace tarnavel
