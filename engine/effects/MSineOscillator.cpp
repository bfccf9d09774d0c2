/*
 * Supplies the oscillator's period, sine and per-sample phase step, and folds the phase back into
 * 0 .. period when next() cannot do so with one subtraction.
 */
#include "effects/MSineOscillator.h"
#include <cmath>

float MSineOscillator::computePeriod() noexcept
{
    // acos(0) is pi/2, so the period is 2 pi.
    return 4.0f * std::acos(0.0f);
}

float MSineOscillator::sinOf(float x) noexcept
{
    return std::sin(x);
}

void MSineOscillator::updateIncrement() noexcept
{
    // Example: 0.7 Hz at 44100 Hz gives about 0.0000997 radians per sample.
    increment = frequency * period / sampleRate;
}

void MSineOscillator::wrapPhase() noexcept
{
    // A huge or non-finite increment must not leave the phase unbounded.
    if (!std::isfinite(phase))
    {
        phase = 0.0f;
        return;
    }
    phase = std::fmod(phase, period);
    if (phase < 0.0f)
        phase += period;
    if (!(phase < period) || !(phase >= 0.0f))
        phase = 0.0f;
}
