/*
 * Holds an instrument's engine settings in a fixed layout that is read and written as raw bytes,
 * so the field order and widths are the stored format. Every field is four bytes wide up to the
 * reserved tail, and the static_asserts pin each offset and the total size, so an edit that would
 * move stored data stops the build. After a read, SettingsBounds::bound clamps the float playing
 * fields and gives non-finite ones defaults. It leaves the voice-resource pairs, the integer mode
 * fields and the colour as stored.
 */
#pragma once
#include "records/RecordTypes.h"
#include <cstddef>

// Engine settings of one instrument: 592 bytes, stored byte for byte in the
// instrument file and the plug-in state. The voice-resource values come in
// pairs: the active copy is what the running engine uses, the stored copy what
// a loaded instrument asks for.
struct InstrumentSettings
{
    // Each resource setting sits directly before its stored twin, so the four pairs fill bytes 0
    // to 31.
    int32_t streamBufferFrames;
    int32_t storedStreamBufferFrames;
    int32_t store16Bit;
    int32_t storedStore16Bit;
    int32_t diskStreaming;
    int32_t storedDiskStreaming;
    int32_t polyphony;
    int32_t storedPolyphony;
    int32_t interpolation;   // 0 linear, 1 cubic, 2 optimal
    int32_t velocityCurve;   // 0, 1 or 2
    int32_t playMode;        // 0 polyphonic, 1 monophonic, 2 legato
    // Bounded to 0..1000 ms; a non-finite value becomes 0.
    float glideTime;         // milliseconds
    // Only capped at +6 dB: any lower value is kept, and a non-finite one becomes 0 dB.
    float gain;              // dB
    float pan;               // -1 .. 1
    int32_t lfoShape;        // LfoShape
    int32_t lfoTarget;       // LfoTarget
    int32_t lfoDepthSource;  // 0 nothing, 1 mod wheel, 2 poly aftertouch, 3 velocity
    // Clamped to 0.001..20.02 Hz; a non-finite rate falls back to 3 Hz.
    float lfoRate;           // Hz
    float lfoDepth;          // 0..1, semitones for the pitch target
    float reverbSend;        // 0..1
    // Capped at 0 dB with no lower bound, while velocityHighDb is held within -30..0 dB.
    int32_t velocityLowDb;
    int32_t velocityHighDb;
    // Padding that keeps filterType at byte 92 and everything after it where stored data expects
    // it.
    uint8_t reserved88[4];
    int32_t filterType;      // 0 none, 1 low-pass, 2 high-pass
    float filterCutoff;      // 0..1
    uint32_t colour;         // ARGB
    int32_t clipOutput;
    int32_t distortionEnabled;
    // When bounded to 0..1, a non-finite drive, gain and mix fall back to 1, 0.7 and 0.5.
    float distortionDrive;
    float distortionGain;
    float distortionMix;
    int32_t fixedVelocity;   // 0 off, 1..127 fixed, anything else off
    int32_t cabinetEnabled;
    // The right sync comes before delayEnabled and the left one after delayTime; the stored order
    // is kept as it is.
    int32_t delaySyncRight;  // 0..13, 0 = free time
    int32_t delayEnabled;
    // Bounded to 0..8 s, with 0.25 s for a non-finite value.
    float delayTime;         // seconds
    int32_t delaySyncLeft;   // 0..13, 0 = free time
    float delayFeedback;
    float delayMix;
    int32_t chorusEnabled;
    float chorusRate;
    float chorusDepth;
    float chorusMix;
    int32_t reverbEnabled;
    // Like the other reverb values this is bounded to 0..1; a non-finite size, damping, width and
    // mix become 0.6, 1, 0.7 and 0.5.
    float reverbSize;
    float reverbDamping;
    float reverbWidth;
    float reverbMix;
    // The fields end at byte 192, and 192 + 400 gives the 592-byte record.
    uint8_t reserved192[400];
};

