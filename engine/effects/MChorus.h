#pragma once
#include "effects/MDelayLine.h"
#include "effects/MSineOscillator.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <cmath>

// The chorus stage: each side is read back from its own short line at a
// delay swept by a sine oscillator; the two lines feed each other, and a
// smoothed mix blends the delayed signal with the dry one. Delays are counted
// in samples, whatever the rate.
class MChorus
{
public:
    static constexpr float timeFactor = 0.5f;
    static constexpr float feedback = 0.45f;

    MChorus();

    MChorus(const MChorus&) = delete;
    MChorus& operator=(const MChorus&) = delete;

    // New cleared lines of 0.1 second, oscillators back to 0.7 and 0.9 Hz at
    // the new rate. A rate that would give lines of no sample (under 10 Hz)
    // or of an absurd size is refused: returns false and changes nothing.
    bool setSampleRate(float rate);
    void freeBuffers() noexcept;

    // Empties both lines (positions and settings stay).
    void clear() noexcept;

    void setDepth(float target) noexcept { depth.setTargetValue(target); }
    void setMix(float target) noexcept { mix.setTargetValue(target); }
    MSineOscillator& getLeftOscillator() noexcept { return leftOscillator; }
    MSineOscillator& getRightOscillator() noexcept { return rightOscillator; }
    const MSineOscillator& getLeftOscillator() const noexcept { return leftOscillator; }
    const MSineOscillator& getRightOscillator() const noexcept { return rightOscillator; }
    const MDelayLine& getLeftLine() const noexcept { return leftLine; }
    const MDelayLine& getRightLine() const noexcept { return rightLine; }
    float getLeftDelay() const noexcept { return leftDelay; }
    float getRightDelay() const noexcept { return rightDelay; }
    float getDepthTarget() const noexcept { return depth.getTargetValue(); }
    float getMixTarget() const noexcept { return mix.getTargetValue(); }

    inline void processSample(float& left, float& right) noexcept
    {
        const float inL = left;
        const float inR = right;
        const float d = depth.getNextValue();
        const float oL = leftOscillator.next();
        const float oR = rightOscillator.next();
        leftDelay = static_cast<float>(static_cast<double>(timeFactor * 200.0f
                        + static_cast<float>((static_cast<double>(oL) + 1.01) * d * 100.0))
                    + 0.002);
        rightDelay = static_cast<float>(static_cast<double>(timeFactor * 220.0f
                         + static_cast<float>((static_cast<double>(oR) + 1.01) * d * 100.0))
                     + 0.0015);
        const float wL = leftLine.readInterpolated(leftDelay);
        const float wR = rightLine.readInterpolated(rightDelay);
        // The lines feed each other: a value that is not a finite number
        // would circulate for good, so they keep silence instead.
        const float toLeft = feedback * wR + inL;
        const float toRight = feedback * wL + inR;
        leftLine.write(std::isfinite(toLeft) ? toLeft : 0.0f);
        rightLine.write(std::isfinite(toRight) ? toRight : 0.0f);
        const float m = mix.getNextValue();
        left = (1.0f - m) * inL + m * wL;
        right = (1.0f - m) * inR + m * wR;
    }

private:
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> depth;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mix;
    float leftDelay = 0.0f;
    float rightDelay = 0.0f;
    MSineOscillator leftOscillator;
    MSineOscillator rightOscillator;
    MDelayLine leftLine;
    MDelayLine rightLine;
};
