#pragma once
#include "records/GroupSettings.h"
#include "records/InstrumentSettings.h"
#include "control/EngineCommand.h"
#include "control/EngineSnapshot.h"
#include "control/StateImage.h"
#include <juce_core/juce_core.h>
#include <cstddef>
#include <cstdint>

class MInstrument;

// The plug-in's saved state, as hosts store it: the current instrument's path
// in UTF-8 with a terminating 0, then the state block: the engine's
// InstrumentSettings record (592 bytes), the group count and the selected
// group (signed 32-bit, little-endian), then one GroupSettings record
// (580 bytes) per group. No header, magic or version.
//
// Everything here works on plain bytes, engine snapshots and the engine; it
// needs nothing of the plug-in, so fuzzers and engine-level tools can use it
// as it is. The state is written from an EngineSnapshot (one moment of the
// engine, published between two blocks) and taken back through the engine's
// control as one StateImage, which the engine applies between two blocks.
//
// Chunks come from outside: every size and count is checked before use, with
// 64-bit arithmetic.
class PluginStateChunk
{
public:
    using Applied = StateImage::Applied;

    static constexpr int maxPathBytes = 4095;
    static constexpr size_t settingsSize = sizeof(InstrumentSettings);
    static constexpr size_t groupRecordSize = sizeof(GroupSettings);
    // Offsets inside the state block.
    static constexpr size_t groupCountOffset = 592;
    static constexpr size_t selectedGroupOffset = 596;
    static constexpr size_t groupsOffset = 600;
    static constexpr size_t headSize = 600;

    //==== Writing ==========================================================
    // Appends path (cut to the whole characters that fit in maxPathBytes) and
    // its 0 byte.
    static void appendPath(juce::MemoryBlock& destination, const juce::String& path);
    // Appends the state block of a snapshot.
    static void appendBlock(juce::MemoryBlock& destination, const EngineSnapshot& snapshot);
    // The whole chunk: path, then the snapshot's state block.
    static void write(juce::MemoryBlock& destination, const juce::String& path, const EngineSnapshot& snapshot);
    // The same from an engine read directly: only where nothing else touches
    // the engine (a bare engine in tests and tools).
    static void write(juce::MemoryBlock& destination, const juce::String& path, const MInstrument& engine);

    //==== Reading ==========================================================
    // Splits a chunk at its first 0 byte into the path (decoded from a
    // terminated copy) and a copy of the bytes after it. False, with path and
    // block left empty, for no data, a size <= 0 or a chunk without a 0 byte.
    // Bytes of the path that are not UTF-8 become U+FFFD.
    static bool split(const void* data, int size, juce::String& path, juce::MemoryBlock& block);

    // The bytes a block with count group records takes; -1 for a negative
    // count.
    static int64_t blockSizeFor(int64_t count);

    // The playing settings: what a restore takes back (StateImage).
    static void copyPlayingSettings(const InstrumentSettings& from, InstrumentSettings& to)
    {
        StateImage::copyPlayingSettings(from, to);
    }
    static bool playingFloatsAreFinite(const InstrumentSettings& settings)
    {
        return StateImage::playingFloatsAreFinite(settings);
    }

    // Reads a state block into an image: false (nothing to take back) for a
    // block shorter than its head or whose playing values are not all finite
    // numbers; the group records are in the image only when the block holds
    // every record its count states.
    static bool readImage(const void* block, size_t size, StateImage& image);

    // Takes a state block back into the engine: the playing settings (then
    // the engine re-applies them), and, when the group count matches the
    // engine's and the block holds every record, each group's record, the
    // active groups and the selected group, all between two blocks. Waits
    // until the engine took it (the next block, or at once while no block
    // comes); never while a load runs on the calling thread.
    // requestTicket: when the host asked for the state (the host values
    // written after it go on top of it; 0: none).
    static Applied apply(const void* block, size_t size, MInstrument& engine, uint64_t requestTicket = 0);

    // Writes a host value (a settings or group field write, as the engine's
    // host value slots hold it) into the whole chunk that starts at
    // chunkStart in destination: into its settings record when the block
    // holds its head, into a group's record when the block holds every
    // record its count states and the group is among them; nothing
    // otherwise. A save of a restore that has not been taken back yet keeps
    // what the host wrote after it asked for it.
    static void overlay(juce::MemoryBlock& destination, size_t chunkStart, const EngineCommand& write);

private:
    static int32_t readInt32(const uint8_t* bytes);
    static void appendInt32(juce::MemoryBlock& destination, int32_t value);
};
