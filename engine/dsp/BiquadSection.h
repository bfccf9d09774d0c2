#pragma once
#include <cmath>

// Codes of the section designs designBiquad knows.
enum BiquadType
{
    biquadLowPass = 0,
    biquadHighPass = 1,
    biquadBandPassSkirt = 2,
    biquadBandPassPeak = 3,
    biquadNotch = 4,
    biquadAllPass = 5,
    biquadPeaking = 6,
    biquadLowShelf = 7,
    biquadHighShelf = 8
};

// One second-order section in direct form I: five coefficients (divided by
// a0) and the last two outputs and inputs.
struct BiquadSection
{
    float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float y1 = 0, y2 = 0, x1 = 0, x2 = 0;

    // One value through the section, evaluated in this order so that results
    // match between builds.
    inline float process(float x)
    {
        float y = x1 * b1;
        y += x * b0;
        y += x2 * b2;
        y -= y1 * a1;
        y -= y2 * a2;
        // A value that is not a finite number would stay in the history for
        // good: the section starts again from rest instead.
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

    void clearHistory() { y1 = y2 = x1 = x2 = 0; }
};

// Writes the section's coefficients from the cookbook formulas; the history is
// left alone. Unknown types leave the section unchanged and return false.
bool designBiquad(BiquadSection& section, int type, double frequency, double sampleRate, double q, double gainDb);
