#pragma once
#include "records/GroupSettings.h"
#include "records/InstrumentSettings.h"
#include <cstdint>
#include <vector>

// What threads other than the audio thread may know of the engine's playing
// state: one consistent moment, taken between two blocks (or in an exclusive
// section while no block runs) and published by SnapshotExchange. It holds
// everything a saved state holds (the settings record, the group records,
// the selected group) and what the editor shows (which groups are active,
// the pitch bend, the controllers). The group names, the skin and the rest of
// the instrument's structure change only in a load and are read from the
// engine itself (EngineControl).
struct EngineSnapshot
{
    // Counts the publications of the engine, from 1.
    uint64_t publication = 0;
    // Hand-overs applied when it was taken (EngineControl tickets).
    uint64_t handOversApplied = 0;
    // Host value writes (EngineControl::writeHostValue) it holds: every one
    // of the first that many is in it.
    uint64_t hostValueWritesTaken = 0;
    // The group list it describes (MInstrument::getGroupListGeneration).
    uint64_t groupListGeneration = 0;
    // The newest group record version it holds: records change version
    // whenever the engine changes them.
    uint64_t recordsVersion = 0;
    InstrumentSettings settings {};
    // The current group's index, or -1 for none.
    int32_t currentGroup = -1;
    std::vector<GroupSettings> groups;
    // 1 where the group is in the engine's active list (GroupSettings::active
    // says what a file stored, which may differ).
    std::vector<uint8_t> groupActive;
    float pitchBend = 0.0f;
    uint8_t controllers[128] {};
    uint8_t program = 0;

    int32_t getNumGroups() const { return static_cast<int32_t>(groups.size()); }
    const GroupSettings* getGroup(int32_t index) const
    {
        return index >= 0 && index < getNumGroups() ? &groups[static_cast<size_t>(index)] : nullptr;
    }
    bool isGroupActive(int32_t index) const
    {
        return index >= 0 && index < getNumGroups() && groupActive[static_cast<size_t>(index)] != 0;
    }
};
