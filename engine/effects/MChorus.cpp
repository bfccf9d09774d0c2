#include "effects/MChorus.h"
#include <cmath>

MChorus::MChorus()
{
    depth.reset(441);
    depth.setCurrentAndTargetValue(0.5f);
    mix.reset(441);
    mix.setCurrentAndTargetValue(0.5f);
    setSampleRate(44100.0f);
}

bool MChorus::setSampleRate(float rate)
{
    const double samples = std::trunc(static_cast<double>(rate) * 0.1);
    // Lines of no sample would leave nothing to read; beyond 1.5 million
    // samples (rates above 15 MHz) the rate cannot be real.
    if (!(samples >= 1.0) || !(samples <= 1536000.0))
        return false;
    const auto length = static_cast<int32_t>(samples);
    leftLine.setLength(length);
    rightLine.setLength(length);
    leftOscillator.setFrequency(0.7f);
    leftOscillator.setSampleRate(rate);
    rightOscillator.setFrequency(0.9f);
    rightOscillator.setSampleRate(rate);
    leftDelay = 0.0f;
    rightDelay = 0.0f;
    return true;
}

void MChorus::freeBuffers() noexcept
{
    leftLine.freeBuffer();
    rightLine.freeBuffer();
}

void MChorus::clear() noexcept
{
    leftLine.clear();
    rightLine.clear();
}
