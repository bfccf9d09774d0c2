#pragma once
#include "effects/MBiquadFilter.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <cmath>
#include <cstdint>
#include <memory>

// The delay stage: two independent circular lines of up to 8 seconds with
// feedback inside each line; the wet signal passes a low-pass and then a
// high-pass and is mixed with the dry input through a smoothed mix.
class MStereoDelay
{
public:
    // 8 seconds at 192 kHz per line; no length ever exceeds it.
    static constexpr int32_t bufferLength = 1536000;
    static constexpr float maximumTime = 8.0f;

    MStereoDelay();
    ~MStereoDelay();

    MStereoDelay(const MStereoDelay&) = delete;
    MStereoDelay& operator=(const MStereoDelay&) = delete;

    // Zeroes both buffers, both positions and both outputs.
    void clear() noexcept;

    // Zeroes the history of the four wet filters.
    void clearFilterHistory() noexcept
    {
        leftHighPass.clearHistory();
        rightHighPass.clearHistory();
        leftLowPass.clearHistory();
        rightLowPass.clearHistory();
    }

    // A time above 8 seconds (or not a number) is ignored; otherwise the line
    // takes the time and trunc(time x rate) samples, at most the buffer.
    void setLeftTime(float seconds, double sampleRate) noexcept;
    void setRightTime(float seconds, double sampleRate) noexcept;

    void setFeedback(float factor) noexcept { feedback = factor; }
    void setMix(float target) noexcept { mix.setTargetValue(target); }

    // New step count of the mix ramp; the ramp jumps to its target.
    void setMixRampSteps(int steps) noexcept { mix.reset(steps > 0 ? steps : 0); }

    // Low-pass at 12 kHz (kept below the Nyquist limit at low rates) and
    // high-pass at 150 Hz on both sides.
    void designFilters(double sampleRate) noexcept;

    // One frame into the two outputs; the inputs stay as they are.
    inline void processSample(float inL, float inR) noexcept
    {
        float* const bufL = leftBuffer.get();
        float* const bufR = rightBuffer.get();
        const float dL = bufL[leftPosition];
        bufL[leftPosition] = finiteOrSilence(dL * feedback + inL);
        ++leftPosition;
        const float dR = bufR[rightPosition];
        bufR[rightPosition] = finiteOrSilence(dR * feedback + inR);
        ++rightPosition;

        const float m = mix.getNextValue();
        const float wetL = leftHighPass.processSample(leftLowPass.processSample(dL));
        const float wetR = rightHighPass.processSample(rightLowPass.processSample(dR));
        leftOutput = (1.0f - m) * inL + m * wetL;
        rightOutput = (1.0f - m) * inR + m * wetR;

        if (leftPosition >= leftLength)
            leftPosition = 0;
        if (rightPosition >= rightLength)
            rightPosition = 0;
    }

    // What a line stores: a value that is not a finite number would repeat
    // with the feedback for good, so the line keeps silence instead.
    static inline float finiteOrSilence(float value) noexcept { return std::isfinite(value) ? value : 0.0f; }

    float getLeftOutput() const noexcept { return leftOutput; }
    float getRightOutput() const noexcept { return rightOutput; }
    int32_t getLeftLength() const noexcept { return leftLength; }
    int32_t getRightLength() const noexcept { return rightLength; }
    float getLeftTime() const noexcept { return leftTime; }
    float getRightTime() const noexcept { return rightTime; }
    float getFeedback() const noexcept { return feedback; }
    float getMixTarget() const noexcept { return mix.getTargetValue(); }
    const MBiquadFilter& getLeftLowPass() const noexcept { return leftLowPass; }
    const MBiquadFilter& getLeftHighPass() const noexcept { return leftHighPass; }

private:
    static bool lengthFor(float seconds, double sampleRate, int32_t& length) noexcept;
    // One line's time and length together, or neither when the time is refused.
    static void setLineTime(float seconds, double sampleRate, float& time, int32_t& length) noexcept;

    int32_t leftPosition = 0;
    int32_t rightPosition = 0;
    int32_t leftLength = 0;
    int32_t rightLength = 0;
    float leftOutput = 0.0f;
    float rightOutput = 0.0f;
    float leftTime = 0.0f;
    float rightTime = 0.0f;
    float feedback = 0.0f;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mix;
    std::unique_ptr<float[]> leftBuffer;
    std::unique_ptr<float[]> rightBuffer;
    MBiquadFilter leftHighPass;
    MBiquadFilter rightHighPass;
    MBiquadFilter leftLowPass;
    MBiquadFilter rightLowPass;
};
