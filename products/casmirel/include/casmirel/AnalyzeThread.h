#pragma once

#include "casmirel/EqEstimator.h"
#include "casmirel/SpectralEqEngine.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <functional>

namespace casmirel
{
// The learning run ("Analyze"): on a thread of its own it waits until the master engine has
// recorded 149 non-silent frames, makes 150 predictions with the analysis estimator (the
// recorded frames newest first, then the one slot recording never fills, silence), adds 1/100
// of each prediction from frame 51 on into the static curve (smoothing it after every frame, so
// an editor sees it grow), accumulates the static make-up from the estimator's mean cut, and
// finally lowers the curve by the minimum it had before the last frame's smoothing (when that
// is above 0) in ten steps. Frames the estimator sits out (too quiet for it) add nothing but
// still count: the minimum is taken afresh on every frame from 51 on.
//
// The audio thread is never waited for: frames arrive through the engine's lock-free
// recorder and the curve through its atomic values. A stop request (cancel, leaving static mode,
// the editor or the plug-in going away) is honoured within one wait (at most 50 ms): while
// listening or estimating the run restores the curve and the make-up it found; during the
// offset removal it completes the removal at once. A run that cannot learn says so
// (getPhase() == failed, getStatusText()) and leaves everything as it was.
class AnalyzeThread : private juce::Thread
{
public:
    enum class Phase
    {
        idle,
        listening,
        estimating,
        removingOffset,
        finished,
        cancelled,
        failed
    };

    // `readMakeUp` / `writeMakeUp`: the static make-up parameter (dB). `stillStatic`: false once
    // the plug-in has left static mode, which cancels the run. All three are called on the
    // learning thread (and readMakeUp also on the caller of start()).
    AnalyzeThread (SpectralEqEngine& master, EqEstimator& estimator, std::function<float()> readMakeUp,
                   std::function<void (float)> writeMakeUp, std::function<bool()> stillStatic);
    ~AnalyzeThread() override;

    // Message thread: stops a running run (see stop()), then starts a new one.
    void start();
    // Any thread but the learning thread: asks the run to stop and waits until it has returned
    // (never kills it).
    void stop();

    bool isRunning() const noexcept { return isThreadRunning(); }
    Phase getPhase() const noexcept { return phase.load(); }
    // Recorded frames / 298 while listening (0.5 when all 149 are in), then 0.5 + i / 300 after
    // prediction i; a completed run ends at 0.5 + 149 / 300.
    double getProgress() const noexcept { return progress.load(); }
    // True once the last started run has returned (completed, cancelled or failed).
    bool isFinished() const noexcept { return finished.load(); }
    juce::String getStatusText() const;

    // Milliseconds between the checks while listening, after each prediction and between the
    // offset steps (tests shorten them).
    int listenWaitMs = 50, predictionWaitMs = 10, offsetStepMs = 30;

    // The smoothing of the learned curve across its 309 points, in place: a forward and a
    // backward one-pole pass whose coefficient starts at x0 and falls by 0.005 per point over
    // the first 120 points.
    static void smoothCurve (float* curve, float x0) noexcept;

    static constexpr int warmUpFrames = 51;

private:
    void run() override;
    void restore() noexcept;
    bool shouldStop() noexcept;
    void writeCurve (const float* values) noexcept;

    SpectralEqEngine& master;
    EqEstimator& estimator;
    std::function<float()> readMakeUp;
    std::function<void (float)> writeMakeUp;
    std::function<bool()> stillStatic;

    std::atomic<Phase> phase { Phase::idle };
    std::atomic<double> progress { 0.0 };
    std::atomic<bool> finished { true };

    std::array<float, EqEstimator::numPoints> savedCurve {}, curve {}, prediction {};
    float savedMakeUp = 0.0f;
};
} // namespace casmirel
