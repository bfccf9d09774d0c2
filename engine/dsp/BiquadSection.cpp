#include "dsp/BiquadSection.h"
#include <cmath>

// Computes coefficients from the cookbook formulas. One branch covers the six shapes that share
// the denominator 1 + alpha, -2cos, 1 - alpha. The other covers the three gain-dependent shapes,
// whose terms are rounded to single precision. Every coefficient is then divided by a0, and only
// the five coefficients are written.
bool designBiquad(BiquadSection& s, int type, double frequency, double sampleRate, double q, double gainDb)
{
    const double twoPi = 6.283185307179586;
    const double w0 = twoPi * frequency / sampleRate;
    const double sn = std::sin(w0);
    const double k = std::cos(w0);
    // Worked example: frequency 1000 at 48000 gives w0 ≈ 0.1309 and sin ≈ 0.1305; with q 0.7071
    // that makes alpha ≈ 0.0923.
    const double alpha = sn / (2.0 * q);

    double b0, b1, b2, a0, a1, a2;
    if (type >= biquadLowPass && type <= biquadAllPass)
    {
        a0 = 1.0 + alpha;
        a1 = -2.0 * k;
        a2 = 1.0 - alpha;
        switch (type)
        {
            case biquadLowPass: b0 = (1.0 - k) / 2.0; b1 = 1.0 - k; b2 = (1.0 - k) / 2.0; break;
            case biquadHighPass: b0 = (1.0 + k) / 2.0; b1 = -(1.0 + k); b2 = (1.0 + k) / 2.0; break;
            case biquadBandPassSkirt: b0 = sn / 2.0; b1 = 0.0; b2 = -sn / 2.0; break;
            case biquadBandPassPeak: b0 = alpha; b1 = 0.0; b2 = -alpha; break;
            case biquadNotch: b0 = 1.0; b1 = -2.0 * k; b2 = 1.0; break;
            // The default case is the all-pass, type 5, the only value left in this range.
            default: b0 = 1.0 - alpha; b1 = -2.0 * k; b2 = 1.0 + alpha; break;
        }
    }
    else if (type >= biquadPeaking && type <= biquadHighShelf)
    {
        // A is the square root of the linear gain: 6 dB gives 10^(6/40) ≈ 1.413.
        const double A = std::pow(10.0, gainDb / 40.0);
        // This equals 2·sqrt(A)·alpha, since alpha is sn/(2q); it is the shelf slope term.
        const double qq = std::sqrt(A) / q * sn;
        // f rounds a double to float and back, so each peaking and shelf coefficient carries
        // single-precision rounding before the division by a0.
        auto f = [](double v) { return static_cast<double>(static_cast<float>(v)); };
        switch (type)
        {
            case biquadPeaking:
                b0 = f(1.0 + alpha * A); b1 = f(-2.0 * k); b2 = f(1.0 - alpha * A);
                a0 = f(1.0 + alpha / A); a1 = f(-2.0 * k); a2 = f(1.0 - alpha / A);
                break;
            case biquadLowShelf:
                b0 = f(A * ((A + 1.0) - (A - 1.0) * k + qq));
                b1 = f(2.0 * A * ((A - 1.0) - (A + 1.0) * k));
                b2 = f(A * ((A + 1.0) - (A - 1.0) * k - qq));
                a0 = f((A + 1.0) + (A - 1.0) * k + qq);
                a1 = f(-2.0 * ((A - 1.0) + (A + 1.0) * k));
                a2 = f((A + 1.0) + (A - 1.0) * k - qq);
                break;
            // The default case is the high shelf, type 8.
            default:
                b0 = f(A * ((A + 1.0) + (A - 1.0) * k + qq));
                b1 = f(-2.0 * A * ((A - 1.0) + (A + 1.0) * k));
                b2 = f(A * ((A + 1.0) + (A - 1.0) * k - qq));
                a0 = f((A + 1.0) - (A - 1.0) * k + qq);
                a1 = f(2.0 * ((A - 1.0) - (A + 1.0) * k));
                a2 = f((A + 1.0) - (A - 1.0) * k - qq);
                break;
        }
    }
    else
    {
        return false;
    }

    // Dividing by a0 makes the leading denominator term 1, which is why process has no a0 factor.
    s.b0 = static_cast<float>(b0 / a0);
    s.b1 = static_cast<float>(b1 / a0);
    s.b2 = static_cast<float>(b2 / a0);
    s.a1 = static_cast<float>(a1 / a0);
    s.a2 = static_cast<float>(a2 / a0);
    return true;
}
