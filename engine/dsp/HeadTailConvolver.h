#pragma once
#include "dsp/Buffer.h"
#include "dsp/Convolver.h"
#include <cstddef>

namespace fftconvolver
{
// Zero-latency convolution for any number of samples per call, at a cost per
// sample that does not depend on the call size. The first 128 taps are
// applied directly (a dot product per output sample); the remaining taps go
// through a uniformly partitioned FFT convolver of 128-sample blocks that runs
// once per completed input block. The tail's result for one input block starts
// 128 samples after that block's first sample, which is exactly when the next
// block begins: it is computed when a block completes and added during the
// next one, so the sum is the full convolution with no delay.
class HeadTailConvolver
{
public:
    static constexpr size_t headLength = 128;

    HeadTailConvolver();
    ~HeadTailConvolver();

    HeadTailConvolver(const HeadTailConvolver&) = delete;
    HeadTailConvolver& operator=(const HeadTailConvolver&) = delete;

    // Trailing impulse samples below 0.000001 in magnitude are dropped (none
    // left gives silence). Allocates; call it off the audio thread.
    void init(const float* impulse, size_t length);

    // Convolves count samples; input and output may be the same array.
    // Allocates nothing.
    void process(const float* input, float* output, size_t count) noexcept;

    // Back to empty, releasing everything.
    void reset();

    size_t getLength() const noexcept { return length; }
    const Convolver& getTailConvolver() const noexcept { return tail; }

private:
    size_t length = 0;
    // The head taps reversed (tap 127 first), zero past the response's end.
    Buffer<float> reversedHead;
    // The 127 inputs before the current block, then the current block.
    Buffer<float> history;
    size_t position = 0;
    Convolver tail;
    // The tail's contribution to the current block's outputs.
    Buffer<float> pendingTail;
    bool hasTail = false;
};
}
