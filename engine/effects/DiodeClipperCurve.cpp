/*
 * Solves the diode-pair equation numerically and fills the curve table once from those solutions.
 */
#include "effects/DiodeClipperCurve.h"
#include <cmath>

double DiodeClipperCurve::solve(double u) noexcept
{
    if (!std::isfinite(u))
        return 0.0;
    // f(v) = v + 0.02 sinh(v / 0.026) - u is increasing; Newton steps inside a
    // shrinking bracket, falling back to bisection when a step leaves it.
    const double magnitude = std::fabs(u);
    double lo = 0.0;
    double hi = magnitude;  // f(|u|) >= 0
    double v = 0.026 * std::asinh(magnitude / 0.02);
    // Dropping the linear term gives a guess with f(guess) = guess >= 0, so it lies at or above
    // the root. It is kept only if strictly inside the bracket; at u = 0 the bracket is empty and
    // v stays 0.
    if (!(v > lo && v < hi))
        v = 0.5 * (lo + hi);
    for (int i = 0; i < 200; ++i)
    {
        const double f = v + 0.02 * std::sinh(v / 0.026) - magnitude;
        if (f > 0.0)
            hi = v;
        else
            lo = v;
        const double slope = 1.0 + (0.02 / 0.026) * std::cosh(v / 0.026);
        double next = v - f / slope;
        if (!(next > lo && next < hi))
            next = 0.5 * (lo + hi);
        // Stops when Newton no longer moves v or the bracket has shrunk to 1e-17; 200 steps cap
        // the loop.
        if (next == v || hi - lo <= 1e-17)
            break;
        v = next;
    }
    // The equation is odd in v, so the root for -u is minus the root for |u|.
    return u < 0.0 ? -v : v;
}

namespace
{
struct Curve
{
    float values[DiodeClipperCurve::size];

    Curve()
    {
        for (int k = 0; k < DiodeClipperCurve::size; ++k)
            values[k] = static_cast<float>(DiodeClipperCurve::solve(static_cast<double>(k - DiodeClipperCurve::centre) / 1000.0));
    }
};
}

const float* DiodeClipperCurve::table()
{
    static const Curve curve;  // thread-safe one-time initialisation
    return curve.values;
}