// Copying with memcpy is defined only for trivially copyable types.
static_assert(std::is_trivially_copyable<InstrumentSettings>::value, "stored byte for byte");
static_assert(sizeof(InstrumentSettings) == 592, "InstrumentSettings is 592 bytes");
static_assert(offsetof(InstrumentSettings, streamBufferFrames) == 0, "");
static_assert(offsetof(InstrumentSettings, storedStreamBufferFrames) == 4, "");
static_assert(offsetof(InstrumentSettings, store16Bit) == 8, "");
static_assert(offsetof(InstrumentSettings, storedStore16Bit) == 12, "");
static_assert(offsetof(InstrumentSettings, diskStreaming) == 16, "");
static_assert(offsetof(InstrumentSettings, storedDiskStreaming) == 20, "");
static_assert(offsetof(InstrumentSettings, polyphony) == 24, "");
static_assert(offsetof(InstrumentSettings, storedPolyphony) == 28, "");
static_assert(offsetof(InstrumentSettings, interpolation) == 32, "");
static_assert(offsetof(InstrumentSettings, velocityCurve) == 36, "");
static_assert(offsetof(InstrumentSettings, playMode) == 40, "");
static_assert(offsetof(InstrumentSettings, glideTime) == 44, "");
static_assert(offsetof(InstrumentSettings, gain) == 48, "");
static_assert(offsetof(InstrumentSettings, pan) == 52, "");
static_assert(offsetof(InstrumentSettings, lfoShape) == 56, "");
static_assert(offsetof(InstrumentSettings, lfoTarget) == 60, "");
static_assert(offsetof(InstrumentSettings, lfoDepthSource) == 64, "");
static_assert(offsetof(InstrumentSettings, lfoRate) == 68, "");
static_assert(offsetof(InstrumentSettings, lfoDepth) == 72, "");
static_assert(offsetof(InstrumentSettings, reverbSend) == 76, "");
static_assert(offsetof(InstrumentSettings, velocityLowDb) == 80, "");
static_assert(offsetof(InstrumentSettings, velocityHighDb) == 84, "");
static_assert(offsetof(InstrumentSettings, reserved88) == 88, "");
static_assert(offsetof(InstrumentSettings, filterType) == 92, "");
static_assert(offsetof(InstrumentSettings, filterCutoff) == 96, "");
static_assert(offsetof(InstrumentSettings, colour) == 100, "");
static_assert(offsetof(InstrumentSettings, clipOutput) == 104, "");
static_assert(offsetof(InstrumentSettings, distortionEnabled) == 108, "");
static_assert(offsetof(InstrumentSettings, distortionDrive) == 112, "");
static_assert(offsetof(InstrumentSettings, distortionGain) == 116, "");
static_assert(offsetof(InstrumentSettings, distortionMix) == 120, "");
static_assert(offsetof(InstrumentSettings, fixedVelocity) == 124, "");
static_assert(offsetof(InstrumentSettings, cabinetEnabled) == 128, "");
static_assert(offsetof(InstrumentSettings, delaySyncRight) == 132, "");
static_assert(offsetof(InstrumentSettings, delayEnabled) == 136, "");
static_assert(offsetof(InstrumentSettings, delayTime) == 140, "");
static_assert(offsetof(InstrumentSettings, delaySyncLeft) == 144, "");
static_assert(offsetof(InstrumentSettings, delayFeedback) == 148, "");
static_assert(offsetof(InstrumentSettings, delayMix) == 152, "");
static_assert(offsetof(InstrumentSettings, chorusEnabled) == 156, "");
static_assert(offsetof(InstrumentSettings, chorusRate) == 160, "");
static_assert(offsetof(InstrumentSettings, chorusDepth) == 164, "");
static_assert(offsetof(InstrumentSettings, chorusMix) == 168, "");
static_assert(offsetof(InstrumentSettings, reverbEnabled) == 172, "");
static_assert(offsetof(InstrumentSettings, reverbSize) == 176, "");
static_assert(offsetof(InstrumentSettings, reverbDamping) == 180, "");
static_assert(offsetof(InstrumentSettings, reverbWidth) == 184, "");
static_assert(offsetof(InstrumentSettings, reverbMix) == 188, "");
static_assert(offsetof(InstrumentSettings, reserved192) == 192, "");
