#pragma once
#include "records/InstrumentSettings.h"
#include "model/RandomSource.h"
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class BinaryFile;
class MDSVoice;
class MGroup;
class MInstrument;
class MVoice;

// The instrument an engine plays, set aside while a load reads another one
// into the emptied engine. A load that fails gives it back exactly as it was;
// one that succeeds lets it go. So a file that turns out bad never silences
// what was playing.
//
// Set aside are the parts a load replaces or rebuilds: the groups with their
// zones, the voice pool with its voices as they are (a held note goes on once
// the render comes back), the active list and the current group, the settings
// record, the name, author, notes, background image, skin and strings, the
// instrument file that embedded samples read from, the group list's
// generation (hand-overs stamped with it still apply), the generator that
// seeds each new group's random zone choice, and the host block the zones
// were read for (unless the host's largest block changed meanwhile: then the
// instrument takes the new one as it would have without the load). What the
// render derives from the settings (gains, pan, filter, LFO, effects) is not
// touched while a load reads, so nothing needs recomputing when the
// instrument comes back.
//
// Render side, inside the load's exclusive section: zone teardown stops the
// engine's voices, and the voice pool changes hands under the stream-pass
// lock, so the streaming thread serves either pool whole or neither.
class PreviousInstrument
{
public:
    // Moves the engine's instrument aside: the engine is left without groups,
    // voices, active or current group, name, author, notes, image, skin,
    // strings or embedded-sample file. Its settings record stays as it is
    // (the load reads over it) and is copied aside.
    explicit PreviousInstrument(MInstrument& engine);
    // Gives the instrument back unless discard() was called: whatever the
    // load built (groups, voices, embedded-sample file) is deleted first. Also
    // when the load ends by an exception.
    ~PreviousInstrument();
    PreviousInstrument(const PreviousInstrument&) = delete;
    PreviousInstrument& operator=(const PreviousInstrument&) = delete;

    // The load succeeded: the old voices are stopped and destroyed, then the
    // old groups and zones, then the old embedded-sample file they read.
    void discard();

    // What the instrument set aside holds, in the bytes a load's memory
    // budget counts: its streaming voices' blocks and its zones' sample data.
    // It stays in memory until the load ends, so the load reads the new
    // instrument with what it leaves of the budget.
    int64_t getBytesHeld() const { return bytesHeld; }

private:
    void giveBack();

    MInstrument& engine;
    bool holding = true;

    InstrumentSettings settings;
    std::string name;
    std::string author;
    std::string notes;
    std::string skin;
    std::vector<uint8_t> backgroundImage;
    std::vector<std::string> strings;
    std::vector<std::unique_ptr<MGroup>> groups;
    std::vector<MGroup*> activeGroups;
    MGroup* currentGroup = nullptr;
    int32_t currentGroupIndex = -1;
    std::vector<std::unique_ptr<MVoice>> voices;
    std::vector<MDSVoice*> streamingVoices;
    bool hadStreamingVoices = false;
    std::unique_ptr<BinaryFile> embeddedFile;
    uint64_t groupListGeneration = 0;
    RandomSource random;
    int32_t zoneHostBlock = 0;
    int64_t bytesHeld = 0;
};
