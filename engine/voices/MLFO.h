#pragma once
#include <cstdint>

enum LfoShape
{
    lfoTriangle = 0,
    lfoSine = 1,
    lfoSaw = 2,
    lfoSquare = 3,
    lfoExponent = 4
};

enum LfoTarget
{
    lfoTargetNone = 0,
    lfoTargetPitch = 1,
    lfoTargetExpression = 2,
    lfoTargetPan = 3
};

// The engine's low-frequency oscillator: a 257-entry wave table (one period
// and a guard entry) read with an 8.24 fixed-point phase and linear
// interpolation. The phase runs on from construction and is never reset.
class MLFO
{
public:
    static constexpr int tableSize = 257;

    MLFO();
    virtual ~MLFO() = default;

    // Fills the table for the shape; unknown codes leave it as it is.
    void setShape(int32_t shape);
    // Rates that are not positive mean 44100. The increment is not recomputed.
    void setSampleRate(float rate);
    // Increment for hz at the current sample rate; non-finite or huge rates give 0.
    void setRate(float hz);
    // The value at the current phase, then the phase moves on.
    inline float tick()
    {
        const uint32_t i = phase >> 24;
        const float f = static_cast<float>(phase & 0xFFFFFFu) * (1.0f / 16777216.0f);
        const float value = (1.0f - f) * table[i] + f * table[i + 1];
        phase += increment;
        return value;
    }

    float getSampleRate() const { return sampleRate; }
    uint32_t getPhase() const { return phase; }
    uint32_t getIncrement() const { return increment; }
    const float* getTable() const { return table; }

private:
    float sampleRate = 44100.0f;
    uint32_t phase = 0;
    uint32_t increment = 0;
    float table[tableSize] = {};
};
