/*
 * Implements the zero-latency partitioned convolver. init trims the response, cuts it into
 * power-of-two blocks and stores each block's spectrum. process fills the current input block
 * piece by piece and transforms it again on every call. It keeps a ring of past input spectra
 * indexed by currentSegment, and adds the overlap saved from the previous block. reset frees
 * everything and leaves segmentCount 0, which process answers with silence.
 */
#include "dsp/Convolver.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace fftconvolver
{
namespace
{
// Smallest power of two not below n; 0 and 1 both give 1, and 100 gives 128.
size_t nextPowerOfTwo(size_t n) noexcept
{
    size_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}
}

Convolver::Convolver() = default;

Convolver::~Convolver()
{
    reset();
}

void Convolver::reset()
{
    audioSegments.clear();
    impulseSegments.clear();
    blockSize = 0;
    segmentSize = 0;
    segmentCount = 0;
    complexSize = 0;
    transformBuffer.clear();
    transform.init(0);
    preMultiplied.clear();
    convolution.clear();
    overlap.clear();
    currentSegment = 0;
    inputBuffer.clear();
    inputFill = 0;
}

bool Convolver::init(size_t requestedBlockSize, const float* impulse, size_t length)
{
    reset();
    if (requestedBlockSize == 0)
        return false;

    // Trimming happens before sizing, so trailing near-silence costs no segments.
    while (length > 0 && std::fabs(impulse[length - 1]) < 0.000001f)
        --length;
    if (length == 0)
        return true;

    // A requested size of 100 becomes blocks of 128 with 256-point transforms.
    blockSize = nextPowerOfTwo(requestedBlockSize);
    segmentSize = 2 * blockSize;
    // Whole-number ceiling: a single-precision quotient would lose the last
    // block of responses longer than 2^24 samples.
    segmentCount = (length + blockSize - 1) / blockSize;
    // A 256-point real transform yields 129 bins.
    complexSize = segmentSize / 2 + 1;
    transform.init(segmentSize);
    transformBuffer.resize(segmentSize);

    audioSegments.reserve(segmentCount);
    impulseSegments.reserve(segmentCount);
    for (size_t i = 0; i < segmentCount; ++i)
    {
        audioSegments.push_back(std::make_unique<SplitComplex>(complexSize));
        const size_t start = i * blockSize;
        // The last block may be short: length 300 with blocks of 128 gives 3 segments, the third
        // holding 44 samples and zero padding.
        const size_t n = std::min(blockSize, length - start);
        transformBuffer.setZero();
        std::memcpy(transformBuffer.data(), impulse + start, n * sizeof(float));
        auto segment = std::make_unique<SplitComplex>(complexSize);
        transform.fft(transformBuffer.data(), segment->re(), segment->im());
        impulseSegments.push_back(std::move(segment));
    }

    preMultiplied.resize(complexSize);
    convolution.resize(complexSize);
    overlap.resize(blockSize);
    inputBuffer.resize(blockSize);
    inputFill = 0;
    currentSegment = 0;
    return true;
}

void Convolver::process(const float* input, float* output, size_t count) noexcept
{
    if (segmentCount == 0)
    {
        std::fill(output, output + count, 0.0f);
        return;
    }

    size_t done = 0;
    while (done < count)
    {
        // True on the first piece of a new block, the only time the older blocks' products must be
        // rebuilt.
        const bool wasEmpty = inputFill == 0;
        // A piece never crosses a block boundary: with 100 samples already in a 128-sample block,
        // at most 28 are taken.
        const size_t n = std::min(count - done, blockSize - inputFill);
        const size_t pos = inputFill;
        // The input is copied before any output is written, which lets input and output be the
        // same array.
        std::memcpy(inputBuffer.data() + pos, input + done, n * sizeof(float));

        // The whole block (its unfilled part still 0) followed by B zeros.
        std::memcpy(transformBuffer.data(), inputBuffer.data(), blockSize * sizeof(float));
        std::fill(transformBuffer.data() + blockSize, transformBuffer.data() + segmentSize, 0.0f);
        SplitComplex& current = *audioSegments[currentSegment];
        transform.fft(transformBuffer.data(), current.re(), current.im());

        // The older blocks' products change only when a new block starts.
        if (wasEmpty)
        {
            preMultiplied.setZero();
            for (size_t i = 1; i < segmentCount; ++i)
            {
                // Impulse segment i pairs with the input spectrum i blocks older. currentSegment
                // counts down, so older blocks sit at higher ring positions.
                const size_t index = (currentSegment + i) % segmentCount;
                preMultiplied.multiplyAccumulate(*impulseSegments[i], *audioSegments[index]);
            }
        }
        convolution.copyFrom(preMultiplied);
        convolution.multiplyAccumulate(*impulseSegments[0], current);
        transform.ifft(transformBuffer.data(), convolution.re(), convolution.im());

        // Only the samples just added are produced: the inverse transform at their position in the
        // block, together with the previous block's overlap at the same position.
        sum(output + done, transformBuffer.data() + pos, overlap.data() + pos, n);

        inputFill += n;
        if (inputFill == blockSize)
        {
            // The next block starts zeroed, so the transform on every call sees zeros in its
            // unfilled part.
            inputBuffer.setZero();
            inputFill = 0;
            // The second half of the full block's inverse transform is its spill into the next
            // block's outputs.
            std::memcpy(overlap.data(), transformBuffer.data() + blockSize, blockSize * sizeof(float));
            // Stepping back one position, wrapping to the last, turns this block's spectrum into
            // the next-older entry of the ring.
            currentSegment = currentSegment > 0 ? currentSegment - 1 : segmentCount - 1;
        }
        done += n;
    }
}
}
