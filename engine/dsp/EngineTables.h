#pragma once
#include <cstdint>

// Process-wide conversion tables shared by every engine: pitch ratios in
// 1-cent steps over +-24 semitones and gains in 0.01 dB steps over -60..0 dB.
// Built once, before the first engine exists (thread-safe static init), so no
// thread ever sees them half-filled.
class EngineTables
{
public:
    static constexpr int pitchTableSize = 4801;  // -2400 .. +2400 cents
    static constexpr int gainTableSize = 6001;   // -60 .. 0 dB

    // Builds the tables if that has not happened yet; cheap afterwards.
    static void ensureBuilt();

    static const float* pitchRatioTable();
    static const float* gainTable();

    // Table entry 2400 + trunc(100 s) for -24 <= s <= 24, else powf(2, s / 12).
    static float semitonesToRatio(float semitones);
    // Table entry 6000 + trunc(100 d) for -60 <= d <= 0, else powf(10, d / 20).
    static float decibelsToGain(float decibels);
};

inline float semitonesToRatio(float semitones) { return EngineTables::semitonesToRatio(semitones); }
inline float decibelsToGain(float decibels) { return EngineTables::decibelsToGain(decibels); }
