#pragma once

// The benchmarks' check that a render they timed made sound: a render of an
// instrument that never loaded, or of notes that never started, is silent,
// and its time measures nothing.
class RenderPeak
{
public:
    // The largest magnitude over the channels' first `frames` samples
    // (0 for none); a value that is not a number counts as silence.
    static float of(const float* const* channels, int channelCount, int frames);
};
