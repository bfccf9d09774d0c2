#pragma once
#include "GroupSettings.h"
#include "InstrumentSettings.h"
#include <juce_core/juce_core.h>
#include <cstddef>
#include <cstdint>
#include <functional>

class MInstrument;

// The plug-in's saved state, as hosts store it: the current instrument's path
// in UTF-8 with a terminating 0, then the state block: the engine's
// InstrumentSettings record (592 bytes), the group count and the selected
// group (signed 32-bit, little-endian), then one GroupSettings record
// (580 bytes) per group. No header, magic or version.
//
// Everything here works on plain bytes and the engine; it needs nothing of the
// plug-in, so fuzzers and engine-level tools can use it as it is. write and
// appendBlock read the engine: the caller holds the engine's render lock.
// writeInSections and apply take the lock themselves, in short sections (a
// few records, or a slice of one group's zones, per hold), so the render never
// waits long for them (see MInstrument.h).
//
// Chunks come from outside: every size and count is checked before use, with
// 64-bit arithmetic.
class PluginStateChunk
{
public:
    static constexpr int maxPathBytes = 4095;
    static constexpr size_t settingsSize = sizeof(InstrumentSettings);
    static constexpr size_t groupRecordSize = sizeof(GroupSettings);
    // Offsets inside the state block.
    static constexpr size_t groupCountOffset = 592;
    static constexpr size_t selectedGroupOffset = 596;
    static constexpr size_t groupsOffset = 600;
    static constexpr size_t headSize = 600;
    // Group records copied per hold of the render lock by writeInSections, and
    // zones recomputed per hold by apply.
    static constexpr int32_t groupsPerSection = 64;
    static constexpr int32_t zonesPerSection = 256;

    // What a state block did to the engine.
    enum class Applied
    {
        nothing,          // too short, or a playing value that is not a number
        playingSettings,  // the group records did not fit the instrument
        everything
    };

    //==== Writing ==========================================================
    // Appends path (cut to the whole characters that fit in maxPathBytes) and
    // its 0 byte.
    static void appendPath(juce::MemoryBlock& destination, const juce::String& path);
    // Appends the state block of the engine.
    static void appendBlock(juce::MemoryBlock& destination, const MInstrument& engine);
    // The whole chunk: path, then the engine's state block.
    static void write(juce::MemoryBlock& destination, const juce::String& path, const MInstrument& engine);
    // The same chunk, read in sections: lock () takes the render lock (false:
    // it could not be had), unlock () gives it back. False, with an unfinished
    // chunk appended, when the lock could not be had or the group list changed
    // between sections; the caller then drops what was appended.
    static bool writeInSections(juce::MemoryBlock& destination, const juce::String& path, const MInstrument& engine,
                                const std::function<bool()>& lock, const std::function<void()>& unlock);

    //==== Reading ==========================================================
    // Splits a chunk at its first 0 byte into the path (decoded from a
    // terminated copy) and a copy of the bytes after it. False, with path and
    // block left empty, for no data, a size <= 0 or a chunk without a 0 byte.
    // Bytes of the path that are not UTF-8 become U+FFFD.
    static bool split(const void* data, int size, juce::String& path, juce::MemoryBlock& block);

    // The bytes a block with count group records takes; -1 for a negative
    // count.
    static int64_t blockSizeFor(int64_t count);

    // The playing settings: what a restore takes back. Memory, streaming and
    // polyphony pairs, the reverb send, the colour, the clip switch and the
    // reserved bytes are the instrument file's and stay.
    static void copyPlayingSettings(const InstrumentSettings& from, InstrumentSettings& to);
    // True when every float among the playing settings is a finite number.
    static bool playingFloatsAreFinite(const InstrumentSettings& settings);

    // Takes a state block back into the engine: the playing settings (then
    // the engine re-applies them), and, when the group count matches the
    // engine's and the block holds every record, each group's record, the
    // active groups and the selected group. A block shorter than its head, or
    // whose playing values are not all finite numbers, changes nothing.
    // Sections: the playing settings; then each group's record (its active
    // flag aside) with its zones, a slice of zones at a time; last the active
    // groups and the selected group together, so no block ever sees the active
    // list half rebuilt. A group list that changed meanwhile (a load) ends the
    // apply with what was taken so far (playingSettings).
    static Applied apply(const void* block, size_t size, MInstrument& engine);

private:
    // Appends the head of the state block (the settings record, the group
    // count and the selected group) and returns the group count; the caller
    // holds the render lock.
    static int32_t appendHead(juce::MemoryBlock& destination, const MInstrument& engine);
    static int32_t readInt32(const uint8_t* bytes);
    static void appendInt32(juce::MemoryBlock& destination, int32_t value);
};
