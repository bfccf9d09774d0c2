#pragma once

// Sine oscillator that sweeps the chorus delays.
class MSineOscillator
{
public:
    MSineOscillator() noexcept { updateIncrement(); }

    void setFrequency(float hz) noexcept
    {
        frequency = hz;
        updateIncrement();
    }

    void setSampleRate(float rate) noexcept
    {
        sampleRate = rate;
        updateIncrement();
    }

    void updateIncrement() noexcept;

    // sin of the current phase, then the phase advances by one increment and
    // is wrapped into 0 .. 2 pi with bounded work whatever the increment.
    inline float next() noexcept
    {
        const float value = sinOf(phase);
        phase += increment;
        if (phase >= period)
        {
            phase -= period;
            if (!(phase < period))
                wrapPhase();
        }
        else if (!(phase >= 0.0f))
            wrapPhase();
        return value;
    }

    float getFrequency() const noexcept { return frequency; }
    float getSampleRate() const noexcept { return sampleRate; }
    float getIncrement() const noexcept { return increment; }
    float getPhase() const noexcept { return phase; }

private:
    static float sinOf(float x) noexcept;
    void wrapPhase() noexcept;

    float period = computePeriod();
    float frequency = 440.0f;
    float phase = 0.0f;
    float sampleRate = 44100.0f;
    float increment = 0.0f;

    static float computePeriod() noexcept;
};
