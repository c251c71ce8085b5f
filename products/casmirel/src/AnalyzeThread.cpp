#include "casmirel/AnalyzeThread.h"

#include <algorithm>
#include <cmath>

namespace casmirel
{
namespace
{
    constexpr int numPoints = EqEstimator::numPoints;
    constexpr int numFrames = LearningRecorder::capacity;
    constexpr float dbPerNeper = 8.6858896f;
} // namespace

AnalyzeThread::AnalyzeThread (SpectralEqEngine& m, EqEstimator& e, std::function<float()> read, std::function<void (float)> write,
                              std::function<bool()> isStatic)
    : juce::Thread ("Analyze"), master (m), estimator (e), readMakeUp (std::move (read)), writeMakeUp (std::move (write)),
      stillStatic (std::move (isStatic))
{
}

AnalyzeThread::~AnalyzeThread()
{
    stop();
}

void AnalyzeThread::start()
{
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

    // Listening: until the engine has recorded every frame.
    for (;;)
    {
        const int recorded = master.learningFrames.getNumRecorded();
        progress.store ((double) ((float) recorded / (float) (2 * numFrames)));

        if (recorded >= numFrames)
            break;

        if (shouldStop())
        {
            restore();
            end (Phase::cancelled);
            return;
        }

        wait (listenWaitMs);
    }

    // Estimating: every recorded frame, newest first; the frames after the first 51 are
    // averaged (each contributes 1 / (number averaged)).
    phase.store (Phase::estimating);
    const int averaged = numFrames - warmUpFrames;
    float minimum = 25.0f;

    for (int i = 0; i < numFrames; ++i)
    {
        prediction.fill (0.0f);
        const bool ran = estimator.predict (master.learningFrames.frame (numFrames - 1 - i), prediction.data());

        if (i >= warmUpFrames && ran)
        {
            minimum = 25.0f;

            for (int k = 0; k < numPoints; ++k)
            {
                curve[(size_t) k] += prediction[(size_t) k] / (float) averaged;
                minimum = std::min (minimum, curve[(size_t) k]);
            }

            const float step = estimator.lastMeanReduction / (float) averaged * dbPerNeper;
            makeUp = std::clamp (std::isfinite (step) ? makeUp + step : makeUp, 0.0f, 10.0f);

            if (writeMakeUp)
                writeMakeUp (makeUp);
        }

        smoothCurve (curve.data(), 0.99f);
        writeCurve (curve.data());
        progress.store ((double) ((float) (i + 1) / (float) (2 * numFrames)) + 0.5);

        if (shouldStop())
        {
            restore();
            end (Phase::cancelled);
            return;
        }

        wait (predictionWaitMs);
    }

    // Offset removal: the common cut goes in ten visible steps. A stop request now completes
    // the removal at once; the learned curve stays.
    phase.store (Phase::removingOffset);
    const float offset = std::max (minimum, 0.0f);

    if (offset > 0.0f)
    {
        for (int step = 0; step < 10; ++step)
        {
            const bool hurry = shouldStop();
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
