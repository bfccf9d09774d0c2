#pragma once

// First-order low-pass from the bilinear transform (zero at Nyquist), used by
// the amp channel against aliasing after its oversampled clipping curve.
class MOnePoleLowPass
{
public:
    // g = 1 / tan(pi cutoff / rate) (angle in single precision);
    // b0 = b1 = 1 / (1 + g), a1 = (1 - g) / (1 + g); clears the history.
    void design(float cutoffHz, float rateHz) noexcept;

    inline float process(float s) noexcept
    {
        const float w = b0 * s + b1 * x1 - a1 * y1;
        x1 = s;
        y1 = w;
        return w;
    }

    void clear() noexcept
    {
        x1 = 0.0f;
        y1 = 0.0f;
    }

    float getB0() const noexcept { return b0; }
    float getB1() const noexcept { return b1; }
    float getA1() const noexcept { return a1; }

private:
    float b0 = 0.0f;
    float b1 = 0.0f;
    float a1 = 0.0f;
    float x1 = 0.0f;
    float y1 = 0.0f;
};
