#pragma once
#include "BinaryFile.h"
#include "MInstrument.h"
#include "control/EngineControl.h"
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class MInstrument;
class MGroup;
class MZone;

// Reads instrument files (.vrx) into an engine.
//
// Layout, little-endian: "VRX ", int32 version (200 and above), uint8
// embedded flag, name, author, InstrumentSettings (592 bytes), notes, int32
// image length and the image, skin, int32 string count and the strings,
// int32 group count and the groups. A string is its bytes and a NUL. A group
// is its name, GroupSettings (580 bytes), an int32 zone count and the zones; a
// zone is its sample name, in an embedded file the sample's block when this is
// the first zone naming that sample, and ZoneSettings (608 bytes).
//
// A load is whole or it fails. The instrument playing before it is set aside
// (PreviousInstrument) while the file is read into the emptied engine, and
// comes back exactly as it was, its voices playing on, when the load fails:
// the file cannot be read to the end of its last group record (it is cut, or
// a sample block's header does not describe a block of the instrument's
// format inside the file, so nothing after it can be found), it is not an
// instrument file, the delegate cancelled, memory ran out, or the memory
// budget or the zone-map bound would be passed. Only a whole load replaces
// the instrument, in one step, inside the load's exclusive section.
//
// Everything read from the file is checked before it is used: lengths and
// counts never allocate or loop beyond what the file holds. A well-formed
// block is always stepped over by its own size, also one that does not open
// (no sound, or more than two channels): only the zones naming it are lost,
// as a sample file that does not open loses only its zones; the load is still
// whole. Bytes after the last group record are ignored. The settings records
// are kept within what the plug-in's own controls can set (SettingsBounds).
// A voice pool beyond what the instrument set aside leaves of the load's
// memory budget, a zone that would take the zone maps beyond maxCellSlots, or
// the zones' sample data beyond what the two leave, is refused before it
// allocates.
class InstrumentFileReader
{
public:
    static constexpr size_t textLimit = 1024;           // name, author, notes, strings, sample names
    static constexpr size_t skinLimit = 52428800;       // the player skin
    static constexpr int32_t minimumVersion = 200;
    static constexpr int32_t maxMissingSampleAttempts = 3;
    // What the zone maps of all groups may hold, in pointer-sized slots
    // (MGroup::getCellSlots): 2^24, 128 MB (the heap's own overhead and the
    // cells' spare capacity come on top, at most about as much again). A group over the whole keyboard
    // takes about 49,000 for its rows plus one per zone and cell covered, so
    // a large instrument (thousands of zones over a few keys each, tens of
    // groups) takes a few million at most; a hostile file of many wide zones
    // sharing one block, or of many groups, would otherwise ask for
    // gigabytes. Reaching it fails the load.
    static constexpr int64_t maxCellSlots = int64_t {1} << 24;
    // What the instrument set aside during a load (PreviousInstrument) and
    // the one it reads may hold together, in bytes: the old instrument's
    // stream blocks and sample data (it stays in memory until the load
    // ends), then the new voice pool's stream blocks
    // (MInstrument::voicePoolBytes), then the new zones' sample data
    // (preloads or whole samples, and loop crossfade sources). Each zone holds
    // its own data: a streaming zone B frames even for a one-frame sample, a
    // fully loaded zone its own copy even of a block other zones share; and
    // the pool takes two blocks per voice whatever the zones hold. So a file
    // of a few kilobytes could otherwise ask for many gigabytes. A pool or a
    // zone that would take the total beyond the budget is refused before it
    // allocates, and the load fails. The budget is half the machine's
    // physical memory (8 GiB when that cannot be told): an instrument needing
    // more would not play without swapping anyway. A load's peak is the old
    // instrument and the new one, so the two together stay within it.
    static int64_t getZoneMemoryBudget();
    // Replaces the budget for the loads that start after it (tests); 0 or
    // less gives back the machine's.
    static void setZoneMemoryBudget(int64_t bytes);

    // Replaces the engine's instrument by the file's, its controller resets
    // taking effect at the section's end before the MIDI held back during the
    // load (MInstrument::applyHeldBackEvents). False, with the
    // engine exactly as it was before the call, when the load is not whole
    // (see above) or the file cannot be opened. Marks the engine loading and
    // takes its render lock for the whole load except while the delegate
    // looks for a missing sample; the caller must not hold it. Never throws.
    // A successful load ends by having the host values written after
    // hostRequestTicket (the ticket of the host's request, 0: none) applied
    // on top of the file's settings, in the same section.
    static bool load(MInstrument& engine, const std::string& path, uint64_t hostRequestTicket = 0);

    // The colour stored in the file's settings, with its name (or author) in
    // text; 0 and text unchanged when the file cannot be opened or does not
    // begin with the magic. The version plays no part. Touches no engine.
    static int32_t readHeader(const std::string& path, std::string& text, bool wantAuthor);

    // Where a zone's sample lies: absolute names stay as they are; other names
    // are relative to the instrument's folder, with "\" or "/" separating and
    // every "..\" taking one folder off the instrument's folder (the name
    // keeps only what follows the last one). The result uses "/".
    static std::string resolveSamplePath(const std::string& instrumentPath, const std::string& sampleName);

    // Reads a NUL-terminated string of at most limit bytes (reading limit + 1
    // bytes at most; a longer text keeps its first limit bytes). False, with
    // value unchanged, when the end of the file comes first.
    static bool readString(BinaryFile& file, size_t limit, std::string& value);
    // Steps over such a string without keeping it (a skin may take
    // megabytes); false when the end of the file comes first.
    static bool skipString(BinaryFile& file, size_t limit);

private:
    // readString and skipString: the text goes into text unless it is null.
    static bool walkString(BinaryFile& file, size_t limit, std::string* text);
    InstrumentFileReader(MInstrument& engine, const std::string& path, uint64_t hostRequestTicket);

    bool run();
    // The reading parts: false as soon as the load cannot be whole.
    bool readInstrument();
    bool readRecord(void* destination, size_t bytes);
    bool readInt(int32_t& value);
    bool readText(size_t limit, std::string& value);
    bool readGroups();
    bool readZone(MGroup& group, int32_t zoneIndex, int32_t zoneCount, int32_t groupIndex, int32_t groupCount);
    bool locateBlock(const std::string& sampleName, int64_t& blockPosition, int64_t& positionAfter);
    // A zone opened with what is left of the zone memory budget.
    std::unique_ptr<MZone> openZone(const std::string& samplePath, BinaryFile* container, int64_t offset);
    bool takeZoneSettings(MZone& zone);
    bool skipZoneSettings();
    std::string askForMissingSample(const std::string& fullPath);

    MInstrument& engine;
    const std::string path;
    const uint64_t hostRequestTicket;
    std::unique_ptr<BinaryFile> ownedFile;
    BinaryFile* file = nullptr;
    int64_t fileSize = 0;
    bool embedded = true;
    std::map<std::string, int64_t> blockPositions;
    int32_t failedAttempts = 0;
    int64_t cellSlotsUsed = 0;
    const int64_t zoneMemoryBudget;
    // Of the budget: the instrument set aside, the new pool, the new zones.
    int64_t zoneBytesUsed = 0;
    // The engine counts as loading for the reader's whole life, also while
    // the owner lock is let go; released after the exclusive section
    // (declared before it).
    MInstrument::LoadMark loadMark;
    std::unique_ptr<EngineControl::Exclusive> access;
};
