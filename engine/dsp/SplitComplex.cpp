#include "dsp/SplitComplex.h"

namespace fftconvolver
{
void complexMultiplyAccumulate(float* accumulatorRe, float* accumulatorIm, const float* aRe, const float* aIm,
                               const float* bRe, const float* bIm, size_t bins) noexcept
{
    for (size_t i = 0; i < bins; ++i)
    {
        accumulatorRe[i] += aRe[i] * bRe[i] - aIm[i] * bIm[i];
        accumulatorIm[i] += aRe[i] * bIm[i] + aIm[i] * bRe[i];
    }
}

void sum(float* output, const float* a, const float* b, size_t count) noexcept
{
    for (size_t i = 0; i < count; ++i)
        output[i] = a[i] + b[i];
}

SplitComplex::SplitComplex(size_t initialSize)
{
    resize(initialSize);
}

void SplitComplex::resize(size_t newSize)
{
    bins = newSize;
    real.resize(newSize);
    imaginary.resize(newSize);
}

void SplitComplex::clear() noexcept
{
    bins = 0;
    real.clear();
    imaginary.clear();
}

void SplitComplex::setZero() noexcept
{
    real.setZero();
    imaginary.setZero();
}

void SplitComplex::copyFrom(const SplitComplex& other) noexcept
{
    real.copyFrom(other.real);
    imaginary.copyFrom(other.imaginary);
}

void SplitComplex::multiplyAccumulate(const SplitComplex& a, const SplitComplex& b) noexcept
{
    complexMultiplyAccumulate(real.data(), imaginary.data(), a.re(), a.im(), b.re(), b.im(), bins);
}
}
