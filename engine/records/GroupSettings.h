/*
 * Holds one group's settings in a fixed layout that is copied to and from storage as raw bytes, so
 * the field order, the widths and the reserved tail are the stored format itself. The
 * static_asserts below pin the size and every offset, so a changed or reordered field stops the
 * build instead of shifting stored data. After a read, SettingsBounds::bound(GroupSettings&)
 * clamps the envelope scales, gain, pan and tune.
 */
#pragma once
#include "records/RecordTypes.h"
#include <cstddef>

// Settings at the head of every group: 580 bytes, stored byte for byte.
struct GroupSettings
{
    int32_t activation;      // 0 always, 1 MIDI channel, 2 key switch, 3 controller range, 4 program, 5 manual
    int32_t midiChannel;
    int32_t keySwitch;
    int32_t controller;
    int32_t controllerLow;
    int32_t controllerHigh;
    int32_t program;
    int32_t zoneChoice;      // 0 stack, 1 round robin, 2 random robin, 3 total random
    // SettingsBounds keeps each of the four scales within 0 to 2 and turns a non-finite one into
    // 1.
    float attackScale;
    float decayScale;
    float sustainScale;
    float releaseScale;
    int32_t keyLow;
    int32_t keyHigh;
    int32_t velocityHigh;    // high before low, as stored
    int32_t velocityLow;
    int32_t releaseTrigger;
    float releaseTriggerDecay; // milliseconds
    // Only an upper bound of +6 dB applies; a non-finite value becomes 0 dB.
    float gain;              // dB
    int32_t disabled;
    int32_t outputBus;       // 0..15
    float pan;
    int32_t active;          // only 1 counts
    // A tune beyond ±12 semitones, or one that is not finite, is reset to 0 rather than clamped to
    // the nearer end.
    float tune;              // semitones
    // The 24 four-byte fields end at byte 96, and 96 + 484 gives the 580-byte record.
    uint8_t reserved96[484];
};

// Copying with memcpy is defined only for trivially copyable types.
static_assert(std::is_trivially_copyable<GroupSettings>::value, "stored byte for byte");
static_assert(sizeof(GroupSettings) == 580, "GroupSettings is 580 bytes");
static_assert(offsetof(GroupSettings, activation) == 0, "");
static_assert(offsetof(GroupSettings, midiChannel) == 4, "");
static_assert(offsetof(GroupSettings, keySwitch) == 8, "");
static_assert(offsetof(GroupSettings, controller) == 12, "");
static_assert(offsetof(GroupSettings, controllerLow) == 16, "");
static_assert(offsetof(GroupSettings, controllerHigh) == 20, "");
static_assert(offsetof(GroupSettings, program) == 24, "");
static_assert(offsetof(GroupSettings, zoneChoice) == 28, "");
static_assert(offsetof(GroupSettings, attackScale) == 32, "");
static_assert(offsetof(GroupSettings, decayScale) == 36, "");
static_assert(offsetof(GroupSettings, sustainScale) == 40, "");
static_assert(offsetof(GroupSettings, releaseScale) == 44, "");
static_assert(offsetof(GroupSettings, keyLow) == 48, "");
static_assert(offsetof(GroupSettings, keyHigh) == 52, "");
static_assert(offsetof(GroupSettings, velocityHigh) == 56, "");
static_assert(offsetof(GroupSettings, velocityLow) == 60, "");
static_assert(offsetof(GroupSettings, releaseTrigger) == 64, "");
static_assert(offsetof(GroupSettings, releaseTriggerDecay) == 68, "");
static_assert(offsetof(GroupSettings, gain) == 72, "");
static_assert(offsetof(GroupSettings, disabled) == 76, "");
static_assert(offsetof(GroupSettings, outputBus) == 80, "");
static_assert(offsetof(GroupSettings, pan) == 84, "");
static_assert(offsetof(GroupSettings, active) == 88, "");
static_assert(offsetof(GroupSettings, tune) == 92, "");
static_assert(offsetof(GroupSettings, reserved96) == 96, "");
