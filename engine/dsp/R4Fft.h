#pragma once
#include "dsp/FFTAbstract.h"
#include <cstddef>
#include <cstdint>
#include <vector>

namespace audiofft
{
// destination[i] = float(factor * source[i]), the product in double precision.
void scaleDoublesToFloats(float* destination, const double* source, double factor, size_t count) noexcept;

// Real FFT of a power-of-two size (at least 4), computed in double precision
// with radix-4 complex passes on the half-size complex sequence and a split
// step between the real and the complex spectrum.
//
// fft gives the ordinary DFT with the kernel e^(-2 pi i j k / N) for bins
// 0 .. N/2 (im[0] = im[N/2] = 0); ifft inverts it including the 1/N scaling.
// Neither allocates: init builds the tables and the work buffer once per size.
class R4Fft final : public FFTAbstract
{
public:
    R4Fft() = default;
    ~R4Fft() override = default;

    R4Fft(const R4Fft&) = delete;
    R4Fft& operator=(const R4Fft&) = delete;

    // Size 0 releases everything; a size equal to the current one does nothing.
    // Any other size must be a power of two of at least 4.
    void init(size_t size) override;
    void fft(const float* data, float* re, float* im) override;
    void ifft(float* data, const float* re, const float* im) override;

    size_t getSize() const noexcept { return size; }
    const double* getTable() const noexcept { return w.data(); }

private:
    // In-place real transform of n doubles: direction +1 forward (cosine sums
    // in the even slots, sine sums in the odd ones, slot 1 holds bin n/2),
    // -1 the inverse of that layout (unscaled, times n/2).
    void realTransform(size_t n, int direction, double* a) noexcept;
    void makeTwiddleTable(size_t nw, int32_t* work, double* table) noexcept;
    void makeCosineTable(size_t nc, int32_t* work, double* table) noexcept;
    // Reorders the n/2 interleaved complex values of a by bit-reversed index.
    static void bitReverse(size_t n, int32_t* work, double* a) noexcept;
    // Complex DFT of the n/2 values of a, already in bit-reversed order, with
    // the kernel e^(+2 pi i j k / (n/2)); the result is in natural order.
    static void complexForward(size_t n, double* a, const double* table) noexcept;
    // The complex conjugate of complexForward's result.
    static void complexBackward(size_t n, double* a, const double* table) noexcept;
    static void complexFirstStage(size_t n, double* a, const double* table) noexcept;
    static void complexMiddleStages(size_t n, size_t l, double* a, const double* table) noexcept;
    static void complexLastStage(size_t n, size_t l, double* a, bool conjugate) noexcept;
    static void realForwardPost(size_t n, double* a, size_t nc, const double* c) noexcept;
    static void realBackwardPre(size_t n, double* a, size_t nc, const double* c) noexcept;

    size_t size = 0;
    std::vector<int32_t> ip;
    std::vector<double> w;
    std::vector<double> buffer;
};
}
