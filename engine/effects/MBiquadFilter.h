#pragma once
#include <cmath>
#include <cstdint>

// Second-order filter of the delay's wet path: designed in double precision,
// run in direct form I with single-precision coefficients divided by a0.
// A filter that was never designed has all coefficients 0 and outputs 0.
class MBiquadFilter
{
public:
    enum Type : int32_t { lowPass = 0, highPass = 1 };

    MBiquadFilter() = default;

    // Designs a low-pass (type 0) or high-pass (type 1); the history stays.
    // Other types and unusable frequencies or rates leave the filter as it was.
    void design(int32_t filterType, double frequencyHz, double sampleRate, double q, double gainDb);

    inline float processSample(float x) noexcept
    {
        const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        // A value that is not a finite number would stay in the history for
        // good: the filter starts again from rest instead.
        if (!std::isfinite(y))
        {
            clearHistory();
            return 0.0f;
        }
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    void clearHistory() noexcept { y1 = y2 = x1 = x2 = 0.0f; }

    float getFrequency() const noexcept { return frequency; }
    float getQ() const noexcept { return qValue; }
    int32_t getType() const noexcept { return type; }
    float getB0() const noexcept { return b0; }
    float getB1() const noexcept { return b1; }
    float getB2() const noexcept { return b2; }
    float getA1() const noexcept { return a1; }
    float getA2() const noexcept { return a2; }

private:
    float frequency = 0.0f;
    float qValue = 0.0f;
    float gain = 0.0f;
    int32_t type = highPass;
    double designAlpha = 0.0, designA0 = 0.0, designA1 = 0.0, designA2 = 0.0;
    double designB0 = 0.0, designB1 = 0.0, designB2 = 0.0;
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float y1 = 0.0f, y2 = 0.0f, x1 = 0.0f, x2 = 0.0f;
};
