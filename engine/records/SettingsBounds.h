#pragma once
#include "records/GroupSettings.h"
#include "records/InstrumentSettings.h"
#include "records/ZoneSettings.h"

// The ranges of the stored settings that the plug-in's own controls write.
// Numbers from an instrument file or a host's state are outside input: a file
// must not set what no host parameter, player control or MIDI controller can
// set. Each such field is kept within what those controls write (the union of
// their ranges); a value that is not a finite number takes the field's
// default. Values inside the ranges, which is what a normal instrument
// stores, are never changed.
//
// Levels are bounded from above only: a gain below a control's lowest value
// only makes the instrument quieter (and the engine keeps its own rules for
// very low levels: a master gain under -120 dB is silence, a group gain of
// -30 dB or less silences the group, a zone whose gains add up to less than
// -120 dB is silent). The velocity gain's two terms are
// bounded on the sides that raise the level at full velocity.
//
// The tunings are the one exception to clamping: a tuning outside its range
// (or not a number) names no pitch the instrument can mean, so it takes its
// default, as every other stored value that makes no sense does, instead of
// the nearest end of the range. The fine tune shares the group tune's span
// (the two add up, in cents): together they stay within the pitch table.
//
// Callers: the instrument file reader for every record it reads, the engine's
// updateSettings (every writer of the instrument settings ends with it), the
// group's invalidateZones and updateZones (every writer of group settings
// ends with one), and the voice and the zone for the tunings and the group
// and zone gains they play.
class SettingsBounds
{
public:
    // The host parameters and the player's controls take their upper ends
    // from here, so a control and the bound never part.
    // The master and the group gains: host "Gain" parameters (-60 to +6 dB),
    // the player's gain knobs (-30 to +6 dB), controller 7 (-60 to 0 dB).
    static constexpr float maxGainDb = 6.0f;
    // The player's velocity knobs: low -60 to 0 dB, high -30 to 0 dB.
    static constexpr int32_t maxVelocityLowDb = 0;
    static constexpr int32_t minVelocityHighDb = -30;
    static constexpr int32_t maxVelocityHighDb = 0;
    // Glide: the host parameter stores 0 to 1, the player's knob 0 to 1000 (ms).
    static constexpr float maxGlideTimeMs = 1000.0f;
    // LFO rate: the host parameter 0.001 to 20 Hz, the player's knob 0.02 to 20.02 Hz.
    static constexpr float minLfoRate = 0.001f;
    static constexpr float maxLfoRate = 20.02f;
    // Delay time: the host parameter 0 to 8 seconds (the lines' length).
    static constexpr float maxDelayTime = 8.0f;
    // Group envelope scales: host parameters, knobs and controllers 0 to 2.
    static constexpr float maxEnvelopeScale = 2.0f;
    // Group tune: host parameter and knob, -12 to +12 semitones.
    static constexpr float maxGroupTune = 12.0f;
    // Zone fine tune, in cents: the group tune's span.
    static constexpr float maxFineTuneCents = 1200.0f;
    // Zone gain: no control writes it; it is the trim that evens out samples
    // recorded at different levels. +24 dB lifts a sample whose peak lies
    // 24 dB below full scale (using 12 of 16 bits) to full scale, more than
    // such a trim needs; with the group's and the master's +6 dB on top a
    // zone plays at most 36 dB above its sample.
    static constexpr float maxZoneGainDb = 24.0f;

    // Bounds the instrument settings in place (the playing fields; the
    // voice-resource pairs are the engine's own business).
    static void bound(InstrumentSettings& settings);
    static void bound(GroupSettings& settings);
    static void bound(ZoneSettings& settings);

    // The group gain, in dB, that the zones take (not a number counts as 0).
    static float groupGainDb(float decibels);
    // The zone gain, in dB, that the zone plays (not a number counts as 0).
    static float zoneGainDb(float decibels);
    // The tunings a voice plays.
    static float groupTune(float semitones);
    static float fineTune(float cents);
};
