#pragma once
#include <cstdint>

// One change that a thread other than the audio thread hands over to the
// engine (EngineControl): a small record, copied into a pre-allocated queue
// and applied by the audio thread at the start of its next block, in the
// order written (or, while no block comes, by the writer itself in an
// exclusive section). Groups are named by their index in the group list.
struct EngineCommand
{
    enum class Kind : uint8_t
    {
        // The 4-byte InstrumentSettings field at `offset` takes `bits`; with
        // reapplyFlag the settings are re-applied (updateSettings).
        settingsField,
        // The 4-byte GroupSettings field at `offset` of group `index` takes
        // `bits`; with reapplyFlag its zones' coefficients follow; with
        // notifyFlag the delegate hears of a settings change even when there
        // is no such group.
        groupField,
        // The pitch-bend position (float in `bits`), as MInstrument::setPitchBend.
        pitchBend,
        // Group `index` joins (activeFlag) or leaves the active list.
        groupActive,
        // Group `index` becomes the only active group and the current one.
        selectOnlyGroup,
        // The current group becomes group `index` (none when out of range).
        selectGroup,
        // Every playing voice releases (fastFlag: fast; onlyHeldFlag: only
        // those the sustain pedal holds).
        releaseVoices,
        // A saved state taken back: the state image in slot `index`.
        applyState
    };

    static constexpr uint8_t reapplyFlag = 1;
    static constexpr uint8_t notifyFlag = 2;
    static constexpr uint8_t activeFlag = 4;
    static constexpr uint8_t fastFlag = 8;
    static constexpr uint8_t onlyHeldFlag = 16;

    Kind kind = Kind::settingsField;
    uint8_t flags = 0;
    int32_t index = 0;
    uint32_t offset = 0;
    uint32_t bits = 0;
    // The group list generation the group index was read in (a load in
    // between drops the command); 0 applies to whatever groups there are.
    uint64_t generation = 0;
    // Where it stands among the engine's hand-overs, host values and host
    // requests (EngineControl::takeTicket), stamped when it is handed over.
    uint64_t ticket = 0;
};
