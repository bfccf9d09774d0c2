/*
 * Helpers for a restore: one copies only the playing settings from a stored record onto the
 * instrument's record, field by field and then as one byte range; the other checks the floats
 * among them before they are taken.
 */
#include "control/StateImage.h"
#include <cmath>
#include <cstddef>
#include <cstring>

void StateImage::copyPlayingSettings(const InstrumentSettings& from, InstrumentSettings& to)
{
    to.interpolation = from.interpolation;
    to.velocityCurve = from.velocityCurve;
    to.playMode = from.playMode;
    to.glideTime = from.glideTime;
    to.gain = from.gain;
    to.pan = from.pan;
    to.lfoShape = from.lfoShape;
    to.lfoTarget = from.lfoTarget;
    to.lfoDepthSource = from.lfoDepthSource;
    to.lfoRate = from.lfoRate;
    to.lfoDepth = from.lfoDepth;
    to.velocityLowDb = from.velocityLowDb;
    to.velocityHighDb = from.velocityHighDb;
    to.filterType = from.filterType;
    to.filterCutoff = from.filterCutoff;
    // Bytes 108 to 191: every effect setting and the fixed velocity.
    constexpr size_t first = offsetof(InstrumentSettings, distortionEnabled);
    constexpr size_t last = offsetof(InstrumentSettings, reserved192);
    // The assertion stops the build if a field moves and the range no longer runs from
    // distortionEnabled at 108 to reserved192 at 192; the copy then moves exactly 84 bytes.
    static_assert(first == 108 && last == 192, "effect settings span");
    std::memcpy(reinterpret_cast<uint8_t*>(&to) + first, reinterpret_cast<const uint8_t*>(&from) + first,
                last - first);
}

bool StateImage::playingFloatsAreFinite(const InstrumentSettings& s)
{
    // Only these nineteen values are checked. A NaN or an infinity in any one of them returns
    // false. Fields that are not in this list are not tested here.
    const float values[] = { s.glideTime,      s.gain,          s.pan,           s.lfoRate,
                             s.lfoDepth,       s.filterCutoff,  s.distortionDrive, s.distortionGain,
                             s.distortionMix,  s.delayTime,     s.delayFeedback, s.delayMix,
                             s.chorusRate,     s.chorusDepth,   s.chorusMix,     s.reverbSize,
                             s.reverbDamping,  s.reverbWidth,   s.reverbMix };
    for (float value : values)
        if (!std::isfinite(value))
            return false;
    return true;
}
