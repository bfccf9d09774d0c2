#pragma once
#include "dsp/Buffer.h"
#include "dsp/Convolver.h"
#include <cstddef>

namespace fftconvolver
{
// Two-stage partitioned convolution, one sample at a time with no latency.
// The first 4,096 impulse samples run through a convolver of 128-sample
// blocks; the next 4,096 through a second one of 128-sample blocks whose
// results are added one tail block (4,096 samples) later; the rest through a
// convolver of 4,096-sample blocks whose results are added two tail blocks
// later. That third stage runs synchronously on the calling thread, once per
// tail block.
class ImprovConv
{
public:
    ImprovConv();
    virtual ~ImprovConv();

    ImprovConv(const ImprovConv&) = delete;
    ImprovConv& operator=(const ImprovConv&) = delete;

    // Resets, then sets up the stages that the trimmed response reaches (an
    // empty response gives silence). Allocates; call it off the audio thread.
    bool init(const float* impulse, size_t length);

    // One sample in, one sample out; allocates nothing.
    void process(float input, float& output) noexcept;

    void reset();

    // The third stage's work on one tail block, done at once on this thread.
    virtual void startBackgroundProcessing();
    virtual void waitForBackgroundProcessing();

    static constexpr size_t headBlock = 128;
    static constexpr size_t tailBlock = 4096;

    size_t getHeadBlockSize() const noexcept { return headBlockSize; }
    size_t getTailBlockSize() const noexcept { return tailBlockSize; }
    const Convolver& getHeadConvolver() const noexcept { return headConvolver; }
    const Convolver& getFirstTailConvolver() const noexcept { return firstTailConvolver; }
    const Convolver& getTailConvolver() const noexcept { return tailConvolver; }

private:
    size_t headBlockSize = 0;
    size_t tailBlockSize = 0;
    Convolver headConvolver;
    Convolver firstTailConvolver;
    Buffer<float> firstTailOutput;
    Buffer<float> firstTailPrecalculated;
    Convolver tailConvolver;
    Buffer<float> tailOutput;
    Buffer<float> tailPrecalculated;
    Buffer<float> tailInput;
    size_t tailInputFill = 0;
    size_t precalculatedPosition = 0;
    Buffer<float> backgroundInput;
};
}
