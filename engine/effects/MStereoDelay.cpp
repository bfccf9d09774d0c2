#include "effects/MStereoDelay.h"
#include <algorithm>
#include <cmath>

MStereoDelay::MStereoDelay()
    : leftBuffer(new float[bufferLength]()),
      rightBuffer(new float[bufferLength]())
{
    mix.reset(441);
    mix.setCurrentAndTargetValue(0.0f);
    mix.setTargetValue(1.0f);
}

MStereoDelay::~MStereoDelay() = default;

void MStereoDelay::clear() noexcept
{
    std::fill(leftBuffer.get(), leftBuffer.get() + bufferLength, 0.0f);
    std::fill(rightBuffer.get(), rightBuffer.get() + bufferLength, 0.0f);
    leftPosition = 0;
    rightPosition = 0;
    leftOutput = 0.0f;
    rightOutput = 0.0f;
}

bool MStereoDelay::lengthFor(float seconds, double sampleRate, int32_t& length) noexcept
{
    if (!(seconds <= maximumTime))  // longer than the lines, or not a number
        return false;
    const float samples = std::trunc(seconds * static_cast<float>(sampleRate));
    // Compared as a float first: an absurd rate must not overflow the int.
    if (!(samples > 0.0f))
        length = 0;
    else if (samples >= static_cast<float>(bufferLength))
        length = bufferLength;
    else
        length = static_cast<int32_t>(samples);
    return true;
}

void MStereoDelay::setLineTime(float seconds, double sampleRate, float& time, int32_t& length) noexcept
{
    int32_t samples = 0;
    if (!lengthFor(seconds, sampleRate, samples))
        return;
    time = seconds;
    length = samples;
}

void MStereoDelay::setLeftTime(float seconds, double sampleRate) noexcept
{
    setLineTime(seconds, sampleRate, leftTime, leftLength);
}

void MStereoDelay::setRightTime(float seconds, double sampleRate) noexcept
{
    setLineTime(seconds, sampleRate, rightTime, rightLength);
}

void MStereoDelay::designFilters(double sampleRate) noexcept
{
    const double q = static_cast<double>(static_cast<float>(1.0 / std::sqrt(2.0)));
    // 12 kHz is kept wherever it lies below the Nyquist limit; only where it
    // would reach it (rates of 24 kHz and below) does the low-pass move down.
    const double lowPassHz = 12000.0 < sampleRate / 2.0 ? 12000.0 : 0.45 * sampleRate;
    leftHighPass.design(MBiquadFilter::highPass, 150.0, sampleRate, q, 0.0);
    rightHighPass.design(MBiquadFilter::highPass, 150.0, sampleRate, q, 0.0);
    leftLowPass.design(MBiquadFilter::lowPass, lowPassHz, sampleRate, q, 0.0);
    rightLowPass.design(MBiquadFilter::lowPass, lowPassHz, sampleRate, q, 0.0);
}
