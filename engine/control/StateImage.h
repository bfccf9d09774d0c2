#pragma once
#include "records/GroupSettings.h"
#include "records/InstrumentSettings.h"
#include <cstdint>
#include <vector>

// A saved state on its way into the engine: the settings record and the group
// records of a state block, checked and copied on the thread that took the
// block, then taken back by the engine in one step between two blocks
// (MInstrument::applyStateImage), so no block ever plays half of it.
struct StateImage
{
    // What taking it back did.
    enum class Applied
    {
        nothing,          // nothing usable (a short block, a playing value that is not a number)
        playingSettings,  // the group records did not fit the instrument
        everything
    };

    // The stored settings; only the playing settings are taken back.
    InstrumentSettings settings {};
    // The group count the block states and its selected group.
    int32_t groupCount = 0;
    int32_t selectedGroup = -1;
    // One record per group when the block holds them all; empty otherwise.
    std::vector<GroupSettings> groups;
    // The ticket of the host's restore request (EngineControl::takeTicket):
    // the host values written after it go on top once the image is taken
    // back (0: none).
    uint64_t requestTicket = 0;

    // The playing settings: what a restore takes back. Memory, streaming and
    // polyphony pairs, the reverb send, the colour, the clip switch and the
    // reserved bytes are the instrument file's and stay.
    static void copyPlayingSettings(const InstrumentSettings& from, InstrumentSettings& to);
    // True when every float among the playing settings is a finite number.
    static bool playingFloatsAreFinite(const InstrumentSettings& settings);
};
