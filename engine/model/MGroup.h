#pragma once
#include "records/GroupSettings.h"
#include "model/RandomSource.h"
#include "records/ZoneSettings.h"
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MZone;

// A set of zones with shared settings, and a map of 128 x 128 cells that lists
// for every note and velocity the zones that answer it, in zone order.
//
// Everything here is the render side of the engine (the audio thread inside
// the render, or an exclusive section; see MInstrument.h): chooseZone and the
// stack walk (nextLayerZone) change the round-robin and layer indexes and the
// group's random generator; a settings change marks the zones' coefficients
// out of date (invalidateZones), and each zone recomputes them when a voice
// next plays it, so a change costs the same however many zones there are. The
// zone list changes only through addZone and clearZones.
class alignas(64) MGroup
{
    // First, in the cache line that also holds the activation rule's fields
    // (the object starts a line): an activation pass over thousands of
    // groups reads two lines of each.
    bool inActiveList = false;
    // Its place in the engine's active list while it is there.
    size_t activeSlot = 0;

public:
    static constexpr int numNotes = 128;
    static constexpr int numVelocities = 128;

    // Default settings, empty name, no zones.
    MGroup();
    // Deletes every zone as clearZones does.
    ~MGroup();
    MGroup(const MGroup&) = delete;
    MGroup& operator=(const MGroup&) = delete;

    // The group defaults: all zero except controller 1, key high 127,
    // velocity high 127 and the four envelope scales 1.0.
    static GroupSettings defaultSettings();

    // Read and written as one record.
    GroupSettings settings;

    GroupSettings& getSettings() { return settings; }
    const GroupSettings& getSettings() const { return settings; }
    const std::string& getName() const { return name; }
    void setName(const std::string& newName) { name = newName; }

    // Takes ownership of the zone, links it to this group, computes its
    // coefficients and adds it to the cells it covers. False (nothing taken)
    // for none.
    bool addZone(MZone* zone);
    // Empties every cell and lists every zone again (needed after a zone's key
    // or velocity range changed).
    void rebuildZoneMap();
    // The zone that plays note and velocity by the group's zone choice
    // (1 round robin, 2 random without immediate repeat, 3 random; any value
    // outside 0..3 plays the cell's first zone), or none outside the group's
    // ranges, for an empty cell, or for a note or velocity outside 0..127.
    MZone* chooseZone(int32_t note, int32_t velocity);
    // One step of the stack walk over cell [note][velocity]: the next zone, or
    // none at the end (the walk then starts over).
    MZone* nextLayerZone(int32_t note, int32_t velocity);
    // Recomputes every zone's coefficients (after a settings or sample-rate change).
    void updateZones();
    // The settings changed: every zone's coefficients are out of date and are
    // recomputed when a voice next plays the zone (MZone::refreshCoefficients),
    // with the same arithmetic as updateZones.
    // Every writer of the group's settings ends here or with updateZones:
    // the record is kept within what the controls can set (SettingsBounds).
    void invalidateZones();
    // Counts the settings changes that zones must follow (invalidateZones).
    uint32_t getZoneGeneration() const { return zoneGeneration; }
    // The generator of random zone choice (its engine seeds it).
    RandomSource& getRandom() { return random; }
    // The same for the zones first .. first + count - 1 that exist (writers
    // that split a long recomputation into short holds of the render lock).
    void updateZoneRange(int32_t first, int32_t count);
    // Deletes every zone (each deletion stops the engine's voices first),
    // empties the zone list and the cells.
    void clearZones();

    int32_t getNumZones() const { return static_cast<int32_t>(zones.size()); }
    // The zone at index in adding order, or none when out of range.
    MZone* getZone(int32_t index) const;
    // The zones that answer note and velocity, in zone order (empty outside 0..127).
    const std::vector<MZone*>& getCell(int32_t note, int32_t velocity) const;

    // What the cells hold, in pointer-sized slots: every zone listed in a cell
    // takes one, and a note's row of 128 cells, and the table of rows, their
    // own sizes. A group without zones holds nothing; a full-range zone takes
    // 16,384 slots. Lets a reader of outside data bound what it may build.
    int64_t getCellSlots() const { return cellSlots; }
    // The slots that adding a zone with these ranges would take (0 for an
    // empty range).
    int64_t cellSlotsFor(const ZoneSettings& zone) const;

    int32_t getRoundRobinIndex() const { return roundRobinIndex; }
    int32_t getLayerIndex() const { return layerIndex; }

    // Whether the engine's active list holds this group (GroupSettings::active
    // says what a file stored, not what the engine does).
    bool isInActiveList() const { return inActiveList; }
    // Asks the processor to bring what an activation pass reads of this group
    // into the cache (the line of its rule fields and its place in the active
    // list, and the line of its disabled and active flags); changes nothing.
    void prefetchActivation() const
    {
        __builtin_prefetch(&settings.activation);
        __builtin_prefetch(&settings.disabled);
    }

private:
    // The engine's activation calls keep inActiveList and recordVersion; its
    // snapshots read them.
    friend class MInstrument;
    friend class EngineControl;
    using Cell = std::vector<MZone*>;
    // The cells a zone covers, clamped to the map.
    struct CellRange
    {
        int32_t keyLow, keyHigh, velocityLow, velocityHigh;
        bool empty() const { return keyLow > keyHigh || velocityLow > velocityHigh; }
    };
    static CellRange cellRangeOf(const ZoneSettings& zone);
    static constexpr int64_t rowSlots = numVelocities * static_cast<int64_t>(sizeof(Cell) / sizeof(MZone*));
    static constexpr int64_t tableSlots = numNotes;

    bool inGroupRange(int32_t note, int32_t velocity) const;
    const Cell* findCell(int32_t note, int32_t velocity) const;
    void addToCells(MZone* zone);
    void emptyCells();

    std::string name;
    std::vector<std::unique_ptr<MZone>> zones;
    int32_t roundRobinIndex = 0;
    int32_t layerIndex = 0;
    uint32_t zoneGeneration = 1;
    // The record's version as the engine's snapshots know it (MInstrument::touchGroup).
    uint64_t recordVersion = 0;
    // Its index in the engine's group list (groups are only appended or all
    // deleted).
    int32_t listIndex = 0;
    RandomSource random;
    // rows[note][velocity]; the cells own nothing. Most groups cover few
    // notes, and a file may hold many groups, so the table of rows is made
    // when the first zone lands in a cell, and a row when a zone first covers
    // its note. A missing row or table reads as empty cells.
    std::vector<std::unique_ptr<Cell[]>> rows;
    int64_t cellSlots = 0;
};
