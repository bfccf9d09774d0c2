/*
 * Implements the head-and-tail convolver. The first 128 taps are applied sample by sample, as a
 * dot product over a sliding input history. Each time a 128-sample block completes, that block
 * goes through the FFT convolver for the remaining taps. The convolver's output is held in
 * pendingTail and added to the next block's samples. position tracks progress within the current
 * block, and the history shifts once per completed block.
 */
#include "dsp/HeadTailConvolver.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fftconvolver
{
namespace
{
constexpr size_t headTaps = HeadTailConvolver::headLength;
// 127 earlier samples plus one block makes 255 values, so every output's 128 inputs lie in one
// contiguous window.
constexpr size_t historyLength = headTaps - 1 + headTaps;

// The sum of taps[j] x samples[j] for j = 0 .. 127, in four interleaved
// partial sums of four lanes each.
inline float dot128(const float* taps, const float* samples) noexcept
{
#if defined(__SSE2__)
    __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), a2 = _mm_setzero_ps(), a3 = _mm_setzero_ps();
    for (size_t j = 0; j < headTaps; j += 16)
    {
        a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(taps + j), _mm_loadu_ps(samples + j)));
        a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(taps + j + 4), _mm_loadu_ps(samples + j + 4)));
        a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_loadu_ps(taps + j + 8), _mm_loadu_ps(samples + j + 8)));
        a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_loadu_ps(taps + j + 12), _mm_loadu_ps(samples + j + 12)));
    }
    const __m128 s = _mm_add_ps(_mm_add_ps(a0, a1), _mm_add_ps(a2, a3));
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, s);
    // The sixteen partial sums are combined in the same pairing as in the scalar branch below.
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
#else
    float a[16] = {};
    for (size_t j = 0; j < headTaps; j += 16)
        for (size_t k = 0; k < 16; ++k)
            a[k] += taps[j + k] * samples[j + k];
    float s[4];
    for (size_t k = 0; k < 4; ++k)
        s[k] = (a[k] + a[k + 4]) + (a[k + 8] + a[k + 12]);
    return (s[0] + s[1]) + (s[2] + s[3]);
#endif
}
}

HeadTailConvolver::HeadTailConvolver() = default;

HeadTailConvolver::~HeadTailConvolver()
{
    reset();
}

void HeadTailConvolver::reset()
{
    length = 0;
    reversedHead.clear();
    history.clear();
    pendingTail.clear();
    tail.reset();
    hasTail = false;
    position = 0;
}

void HeadTailConvolver::init(const float* impulse, size_t impulseLength)
{
    reset();
    while (impulseLength > 0 && std::fabs(impulse[impulseLength - 1]) < 0.000001f)
        --impulseLength;
    if (impulseLength == 0)
        return;
    length = impulseLength;

    reversedHead.resize(headTaps);
    const size_t head = std::min(length, headTaps);
    // Storing the taps reversed lets the dot product run forward: tap k meets the input k samples
    // back.
    for (size_t k = 0; k < head; ++k)
        reversedHead[headTaps - 1 - k] = impulse[k];
    history.resize(historyLength);
    pendingTail.resize(headTaps);
    if (length > headTaps)
    {
        // A response of 128 taps or fewer never gets here, so hasTail stays false and pendingTail
        // stays zero.
        tail.init(headTaps, impulse + headTaps, length - headTaps);
        hasTail = tail.getSegmentCount() > 0;
    }
    position = 0;
}

void HeadTailConvolver::process(const float* input, float* output, size_t count) noexcept
{
    if (length == 0)
    {
        std::fill(output, output + count, 0.0f);
        return;
    }
    float* const h = history.data();
    const float* const taps = reversedHead.data();
    float* const pending = pendingTail.data();
    size_t done = 0;
    while (done < count)
    {
        const size_t n = std::min(count - done, headTaps - position);
        for (size_t j = 0; j < n; ++j)
        {
            const size_t p = position + j;
            // The current block occupies history from index 127 on. The input is read here before
            // the output at the same index is written, so the arrays may alias.
            h[headTaps - 1 + p] = input[done + j];
            // h + p is the 128-sample window ending at the new sample; pending[p] adds the tail's
            // share from the earlier blocks.
            output[done + j] = dot128(taps, h + p) + pending[p];
        }
        position += n;
        done += n;
        if (position == headTaps)
        {
            // This block's tail lands on the next block's outputs.
            if (hasTail)
                tail.process(h + headTaps - 1, pending, headTaps);
            // The block's last 127 samples become the start of the next window; the rest of the
            // history is overwritten as new samples arrive.
            std::memmove(h, h + headTaps, (headTaps - 1) * sizeof(float));
            position = 0;
        }
    }
}
}
