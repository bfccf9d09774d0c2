/*
 * Builds the LFO's 257-entry wave table for each shape and turns a rate in Hz into the 8.24
 * fixed-point phase increment that tick adds every sample. The top 8 phase bits pick a table
 * entry, so entry 256 repeats the period's start for interpolation at index 255.
 */
#include "voices/MLFO.h"
#include <cmath>

MLFO::MLFO()
{
    // Runs before any setSampleRate call, so the rate uses the default 44100.
    setShape(lfoTriangle);
    setRate(3.0f);
}

void MLFO::setShape(int32_t shape)
{
    switch (shape)
    {
        case lfoTriangle:
            // Four 64-entry quarters: rising 0 to 1, falling to 0, falling to -1, rising back to
            // 0.
            for (int a = 0; a < 64; ++a)
            {
                table[a] = static_cast<float>(a) / 64.0f;
                table[64 + a] = static_cast<float>(64 - a) / 64.0f;
                table[128 + a] = static_cast<float>(-a) / 64.0f;
                table[192 + a] = static_cast<float>(a - 64) / 64.0f;
            }
            table[256] = 0.0f;
            break;
        case lfoSine:
        {
            const float pi = static_cast<float>(4.0 * std::atan(1.0));
            const float w = pi * 2.0f;
            // Fills all 257 entries; the last is sin(2π), close to 0.
            for (int i = 0; i < tableSize; ++i)
            {
                const float p = static_cast<float>(i) * (1.0f / 256.0f) * w;
                table[i] = static_cast<float>(std::sin(static_cast<double>(p)));
            }
            break;
        }
        case lfoSaw:
            // Spans -1 to 1 over one period; the guard entry jumps back to -1.
            for (int i = 0; i < 256; ++i)
                table[i] = static_cast<float>(i) / 255.0f * 2.0f - 1.0f;
            table[256] = -1.0f;
            break;
        case lfoSquare:
            for (int i = 0; i < 128; ++i)
                table[i] = 1.0f;
            for (int i = 128; i < 256; ++i)
                table[i] = -1.0f;
            table[256] = 1.0f;
            break;
        case lfoExponent:
        {
            // Dividing by e - 1 maps exp(0..1) - 1 onto 0..1 before scaling it to -1..1.
            const double c = static_cast<double>(static_cast<float>(M_E)) - 1.0;
            for (int b = 0; b < 128; ++b)
            {
                const float up = static_cast<float>(b) / 128.0f;
                const float down = static_cast<float>(128 - b) / 128.0f;
                table[b] = static_cast<float>((std::exp(static_cast<double>(up)) - 1.0) / c * 2.0 - 1.0);
                table[128 + b] = static_cast<float>((std::exp(static_cast<double>(down)) - 1.0) / c * 2.0 - 1.0);
            }
            table[256] = -1.0f;
            break;
        }
        default:
            break;  // unknown shapes keep the current table
    }
}

void MLFO::setSampleRate(float rate)
{
    sampleRate = rate > 0.0f ? rate : 44100.0f;
}

void MLFO::setRate(float hz)
{
    // For 3 Hz at 44100: 3 × 256 / 44100 × 2^24 gives an increment of about 292174.
    float x = hz * 256.0f;
    x = x / sampleRate;
    x = x * 16777216.0f;
    // Converted through a 64-bit integer and kept modulo 2^32; anything that
    // does not fit (or is not a number) stops the oscillator instead of
    // converting out of range.
    if (!std::isfinite(x) || std::fabs(x) >= 9.2e18f)
    {
        increment = 0;
        return;
    }
    // A negative rate wraps modulo 2^32, so the phase moves backwards through the table.
    increment = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(x)));
}
