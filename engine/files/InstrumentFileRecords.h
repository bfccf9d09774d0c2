#pragma once
#include "records/GroupSettings.h"
#include "records/InstrumentSettings.h"
#include <cstdint>
#include <string>
#include <vector>

// The settings records of an instrument file as a whole load leaves them in
// the engine, read without its samples: the instrument's settings record and
// each group's record, kept within what the plug-in's own controls can set
// (SettingsBounds), the first group active when the file names none, and the
// first group selected. What a saved state of the instrument holds before it
// has loaded (a save while its load is still on its way).
//
// The file is read as InstrumentFileReader reads it (that class describes the
// layout), stepping over images, skins and sample blocks; only the records
// are kept. Everything read is checked before it is used, as there.
struct InstrumentFileRecords
{
    InstrumentSettings settings {};
    std::vector<GroupSettings> groups;
    // The group a load selects: 0, or -1 when there is none.
    int32_t selectedGroup = -1;

    // False, with the records left as they were, when the file cannot be
    // read to the end of its last group record (its load would fail too).
    // Touches no engine.
    bool read(const std::string& path);
};
