#pragma once
#include <cstdint>

class MInstrument;

// The largest magnitude a render can put on an output channel, from what an
// engine holds now: its settings as SettingsBounds bounds them (whatever the
// engine made of them), its zones' gains and sample data, its voice pool, its
// master filter and the effect stages that are on. Every
// factor is a worst case: every voice at the loudest zone, the highest
// velocity gain, the sample at its peak with the interpolation's overshoot,
// the full master gain, then the filter and each effect stage at the most
// their settings let them amplify over a render of the given length.
//
// For an engine whose filter and effects start from rest (a fresh engine)
// and whose settings stay as they are while it renders (note events only).
// The fuzz harnesses fail on any sample beyond it: a level that no setting
// of the instrument can make.
class OutputBound
{
public:
    struct Levels
    {
        double main = 0.0;       // the main pair (filter and effects)
        double auxiliary = 0.0;  // the other pairs (voices only)
    };

    // frames: the most frames rendered since the engine's filter and effects
    // were at rest. Reads the zones' sample files (under the engine's
    // stream-read lock): call it while no note plays.
    static Levels of(MInstrument& engine, int64_t frames);

    // Whether every sample of outputs (numChannels channels of numFrames) is
    // a finite number within the levels (pair 0 main, the others auxiliary).
    static bool holds(const Levels& levels, float* const* outputs, int32_t numChannels, int32_t numFrames);
};
