#pragma once

namespace quenvald
{
// Real FFT of 2^order points on FFTW (single precision), with plans made once at
// construction. Transforms run on the plan's own aligned buffers, so an execution never
// allocates (JUCE's FFTW engine executes in-place plans that may take buffered solvers,
// which allocate on every call). Conventions as juce::dsp::FFT: the forward transform is
// unscaled, the inverse one is scaled by 1/size.
class RealFft
{
public:
    explicit RealFft (int order);
    ~RealFft();

    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    int getSize() const noexcept { return size; }

    // in: `size` real samples. out: size/2 + 1 complex bins as (re, im) pairs.
    void forward (const float* in, float* outComplex) noexcept;
    // in: size/2 + 1 complex bins as (re, im) pairs. out: `size` real samples.
    void inverse (const float* inComplex, float* out) noexcept;

    // The same transforms without the copy through a caller's time-domain buffer. The
    // forward transform reads the `size` samples a caller has written to getInput(); the
    // inverse one leaves `size` samples, not yet scaled by 1/size, in the transform's own
    // buffer, valid until its next use. forward() and inverse() give exactly these values.
    float* getInput() noexcept { return timeBuffer; }
    void forwardFromInput (float* outComplex) noexcept;
    const float* inverseUnscaled (const float* inComplex) noexcept;

private:
    int size;
    float* timeBuffer = nullptr;
    float* freqBuffer = nullptr; // interleaved complex, size/2 + 1 bins
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;
};
} // namespace quenvald
