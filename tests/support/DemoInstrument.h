#pragma once
#include "InstrumentWriter.h"
#include <string>

// A small instrument made of generated sounds, to try the player without a
// sample library: a "Keys" group of plucked tones in four key ranges with two
// velocity layers, and a "Pad" group of looped stereo sustains. Both groups
// are key-switched (C1 for the keys, D1 for the pad); the keys are active
// when the instrument loads. Every sounding zone lies at or above C2.
class DemoInstrument
{
public:
    static constexpr int32_t keysSwitchNote = 24;  // C1
    static constexpr int32_t padSwitchNote = 26;   // D1
    static constexpr int32_t lowestNote = 36;      // C2
    static constexpr int32_t highestNote = 96;     // C7
    static constexpr int32_t sampleRate = 44100;

    // The whole description; sample names are relative paths under "samples".
    static InstrumentWriter::Instrument make(bool embedded);

    // Writes "Parnavel Demo.vrx" with its WAVE files under "samples" and
    // "Parnavel Demo (embedded).vrx" into folder. False when a file cannot be
    // written.
    static bool writeBoth(const std::string& folder);

    static std::string plainFileName() { return "Parnavel Demo.vrx"; }
    static std::string embeddedFileName() { return "Parnavel Demo (embedded).vrx"; }
};
