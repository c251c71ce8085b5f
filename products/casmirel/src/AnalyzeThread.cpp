/*
 * Learns a static cut curve on a background thread. A run waits for the master engine's recorded
 * frames, feeds them to the estimator and builds up a curve and a make-up gain, writing each stage
 * into the live static curve. The caller saves the previous curve and gain before the thread
 * starts, and the run puts them back if it is stopped while listening or estimating. Phase,
 * progress and finished report its state to other threads.
 */
#include "casmirel/AnalyzeThread.h"

#include <algorithm>
#include <cmath>

namespace casmirel
{
namespace
{
    constexpr int numPoints = EqEstimator::numPoints;
    constexpr int numRecorded = LearningRecorder::capacity; // 149
    constexpr int numFrames = numRecorded + 1;                // 150 predictions
    const std::array<float, LearningRecorder::numPoints> silentFrame {};
} // namespace

AnalyzeThread::AnalyzeThread (SpectralEqEngine& m, EqEstimator& e, std::function<float()> read, std::function<void (float)> write,
                              std::function<bool()> isStatic)
    : juce::Thread ("Analyze"), master (m), estimator (e), readMakeUp (std::move (read)), writeMakeUp (std::move (write)),
      stillStatic (std::move (isStatic))
{
}

AnalyzeThread::~AnalyzeThread()
{
    // run() uses the members and callbacks, so the thread must have ended before they are
    // destroyed.
    stop();
}

void AnalyzeThread::start()
{
    // An earlier run must end first: if it is cancelled it restores its curve, and that restored
    // curve is what gets saved below.
    stop();

    // What a cancelled run gives back.
    {
        std::lock_guard<std::mutex> lock (master.staticCurve.writerMutex());
        master.staticCurve.read (savedCurve.data());
    }

    savedMakeUp = readMakeUp ? readMakeUp() : 0.0f;
    master.learningFrames.requestRestart();
    finished.store (false);
    phase.store (Phase::listening);
    startThread();
}

void AnalyzeThread::stop()
{
    if (! isThreadRunning())
        return;

    signalThreadShouldExit();
    // Wakes the thread from a wait() so that it sees the exit signal at once; the join that
    // follows has no time limit.
    notify();
    waitForThreadToExit (-1);
}

juce::String AnalyzeThread::getStatusText() const
{
    switch (phase.load())
    {
        case Phase::listening:      return "Listening... please play audio!";
        case Phase::estimating:
        case Phase::removingOffset: return "Estimating EQ curve...";
        case Phase::failed:         return "No analysis network is available: the EQ curve is unchanged.";
        case Phase::cancelled:      return "Cancelled: the EQ curve is unchanged.";
        case Phase::idle:
        case Phase::finished:       break;
    }

    return {};
}

// Smooths in place with a one-pole pass up the curve and another down it, where x is the weight of
// a point's own value. From 0.99, x falls by 0.005 over 120 steps to 0.39 and stays there, so
// higher points are blended more; the way back raises it again. The last point is read but never
// changed.
void AnalyzeThread::smoothCurve (float* c, float x0) noexcept
{
    double x = x0;

    for (int k = 0; k < numPoints - 2; ++k)
    {
        if (k < 120)
            x = (double) (float) (x - 0.005);

        const float xf = (float) x;
        c[k + 1] = (1.0f - xf) * c[k] + xf * c[k + 1];
    }

    for (int m = numPoints - 1; m >= 1; --m)
    {
        if (m < 120)
            x = (double) (float) (x + 0.005);

        const float xf = (float) x;
        c[m - 1] = (1.0f - xf) * c[m] + xf * c[m - 1];
    }
}

// Leaving static mode ends a run just as stop() does; without a callback only the exit signal
// counts.
bool AnalyzeThread::shouldStop() noexcept
{
    return threadShouldExit() || (stillStatic && ! stillStatic());
}

void AnalyzeThread::writeCurve (const float* values) noexcept
{
    std::lock_guard<std::mutex> lock (master.staticCurve.writerMutex());
    master.staticCurve.write (values);
}

void AnalyzeThread::restore() noexcept
{
    writeCurve (savedCurve.data());

    if (writeMakeUp)
        writeMakeUp (savedMakeUp);
}

void AnalyzeThread::run()
{
    auto end = [this] (Phase p)
    {
        // The phase goes first, so a reader that sees finished set also finds the final phase.
        phase.store (p);
        finished.store (true);
    };

    if (! estimator.hasModel())
    {
        end (Phase::failed);
        return;
    }

    estimator.reset();
    float makeUp = 0.0f;

    if (writeMakeUp)
        writeMakeUp (makeUp);

    curve.fill (0.0f);
    writeCurve (curve.data());

    // Listening: until the engine has recorded its 149 frames.
    for (;;)
    {
        const int recorded = master.learningFrames.getNumRecorded();
        // Listening fills the first half of the progress: 149 / 298 = 0.5.
        progress.store ((double) ((float) recorded / (float) (2 * numFrames - 2)));

        if (recorded >= numRecorded)
            break;

        if (shouldStop())
        {
            restore();
            end (Phase::cancelled);
            return;
        }

        wait (listenWaitMs);
    }

    // Estimating: 150 predictions, newest frame first; the last one is the slot recording never
    // fills, which is silence. From frame 51 on every frame adds 1/100 of its prediction (zeros
    // when the network sat the frame out) and takes the minimum of the curve so far afresh; the
    // make-up adds 1/100 of the estimator's latest mean cut, kept within [0, 10] dB.
    phase.store (Phase::estimating);
    const float divisor = (float) (numFrames - 50);
    float minimum = 25.0f;

    for (int i = 0; i < numFrames; ++i)
    {
        prediction.fill (0.0f);
        estimator.predict (i < numRecorded ? master.learningFrames.frame (numRecorded - 1 - i) : silentFrame.data(),
                           prediction.data());
        minimum = 25.0f;

        if (i > 50)
        {
            for (int k = 0; k < numPoints; ++k)
            {
                curve[(size_t) k] += prediction[(size_t) k] / divisor;
                minimum = std::min (minimum, curve[(size_t) k]);
            }

            // Converts natural-log units to dB: a mean cut of 1.0 adds 20 / ln 10 / 100, about
            // 0.087 dB, per frame. A result that is not finite keeps the previous make-up.
            const double next = (double) makeUp + (double) (estimator.lastMeanReduction / divisor * 20.0f) / std::log (10.0);
            makeUp = std::clamp (std::isfinite (next) ? (float) next : makeUp, 0.0f, 10.0f);

            if (writeMakeUp)
                writeMakeUp (makeUp);
        }

        smoothCurve (curve.data(), 0.99f);
        writeCurve (curve.data());
        wait (predictionWaitMs);
        progress.store ((double) ((float) i / (float) (2 * numFrames)) + 0.5);

        if (shouldStop())
        {
            restore();
            end (Phase::cancelled);
            return;
        }
    }

    // Offset removal: the common cut goes in ten visible steps. A stop request now completes
    // the removal at once; the learned curve stays.
    phase.store (Phase::removingOffset);
    // Taken from the last frame, before its smoothing; a minimum below zero removes nothing.
    const float offset = std::max (minimum, 0.0f);

    if (offset > 0.0f)
    {
        for (int step = 0; step < 10; ++step)
        {
            const bool hurry = shouldStop();
            // A stop seen at step 3 takes the remaining 7 tenths in one go, so the total removed
            // is still the whole offset.
            const int steps = hurry ? 10 - step : 1;

            for (auto& v : curve)
                v -= (float) steps * offset / 10.0f;

            writeCurve (curve.data());

            if (hurry)
                break;

            wait (offsetStepMs);
        }
    }

    end (Phase::finished);
}
} // namespace casmirel
