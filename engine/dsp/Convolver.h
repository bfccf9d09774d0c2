#pragma once
#include "dsp/Buffer.h"
#include "dsp/R4Fft.h"
#include "dsp/SplitComplex.h"
#include <cstddef>
#include <memory>
#include <vector>

namespace fftconvolver
{
// Uniformly partitioned overlap-add convolution with no latency: any number of
// input samples per call, each output sample final when it is returned. The
// impulse response is cut into K blocks of B samples; each call transforms the
// partly filled input block (2B points) and adds the products of its spectrum
// with the first impulse block to the products of the K - 1 older input
// blocks with the later impulse blocks, which are summed once per block.
class Convolver
{
public:
    Convolver();
    virtual ~Convolver();

    Convolver(const Convolver&) = delete;
    Convolver& operator=(const Convolver&) = delete;

    // Trailing impulse samples below 0.000001 in magnitude are dropped; none
    // left gives an empty convolver that outputs silence. False only for a
    // block size of 0. Allocates; call it off the audio thread.
    bool init(size_t blockSize, const float* impulse, size_t length);

    // Convolves count samples; input and output may be the same array.
    // Allocates nothing.
    void process(const float* input, float* output, size_t count) noexcept;

    // Back to empty, releasing everything.
    void reset();

    size_t getBlockSize() const noexcept { return blockSize; }
    size_t getSegmentSize() const noexcept { return segmentSize; }
    size_t getSegmentCount() const noexcept { return segmentCount; }

private:
    size_t blockSize = 0;
    size_t segmentSize = 0;
    size_t segmentCount = 0;
    size_t complexSize = 0;
    std::vector<std::unique_ptr<SplitComplex>> audioSegments;
    std::vector<std::unique_ptr<SplitComplex>> impulseSegments;
    Buffer<float> transformBuffer;
    audiofft::R4Fft transform;
    SplitComplex preMultiplied;
    SplitComplex convolution;
    Buffer<float> overlap;
    size_t currentSegment = 0;
    Buffer<float> inputBuffer;
    size_t inputFill = 0;
};
}
