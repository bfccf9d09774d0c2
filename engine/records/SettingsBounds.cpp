/*
 * Implements the bounds declared in SettingsBounds.h with three helpers: one clamps a float into a
 * range, one caps it from above, and one resets an out-of-range tuning to 0. Each helper checks
 * finiteness first, so NaN and infinities get a fixed default. The bound overloads apply the
 * helpers to each record's fields in place. The gain and tune functions reuse the same helpers, so
 * the values played agree with the values loaded.
 */
#include "records/SettingsBounds.h"
#include <algorithm>
#include <cmath>

namespace
{
// Not a number or infinite: the default; otherwise within [low, high].
float within(float value, float low, float high, float fallback)
{
    // This check runs before clamping because std::max(low, NaN) returns low, so a NaN would
    // otherwise land on the low end instead of the default. For example, within(NaN, 0, 1, 0.5)
    // gives 0.5, and within(1.7, 0, 1, 0.5) gives 1.
    if (!std::isfinite(value))
        return fallback;
    return std::min(high, std::max(low, value));
}

// Not a number or infinite: the default; otherwise at most high.
float atMost(float value, float high, float fallback)
{
    if (!std::isfinite(value))
        return fallback;
    // There is no lower end: -200 dB stays -200 dB.
    return std::min(high, value);
}

int32_t within(int32_t value, int32_t low, int32_t high)
{
    return std::min(high, std::max(low, value));
}

// A tuning outside [-limit, limit] (or not a number) is no tuning: 0.
float tuning(float value, float limit)
{
    // The limit is inclusive: tuning(12, 12) keeps 12, while tuning(12.5, 12) gives 0.
    return std::isfinite(value) && std::fabs(value) <= limit ? value : 0.0f;
}

void unitValue(float& value, float fallback)
{
    value = within(value, 0.0f, 1.0f, fallback);
}
} // namespace

void SettingsBounds::bound(InstrumentSettings& s)
{
    // Defaults as a fresh engine sets them (0 for the glide and the cutoff).
    s.glideTime = within(s.glideTime, 0.0f, maxGlideTimeMs, 0.0f);
    s.gain = atMost(s.gain, maxGainDb, 0.0f);
    s.pan = within(s.pan, -1.0f, 1.0f, 0.0f);
    s.lfoRate = within(s.lfoRate, minLfoRate, maxLfoRate, 3.0f);
    unitValue(s.lfoDepth, 0.0f);
    unitValue(s.reverbSend, 0.0f);
    // Upper bound only: a low term of -90 dB passes through unchanged.
    s.velocityLowDb = std::min(maxVelocityLowDb, s.velocityLowDb);
    s.velocityHighDb = within(s.velocityHighDb, minVelocityHighDb, maxVelocityHighDb);
    unitValue(s.filterCutoff, 0.0f);
    unitValue(s.distortionDrive, 1.0f);
    unitValue(s.distortionGain, 0.7f);
    unitValue(s.distortionMix, 0.5f);
    s.delayTime = within(s.delayTime, 0.0f, maxDelayTime, 0.25f);
    unitValue(s.delayFeedback, 0.01f);
    unitValue(s.delayMix, 0.5f);
    unitValue(s.chorusRate, 0.5f);
    unitValue(s.chorusDepth, 0.5f);
    unitValue(s.chorusMix, 0.5f);
    unitValue(s.reverbSize, 0.6f);
    unitValue(s.reverbDamping, 1.0f);
    unitValue(s.reverbWidth, 0.7f);
    unitValue(s.reverbMix, 0.5f);
}

void SettingsBounds::bound(GroupSettings& s)
{
    s.attackScale = within(s.attackScale, 0.0f, maxEnvelopeScale, 1.0f);
    s.decayScale = within(s.decayScale, 0.0f, maxEnvelopeScale, 1.0f);
    s.sustainScale = within(s.sustainScale, 0.0f, maxEnvelopeScale, 1.0f);
    s.releaseScale = within(s.releaseScale, 0.0f, maxEnvelopeScale, 1.0f);
    s.gain = groupGainDb(s.gain);
    s.pan = within(s.pan, -1.0f, 1.0f, 0.0f);
    s.tune = groupTune(s.tune);
}

// Only the gain and the fine tune are bounded for a zone; the key, velocity and frame fields stay
// as read.
void SettingsBounds::bound(ZoneSettings& s)
{
    s.gain = zoneGainDb(s.gain);
    s.fineTune = fineTune(s.fineTune);
}

float SettingsBounds::groupGainDb(float decibels)
{
    return atMost(decibels, maxGainDb, 0.0f);
}

float SettingsBounds::zoneGainDb(float decibels)
{
    return atMost(decibels, maxZoneGainDb, 0.0f);
}

float SettingsBounds::groupTune(float semitones)
{
    return tuning(semitones, maxGroupTune);
}

float SettingsBounds::fineTune(float cents)
{
    return tuning(cents, maxFineTuneCents);
}
