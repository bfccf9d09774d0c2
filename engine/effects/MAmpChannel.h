#pragma once
#include "dsp/HeadTailConvolver.h"
#include "effects/MOnePoleLowPass.h"
#include <juce_audio_basics/juce_audio_basics.h>

// 4-point third-order interpolation optimised for 2x oversampled data (z-form,
// single precision) between y0 and y1 at fraction f.
float interpolateOptimal2x(float f, float yMinus1, float y0, float y1, float y2) noexcept;

// One channel of the effect chain's distortion or cabinet stage, one sample
// per call. The chain runs a distortion pair (processDistortion only) and a
// cabinet pair (processCabinet only).
//
// Distortion: 8x linear upsampling; per sub-sample an input gain ramp, a
// non-inverting op-amp gain stage (gain 2 at drive 0 to 214 at drive 1, DC
// gain 1), the diode-pair curve looked up with cubic interpolation and a
// one-pole anti-alias low-pass; the last sub-sample, scaled back to unity at
// the curve's end, is mixed with the dry input by a smoothed mix.
// Cabinet: the built-in 4,352-sample cabinet response through a zero-latency
// convolver (direct head, FFT partitions for the rest, run once per 128
// samples), one sample or a run of samples per call with the same result.
//
// Construction allocates and may solve the curve table (once per process);
// nothing allocates afterwards.
class MAmpChannel
{
public:
    static constexpr int oversampling = 8;
    static constexpr float outputGainValue = 6.2215986f;  // 1 / curve(5)
    static constexpr int rampSteps = 441;

    MAmpChannel();
    ~MAmpChannel();

    MAmpChannel(const MAmpChannel&) = delete;
    MAmpChannel& operator=(const MAmpChannel&) = delete;

    // Drive 0..1 (clamped; NaN counts as 0). Steps the drive ramp once toward
    // the drive; while that step changes the ramp's value, stores the rate and
    // redesigns the gain stage from the drive itself for that rate. Once the
    // ramp has settled, calls with the same drive change nothing.
    void setDrive(float drive, double sampleRate) noexcept;
    void setInputGain(float target) noexcept { inputGain.setTargetValue(target); }
    void setMix(float target) noexcept { mix.setTargetValue(target); }

    void processDistortion(float& sample) noexcept;
    void processCabinet(float& sample) noexcept;
    void processCabinet(float* samples, int count) noexcept;

    // Anti-alias low-pass at half the stored rate for the oversampled rate,
    // and the gain stage's history cleared.
    void resetAntiAliasFilter() noexcept;
    void clearDriveFilterState() noexcept;

    // Copies the built-in response and sets the convolver up with it.
    void loadCabinetImpulse();

    struct DriveFilter
    {
        float a0 = 0, a1 = 0, a2 = 0, b0 = 0, b1 = 0, b2 = 0;
        float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };
    const DriveFilter& getDriveFilter() const noexcept { return driveFilter; }
    const MOnePoleLowPass& getAntiAliasFilter() const noexcept { return antiAlias; }
    float getSampleRate() const noexcept { return sampleRate; }
    float getLastDriveValue() const noexcept { return lastDriveValue; }
    float getInputGainTarget() const noexcept { return inputGain.getTargetValue(); }
    float getMixTarget() const noexcept { return mix.getTargetValue(); }
    const float* getImpulse() const noexcept { return impulse; }
    const fftconvolver::HeadTailConvolver& getConvolver() const noexcept { return convolver; }

private:
    void designDriveFilter(float drive, double rate) noexcept;

    int n = oversampling;
    float previousInput = 0.0f;
    DriveFilter driveFilter;
    MOnePoleLowPass antiAlias;
    float outputGain = outputGainValue;
    float lastDriveValue = 0.99f;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> driveRamp;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> inputGain;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mix;
    float sampleRate = 44100.0f;
    fftconvolver::HeadTailConvolver convolver;
    float* impulse = nullptr;  // 32-byte aligned copy of the built-in response
    const float* curve = nullptr;
};
