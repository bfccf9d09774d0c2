/*
 * Convolves one sample at a time with a trimmed impulse response split into three consecutive
 * segments. A head convolver runs every sample, a first tail convolver runs on each 128-sample
 * slice, and a tail convolver runs once per 4,096-sample block. tailInput, tailInputFill and
 * precalculatedPosition advance together and wrap at each block boundary, where the finished tail
 * outputs are swapped in to be read during later blocks.
 */
#include "dsp/ImprovConv.h"
#include <algorithm>
#include <cmath>

namespace fftconvolver
{
ImprovConv::ImprovConv() = default;

ImprovConv::~ImprovConv()
{
    reset();
}

void ImprovConv::reset()
{
    headBlockSize = 0;
    tailBlockSize = 0;
    headConvolver.reset();
    firstTailConvolver.reset();
    tailConvolver.reset();
    firstTailOutput.clear();
    firstTailPrecalculated.clear();
    tailOutput.clear();
    tailPrecalculated.clear();
    tailInput.clear();
    backgroundInput.clear();
    tailInputFill = 0;
    precalculatedPosition = 0;
}

bool ImprovConv::init(const float* impulse, size_t length)
{
    reset();
    // Trailing samples under 1e-6 in magnitude are dropped; an all-quiet response leaves every
    // stage as reset left it.
    while (length > 0 && std::fabs(impulse[length - 1]) < 0.000001f)
        --length;
    if (length == 0)
        return true;

    headBlockSize = headBlock;
    tailBlockSize = tailBlock;
    const size_t h = headBlockSize;
    const size_t t = tailBlockSize;

    headConvolver.init(h, impulse, std::min(length, t));

    // Example: length 10000 gives the head samples 0..4095, the first tail 4096..8191 and the tail
    // convolver the remaining 1808.
    if (length > t)
    {
        firstTailConvolver.init(h, impulse + t, std::min(length - t, t));
        firstTailOutput.resize(t);
        firstTailPrecalculated.resize(t);
    }
    if (length > 2 * t)
    {
        tailConvolver.init(t, impulse + 2 * t, length - 2 * t);
        tailOutput.resize(t);
        tailPrecalculated.resize(t);
        backgroundInput.resize(t);
    }
    if (firstTailPrecalculated.size() > 0 || tailPrecalculated.size() > 0)
        tailInput.resize(t);
    tailInputFill = 0;
    precalculatedPosition = 0;
    return true;
}

void ImprovConv::process(float input, float& output) noexcept
{
    float y = 0.0f;
    headConvolver.process(&input, &y, 1);
    if (tailInput.size() == 0)
    {
        output = y;
        return;
    }

    if (firstTailPrecalculated.size() > 0)
        y += firstTailPrecalculated[precalculatedPosition];
    if (tailPrecalculated.size() > 0)
        y += tailPrecalculated[precalculatedPosition];
    ++precalculatedPosition;

    tailInput[tailInputFill] = input;
    ++tailInputFill;
    const size_t h = headBlockSize;
    const size_t t = tailBlockSize;

    // Slice outputs land at their own offsets in firstTailOutput and are swapped in whole at the
    // block's end, so they are read one block later, matching the segment's 4,096-sample offset.
    if (firstTailPrecalculated.size() > 0 && tailInputFill % h == 0)
    {
        const size_t start = tailInputFill - h;
        firstTailConvolver.process(tailInput.data() + start, firstTailOutput.data() + start, h);
        if (tailInputFill == t)
            firstTailPrecalculated.swap(firstTailOutput);
    }

    if (tailPrecalculated.size() > 0 && tailInputFill == t)
    {
        // Waiting first keeps tailOutput complete before the swap. The block started now is read
        // two blocks later, matching the 2 x 4096 offset, and backgroundInput is a copy so
        // tailInput can refill meanwhile.
        waitForBackgroundProcessing();
        tailPrecalculated.swap(tailOutput);
        backgroundInput.copyFrom(tailInput);
        startBackgroundProcessing();
    }

    if (tailInputFill == t)
    {
        tailInputFill = 0;
        precalculatedPosition = 0;
    }
    output = y;
}

void ImprovConv::startBackgroundProcessing()
{
    tailConvolver.process(backgroundInput.data(), tailOutput.data(), backgroundInput.size());
}

void ImprovConv::waitForBackgroundProcessing()
{
}
}
