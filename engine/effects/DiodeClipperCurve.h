#pragma once

// The diode-pair clipping curve of the amp channel: entry k is the solution v
// of v + 0.02 sinh(v / 0.026) = u for u = (k - 5000) / 1000, rounded to single
// precision (u from -5 to +5). Odd, increasing, slope 0.5652 at 0, 0.16073039
// at u = 5. Solved once per process, on first use (the amp channel's
// construction), never on the audio thread.
class DiodeClipperCurve
{
public:
    static constexpr int size = 10001;
    static constexpr int centre = 5000;

    static const float* table();

    // The exact solution for one input, in double precision.
    static double solve(double u) noexcept;
};
