/*
 * Allocates, frees and empties the line's buffer, and folds read positions that lie far outside
 * the line back into range for readInterpolated.
 */
#include "effects/MDelayLine.h"
#include <algorithm>
#include <cmath>

void MDelayLine::setLength(int32_t samples)
{
    if (samples <= 0)
    {
        freeBuffer();
        return;
    }
    // The value-initialising new zeroes every sample, so a resized line starts silent.
    buffer.reset(new float[static_cast<size_t>(samples)]());
    length = samples;
}

void MDelayLine::freeBuffer() noexcept
{
    buffer.reset();
    length = 0;
}

void MDelayLine::clear() noexcept
{
    if (length > 0)
        std::fill(buffer.get(), buffer.get() + length, 0.0f);
}

float MDelayLine::wrap(float p) const noexcept
{
    // Far outside the line, or not a number: bounded arithmetic, never a loop.
    if (!std::isfinite(p))
        return 0.0f;
    const float n = static_cast<float>(length);
    // Example with length 100: -250 gives fmod -50, then 50.
    float r = std::fmod(p, n);
    if (r < 0.0f)
        r += n;
    if (!(r < n) || !(r >= 0.0f))
        r = 0.0f;
    return r;
}
