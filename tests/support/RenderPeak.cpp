/*
 * Finds the largest absolute sample value over all channels, as a check that a timed render was
 * not silent.
 */
#include "RenderPeak.h"
#include <cmath>

float RenderPeak::of(const float* const* channels, int channelCount, int frames)
{
    float peak = 0.0f;
    for (int c = 0; c < channelCount; ++c)
        for (int i = 0; i < frames; ++i)
        {
            const float magnitude = std::fabs(channels[c][i]);
            // A NaN compares false here, so it never becomes the peak and counts as silence.
            if (magnitude > peak)
                peak = magnitude;
        }
    return peak;
}
