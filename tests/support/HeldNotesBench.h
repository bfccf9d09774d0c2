#pragma once
#include <memory>
#include <string>
#include <vector>

class MInstrument;

// What the render benchmarks share: an engine rendering 48 kHz stereo in
// 512-frame blocks while notes are held on one looped zone played from
// memory, and the stereo test tone they play.
class HeldNotesBench
{
public:
    static constexpr int blockFrames = 512;
    static constexpr float renderRate = 48000.0f;

    // The note held by the given voice: up to an octave above the root 48
    // (increments 0.92 .. 1.73 for a 44.1 kHz sample).
    static int noteOf(int voice);

    // Interleaved stereo frames in 16-bit units: a sine (with `noise`, plus a
    // little pseudo-random noise) on the left, minus half of it on the right.
    static std::vector<double> stereoTone(int frames, bool noise);

    // An engine with `voices` voices playing from memory, the interpolation
    // (optimal unless given), no velocity attenuation and every effect on or
    // off, and one zone on the `frames`-long sample at wavePath (root 48,
    // looped over its whole length, -30 dB, release 100 ms). Every voice has a
    // note held; the first render starts them. Null when the sample does not
    // load.
    static std::unique_ptr<MInstrument> holdNotes(const std::string& wavePath, int frames, int voices, bool effects,
                                                  int interpolation = 2);

    // How an engine of holdNotes or makeEngine plays its zone.
    struct Playing
    {
        int interpolation = 2;
        bool effects = false;
        // Disk streaming with blocks of streamFrames (the zone holds its
        // preload), else from memory.
        bool streaming = false;
        int streamFrames = 44100;
        // Rendering offline: a streaming voice serves its own refills.
        bool offline = true;
    };
    // An engine with `voices` voices and the zone of holdNotes, no note yet;
    // null when the sample does not load.
    static std::unique_ptr<MInstrument> makeEngine(const std::string& wavePath, int frames, int voices,
                                                   const Playing& playing);

    struct Timed
    {
        double cpuSeconds = 0.0;
        // The peaks of the block that starts the notes and of the last block
        // timed: both above 0 when the notes sounded throughout.
        float firstPeak = 0.0f;
        float lastPeak = 0.0f;
        bool audible() const { return firstPeak > 0.0f && lastPeak > 0.0f; }
    };
    // Renders the block that starts the notes, then `blocks` stereo blocks;
    // the CPU seconds those took. With `reference`, through the engine's
    // frame-by-frame reference render.
    static Timed renderBlocks(MInstrument& engine, int blocks, bool reference = false);
};
