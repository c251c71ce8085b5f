/*
 * Wraps a pair of FFTW plans, real to complex and back, that are bound to two buffers held by the
 * object. A transform copies its input into one buffer, executes the plan and takes the result
 * from the other, so two threads must not use one object at once. Spectra are interleaved real and
 * imaginary floats, size + 2 of them for bins 0 to size / 2.
 */
#include "quenvald/RealFft.h"

#include <fftw3.h>

#include <cstring>
#include <mutex>
#include <new>

namespace quenvald
{
namespace
{
    // FFTW's planner is not thread-safe.
    std::mutex& plannerMutex()
    {
        static std::mutex m;
        return m;
    }
} // namespace

RealFft::RealFft (int order) : size (1 << order)
{
    std::lock_guard<std::mutex> lock (plannerMutex());
    timeBuffer = fftwf_alloc_real ((size_t) size);
    freqBuffer = reinterpret_cast<float*> (fftwf_alloc_complex ((size_t) (size / 2 + 1)));

    if (timeBuffer == nullptr || freqBuffer == nullptr)
        throw std::bad_alloc();

    auto* freq = reinterpret_cast<fftwf_complex*> (freqBuffer);
    forwardPlan = fftwf_plan_dft_r2c_1d (size, timeBuffer, freq, FFTW_ESTIMATE);
    inversePlan = fftwf_plan_dft_c2r_1d (size, freq, timeBuffer, FFTW_ESTIMATE);

    if (forwardPlan == nullptr || inversePlan == nullptr)
        throw std::bad_alloc();
}

RealFft::~RealFft()
{
    std::lock_guard<std::mutex> lock (plannerMutex());
    fftwf_destroy_plan (static_cast<fftwf_plan> (forwardPlan));
    fftwf_destroy_plan (static_cast<fftwf_plan> (inversePlan));
    fftwf_free (timeBuffer);
    fftwf_free (freqBuffer);
}

void RealFft::forward (const float* in, float* outComplex) noexcept
{
    std::memcpy (timeBuffer, in, sizeof (float) * (size_t) size);
    forwardFromInput (outComplex);
}

// Expects timeBuffer to hold the size input samples already.
void RealFft::forwardFromInput (float* outComplex) noexcept
{
    fftwf_execute (static_cast<fftwf_plan> (forwardPlan));
    std::memcpy (outComplex, freqBuffer, sizeof (float) * (size_t) (size + 2));
}

void RealFft::inverse (const float* inComplex, float* out) noexcept
{
    const float* y = inverseUnscaled (inComplex);
    const float scale = 1.0f / (float) size;

    for (int i = 0; i < size; ++i)
        out[i] = y[i] * scale;
}

// The result points into timeBuffer, is size times too large and lasts until the next transform.
// Executing this plan may destroy freqBuffer, so it works on a copy of the caller's spectrum.
const float* RealFft::inverseUnscaled (const float* inComplex) noexcept
{
    std::memcpy (freqBuffer, inComplex, sizeof (float) * (size_t) (size + 2));
    fftwf_execute (static_cast<fftwf_plan> (inversePlan));
    return timeBuffer;
}
} // namespace quenvald
