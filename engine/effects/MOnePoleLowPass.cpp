/*
 * Sets the bilinear-transform coefficients for a cutoff and rate, then restarts the filter from
 * rest.
 */
#include "effects/MOnePoleLowPass.h"
#include <cmath>

void MOnePoleLowPass::design(float cutoffHz, float rateHz) noexcept
{
    const float angle = 3.14159265358979323846f * cutoffHz / rateHz;
    const float g = 1.0f / std::tan(angle);
    b0 = 1.0f / (1.0f + g);
    b1 = b0;
    a1 = (1.0f - g) / (1.0f + g);
    clear();
}
