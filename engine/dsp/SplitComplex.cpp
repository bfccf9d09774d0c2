/*
 * Multiplies and accumulates complex spectra bin by bin, where each spectrum is stored as separate
 * real and imaginary float arrays, and provides an element-wise sum. SplitComplex keeps the two
 * arrays and its bin count in step, and multiplyAccumulate passes that count to the free function,
 * four bins per step where SSE2 is available.
 */
#include "dsp/SplitComplex.h"
#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace fftconvolver
{
void complexMultiplyAccumulate(float* accumulatorRe, float* accumulatorIm, const float* aRe, const float* aIm,
                               const float* bRe, const float* bIm, size_t bins) noexcept
{
    size_t i = 0;
#if defined(__SSE2__)
    // Four bins at a time, each lane with the scalar loop's operations in its
    // order.
    for (; i + 4 <= bins; i += 4)
    {
        const __m128 ar = _mm_loadu_ps(aRe + i), ai = _mm_loadu_ps(aIm + i);
        const __m128 br = _mm_loadu_ps(bRe + i), bi = _mm_loadu_ps(bIm + i);
        const __m128 re = _mm_sub_ps(_mm_mul_ps(ar, br), _mm_mul_ps(ai, bi));
        const __m128 im = _mm_add_ps(_mm_mul_ps(ar, bi), _mm_mul_ps(ai, br));
        _mm_storeu_ps(accumulatorRe + i, _mm_add_ps(_mm_loadu_ps(accumulatorRe + i), re));
        _mm_storeu_ps(accumulatorIm + i, _mm_add_ps(_mm_loadu_ps(accumulatorIm + i), im));
    }
#endif
    // Handles the bins left after the four-wide loop, or all bins without SSE2: with 10 bins the
    // vector loop covers 0..7 and this loop covers 8 and 9.
    for (; i < bins; ++i)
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
    // A zero count makes multiplyAccumulate do nothing; setZero, by contrast, keeps the count and
    // zeroes the values.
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
    // The loop length is this spectrum's count, so a and b must each have at least that many bins.
    complexMultiplyAccumulate(real.data(), imaginary.data(), a.re(), a.im(), b.re(), b.im(), bins);
}
}
