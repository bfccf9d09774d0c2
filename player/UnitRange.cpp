/*
 * Maps linearly between travel 0..1 and min..max, anchored at max (or 0 when max is not positive).
 */
#include "UnitRange.h"
#include <cmath>

float fromUnitRange(float x, float min, float max)
{
    return (x - 1.0f) * std::fabs(max - min) + (max > 0.0f ? max : 0.0f);
}

float toUnitRange(float v, float min, float max)
{
    return (v - (max > 0.0f ? max : 0.0f)) / std::fabs(max - min) + 1.0f;
}
