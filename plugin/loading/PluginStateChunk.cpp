#include "loading/PluginStateChunk.h"
#include "MGroup.h"
#include "MInstrument.h"
#include "Utf8Text.h"
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <mutex>
#include <cstring>
#include <vector>

// The records are copied byte for byte (RecordTypes.h refuses big-endian
// targets), so offsets here are the stored offsets.
static_assert(PluginStateChunk::settingsSize == 592, "settings record");
static_assert(PluginStateChunk::groupRecordSize == 580, "group record");
static_assert(PluginStateChunk::groupCountOffset == PluginStateChunk::settingsSize, "layout");

int32_t PluginStateChunk::readInt32(const uint8_t* bytes)
{
    int32_t value;
    std::memcpy(&value, bytes, sizeof(value));
    return value;
}

void PluginStateChunk::appendInt32(juce::MemoryBlock& destination, int32_t value)
{
    destination.append(&value, sizeof(value));
}

//==== Writing ==============================================================

void PluginStateChunk::appendPath(juce::MemoryBlock& destination, const juce::String& path)
{
    // copyToUTF8 writes whole characters only and always the terminating 0.
    char buffer[maxPathBytes + 1];
    const size_t written = path.copyToUTF8(buffer, sizeof(buffer));
    const size_t length = written > 0 ? std::strlen(buffer) : 0;
    destination.append(buffer, length);
    const char terminator = 0;
    destination.append(&terminator, 1);
}

int32_t PluginStateChunk::appendHead(juce::MemoryBlock& destination, const MInstrument& engine)
{
    destination.append(&engine.getSettings(), settingsSize);
    const int32_t count = engine.getNumGroups();
    appendInt32(destination, count);
    appendInt32(destination, engine.getCurrentGroupIndex());
    return count;
}

void PluginStateChunk::appendBlock(juce::MemoryBlock& destination, const MInstrument& engine)
{
    const int32_t count = appendHead(destination, engine);
    for (int32_t i = 0; i < count; ++i)
    {
        const MGroup* group = engine.getGroup(i);
        destination.append(&group->settings, groupRecordSize);
    }
}

void PluginStateChunk::write(juce::MemoryBlock& destination, const juce::String& path, const MInstrument& engine)
{
    appendPath(destination, path);
    appendBlock(destination, engine);
}

bool PluginStateChunk::writeInSections(juce::MemoryBlock& destination, const juce::String& path,
                                       const MInstrument& engine, const std::function<bool()>& lock,
                                       const std::function<void()>& unlock)
{
    appendPath(destination, path);
    if (!lock())
        return false;
    const int32_t count = appendHead(destination, engine);
    const uint64_t generation = engine.getGroupListGeneration();
    unlock();
    for (int32_t first = 0; first < count; first += groupsPerSection)
    {
        if (!lock())
            return false;
        if (engine.getGroupListGeneration() != generation)
        {
            unlock();
            return false;
        }
        const int32_t last = std::min(count, first + groupsPerSection);
        for (int32_t i = first; i < last; ++i)
            destination.append(&engine.getGroup(i)->settings, groupRecordSize);
        unlock();
    }
    return true;
}

//==== Reading ==============================================================

bool PluginStateChunk::split(const void* data, int size, juce::String& path, juce::MemoryBlock& block)
{
    path = {};
    block.reset();
    if (data == nullptr || size <= 0)
        return false;
    const auto* bytes = static_cast<const char*>(data);
    const auto* end = static_cast<const char*>(std::memchr(bytes, 0, static_cast<size_t>(size)));
    if (end == nullptr)
        return false;
    const size_t pathLength = static_cast<size_t>(end - bytes);
    // The framework's decoder must never see bytes that are not UTF-8: they
    // are replaced, so such a path names no file, its load fails and the
    // host keeps its chunk.
    const std::string text = Utf8Text::repaired(bytes, pathLength);
    path = juce::String::fromUTF8(text.c_str(), static_cast<int>(text.size()));

    const size_t rest = static_cast<size_t>(size) - pathLength - 1;
    if (rest > 0)
        block.append(end + 1, rest);
    return true;
}

int64_t PluginStateChunk::blockSizeFor(int64_t count)
{
    if (count < 0)
        return -1;
    return static_cast<int64_t>(headSize) + static_cast<int64_t>(groupRecordSize) * count;
}

void PluginStateChunk::copyPlayingSettings(const InstrumentSettings& from, InstrumentSettings& to)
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
    static_assert(first == 108 && last == 192, "effect settings span");
    std::memcpy(reinterpret_cast<uint8_t*>(&to) + first, reinterpret_cast<const uint8_t*>(&from) + first,
                last - first);
}

bool PluginStateChunk::playingFloatsAreFinite(const InstrumentSettings& s)
{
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

PluginStateChunk::Applied PluginStateChunk::apply(const void* block, size_t size, MInstrument& engine)
{
    if (block == nullptr || size < headSize)
        return Applied::nothing;
    const auto* bytes = static_cast<const uint8_t*>(block);

    InstrumentSettings stored;
    std::memcpy(&stored, bytes, settingsSize);
    if (!playingFloatsAreFinite(stored))
        return Applied::nothing;

    PlatformMutex& guard = engine.getRenderLock();
    const int32_t count = readInt32(bytes + groupCountOffset);
    const int32_t selected = readInt32(bytes + selectedGroupOffset);
    const int64_t needed = blockSizeFor(count);
    uint64_t generation = 0;
    {
        std::lock_guard<PlatformMutex> hold(guard);
        copyPlayingSettings(stored, engine.getSettings());
        engine.updateSettings();
        if (count != engine.getNumGroups() || needed < 0 || static_cast<uint64_t>(needed) > size)
            return Applied::playingSettings;
        generation = engine.getGroupListGeneration();
    }

    // Each group's record and zones; until the last section the engine's
    // active list, and so each record's active flag, stay as they are.
    for (int32_t i = 0; i < count; ++i)
    {
        for (int32_t first = 0;; first += zonesPerSection)
        {
            std::lock_guard<PlatformMutex> hold(guard);
            if (engine.getGroupListGeneration() != generation)
                return Applied::playingSettings;
            MGroup* group = engine.getGroup(i);
            if (first == 0)
            {
                const int32_t active = group->settings.active;
                std::memcpy(&group->settings, bytes + groupsOffset + static_cast<size_t>(i) * groupRecordSize,
                            groupRecordSize);
                group->settings.active = active;
            }
            group->updateZoneRange(first, zonesPerSection);
            if (first + zonesPerSection >= group->getNumZones())
                break;
        }
    }

    std::lock_guard<PlatformMutex> hold(guard);
    if (engine.getGroupListGeneration() != generation)
        return Applied::playingSettings;
    engine.deactivateAllGroups();
    for (int32_t i = 0; i < count; ++i)
    {
        int32_t active;
        std::memcpy(&active, bytes + groupsOffset + static_cast<size_t>(i) * groupRecordSize
                                 + offsetof(GroupSettings, active), sizeof active);
        if (active != 0)
            engine.activateGroup(engine.getGroup(i));
        else
            engine.getGroup(i)->settings.active = 0;
    }
    engine.selectGroup(selected >= 0 && selected < count ? selected : -1);
    return Applied::everything;
}
