#pragma once
#include "dsp/Buffer.h"
#include <cstddef>

namespace fftconvolver
{
// accumulator += a x b for every bin (complex product, single precision).
void complexMultiplyAccumulate(float* accumulatorRe, float* accumulatorIm, const float* aRe, const float* aIm,
                               const float* bRe, const float* bIm, size_t bins) noexcept;

// output[i] = a[i] + b[i].
void sum(float* output, const float* a, const float* b, size_t count) noexcept;

// A spectrum of `size` bins kept as separate real and imaginary arrays.
class SplitComplex
{
public:
    explicit SplitComplex(size_t initialSize = 0);

    void resize(size_t newSize);
    void clear() noexcept;
    void setZero() noexcept;
    void copyFrom(const SplitComplex& other) noexcept;
    // this += a x b, bin by bin.
    void multiplyAccumulate(const SplitComplex& a, const SplitComplex& b) noexcept;

    size_t size() const noexcept { return bins; }
    float* re() noexcept { return real.data(); }
    const float* re() const noexcept { return real.data(); }
    float* im() noexcept { return imaginary.data(); }
    const float* im() const noexcept { return imaginary.data(); }

private:
    size_t bins = 0;
    Buffer<float> real;
    Buffer<float> imaginary;
};
}
