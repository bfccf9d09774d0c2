#pragma once
#include <cstdint>

// One run of frames of a render block with no MIDI event due inside it: the
// values every voice shares on each of its frames, computed once by the engine
// before the voices render the run, and where the voices' frames go. A voice
// reads these instead of asking its engine frame by frame.
struct RenderSegment
{
    static constexpr int32_t maxFrames = 256;

    // Frames in the run (1 .. maxFrames) and the first one's index in the
    // output channels.
    int32_t frames = 0;
    int32_t offset = 0;
    float* const* outputs = nullptr;
    int32_t numChannels = 0;

    // InstrumentSettings::lfoTarget and lfoDepth (fixed over a run).
    int32_t lfoTarget = 0;
    float lfoDepth = 0.0f;

    // Whether any frame's bendGliding is set; whether every frame's pan gains
    // are equal; whether every frame's master gain and pan gains are 1.
    bool anyBendGliding = false;
    bool equalPans = true;
    bool unitGainAndPan = true;

    // Bit k set: a voice added to auxiliary pair k (1 .. 15) during the run.
    // The engine clears it before the voices render; every other auxiliary
    // pair holds only the zeros the block began with over the run.
    mutable uint32_t soundingPairs = 0;

    // Per frame, as the engine holds them after its per-frame steps.
    float bendRatio[maxFrames];
    bool bendGliding[maxFrames];
    float lfoPitchOffset[maxFrames];  // LFO value x depth
    float masterGain[maxFrames];
    float panLeft[maxFrames];
    float panRight[maxFrames];
};
