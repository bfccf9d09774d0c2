/*
 * Designs the filter from the bilinear-transform low-pass and high-pass formulas in double
 * precision, keeps the settings and raw terms, and leaves processSample single-precision
 * coefficients already divided by a0.
 */
#include "effects/MBiquadFilter.h"
#include <cmath>

void MBiquadFilter::design(int32_t filterType, double frequencyHz, double sampleRate, double q, double gainDb)
{
    if (filterType != lowPass && filterType != highPass)
        return;
    // Every check runs before any member is written, so a refused call changes nothing; the
    // frequency must lie strictly below half the rate.
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate) || !(frequencyHz > 0.0) || !std::isfinite(frequencyHz)
        || !(frequencyHz < sampleRate / 2.0) || !(q > 0.0) || !std::isfinite(q))
        return;

    const double pi = 3.14159265358979323846;
    const double w0 = 2.0 * pi * frequencyHz / sampleRate;
    const double cosW0 = std::cos(w0);
    const double alpha = std::sin(w0) / (2.0 * q);

    double nb0, nb1, nb2;
    if (filterType == lowPass)
    {
        nb0 = (1.0 - cosW0) / 2.0;
        nb1 = 1.0 - cosW0;
        nb2 = nb0;
    }
    else
    {
        nb0 = (1.0 + cosW0) / 2.0;
        nb1 = -(1.0 + cosW0);
        nb2 = nb0;
    }

    frequency = static_cast<float>(frequencyHz);
    qValue = static_cast<float>(q);
    gain = static_cast<float>(gainDb);
    type = filterType;
    designAlpha = alpha;
    designA0 = 1.0 + alpha;
    designA1 = -2.0 * cosW0;
    designA2 = 1.0 - alpha;
    designB0 = nb0;
    designB1 = nb1;
    designB2 = nb2;

    // Example, a low-pass at a quarter of the rate with q 0.7071: cos w0 is 0 and alpha 0.7071,
    // giving b0 0.293, b1 0.586, a1 0 and a2 0.172.
    b0 = static_cast<float>(designB0 / designA0);
    b1 = static_cast<float>(designB1 / designA0);
    b2 = static_cast<float>(designB2 / designA0);
    a1 = static_cast<float>(designA1 / designA0);
    a2 = static_cast<float>(designA2 / designA0);
}
