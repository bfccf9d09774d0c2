/*
 * Holds one zone's settings in a fixed layout that is copied as raw bytes, so the field order and
 * widths are the stored format. The static_asserts pin every offset and the 608-byte size.
 * SettingsBounds::bound(ZoneSettings&) bounds only the gain and the fine tune.
 */
#pragma once
#include "records/RecordTypes.h"
#include <cstddef>

// Settings at the head of every zone: 608 bytes, stored byte for byte.
// Frame numbers count frames of the zone's sample; end and loop end are exclusive.
struct ZoneSettings
{
    int32_t rootNote;
    int32_t keyLow;
    int32_t keyHigh;
    int32_t velocityHigh;    // high before low, as stored
    int32_t velocityLow;
    int32_t playMode;        // 0 normal, 1 one-shot, 2 loop
    // Six int32 fields fill bytes 0 to 23, so the first int64 falls on an 8-aligned offset with no
    // padding. The streaming voice reads a negative start as 0. It treats the loop as active only
    // in play mode 2 with loopStart >= 0 and loopEnd > loopStart.
    int64_t start;
    int64_t end;
    int64_t loopStart;
    int64_t loopEnd;
    // Capped at +24 dB with no lower bound; a non-finite gain becomes 0 dB.
    float gain;              // dB
    float pan;
    float attack;            // milliseconds
    float decay;             // milliseconds
    float sustain;           // dB
    float release;           // milliseconds
    // A value beyond ±1200 cents, or one that is not finite, is reset to 0.
    float fineTune;          // cents
    int32_t fixedPitch;
    int32_t ignoreVelocity;
    int32_t exclusiveGroup;
    int32_t loopCrossfade;   // 0 none, 1 4800, 2 9600, 3 48000 frames
    // The sum 100 + 508 = 608 is a multiple of 8, so the int64 members add no tail padding.
    uint8_t reserved100[508];
};

static_assert(std::is_trivially_copyable<ZoneSettings>::value, "stored byte for byte");
static_assert(sizeof(ZoneSettings) == 608, "ZoneSettings is 608 bytes");
static_assert(offsetof(ZoneSettings, rootNote) == 0, "");
static_assert(offsetof(ZoneSettings, keyLow) == 4, "");
static_assert(offsetof(ZoneSettings, keyHigh) == 8, "");
static_assert(offsetof(ZoneSettings, velocityHigh) == 12, "");
static_assert(offsetof(ZoneSettings, velocityLow) == 16, "");
static_assert(offsetof(ZoneSettings, playMode) == 20, "");
static_assert(offsetof(ZoneSettings, start) == 24, "");
static_assert(offsetof(ZoneSettings, end) == 32, "");
static_assert(offsetof(ZoneSettings, loopStart) == 40, "");
static_assert(offsetof(ZoneSettings, loopEnd) == 48, "");
static_assert(offsetof(ZoneSettings, gain) == 56, "");
static_assert(offsetof(ZoneSettings, pan) == 60, "");
static_assert(offsetof(ZoneSettings, attack) == 64, "");
static_assert(offsetof(ZoneSettings, decay) == 68, "");
static_assert(offsetof(ZoneSettings, sustain) == 72, "");
static_assert(offsetof(ZoneSettings, release) == 76, "");
static_assert(offsetof(ZoneSettings, fineTune) == 80, "");
static_assert(offsetof(ZoneSettings, fixedPitch) == 84, "");
static_assert(offsetof(ZoneSettings, ignoreVelocity) == 88, "");
static_assert(offsetof(ZoneSettings, exclusiveGroup) == 92, "");
static_assert(offsetof(ZoneSettings, loopCrossfade) == 96, "");
static_assert(offsetof(ZoneSettings, reserved100) == 100, "");
