/*
 * Builds and reads the plug-in's state chunk: a UTF-8 path ending in one 0 byte, then a block
 * holding the settings record, the group count, the current group index and that many group
 * records. Writing takes either a snapshot or the live engine. Reading splits the chunk, checks
 * the block into a StateImage and hands it to the engine's control with the request ticket.
 * overlay patches one field of an already written chunk in place.
 */
#include "loading/PluginStateChunk.h"
#include "model/MGroup.h"
#include "MInstrument.h"
#include "Utf8Text.h"
#include "control/EngineControl.h"
#include <algorithm>
#include <cmath>
#include <cstddef>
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
    // A path longer than maxPathBytes bytes in UTF-8 is cut at a character boundary, since the
    // buffer holds at most that many bytes plus the 0.
    const size_t written = path.copyToUTF8(buffer, sizeof(buffer));
    const size_t length = written > 0 ? std::strlen(buffer) : 0;
    destination.append(buffer, length);
    const char terminator = 0;
    destination.append(&terminator, 1);
}

void PluginStateChunk::appendBlock(juce::MemoryBlock& destination, const EngineSnapshot& snapshot)
{
    destination.append(&snapshot.settings, settingsSize);
    const int32_t count = snapshot.getNumGroups();
    appendInt32(destination, count);
    appendInt32(destination, snapshot.currentGroup);
    if (count > 0)
        destination.append(snapshot.groups.data(), groupRecordSize * static_cast<size_t>(count));
}

void PluginStateChunk::write(juce::MemoryBlock& destination, const juce::String& path, const EngineSnapshot& snapshot)
{
    appendPath(destination, path);
    appendBlock(destination, snapshot);
}

void PluginStateChunk::write(juce::MemoryBlock& destination, const juce::String& path, const MInstrument& engine)
{
    appendPath(destination, path);
    destination.append(&engine.getSettings(), settingsSize);
    const int32_t count = engine.getNumGroups();
    appendInt32(destination, count);
    appendInt32(destination, engine.getCurrentGroupIndex());
    // Group records are read one by one from the engine; a count of 0 writes only the head.
    for (int32_t i = 0; i < count; ++i)
        destination.append(&engine.getGroup(i)->settings, groupRecordSize);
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

    // For a 10-byte chunk whose path takes 6 bytes, the 0 is at index 6 and the block is the last
    // 3 bytes; a chunk ending at the 0 gives an empty block and still returns true.
    const size_t rest = static_cast<size_t>(size) - pathLength - 1;
    if (rest > 0)
        block.append(end + 1, rest);
    return true;
}

int64_t PluginStateChunk::blockSizeFor(int64_t count)
{
    if (count < 0)
        return -1;
    // In 64 bits, so even the largest int32 count cannot overflow: a count of 2 needs headSize
    // plus 1160 bytes.
    return static_cast<int64_t>(headSize) + static_cast<int64_t>(groupRecordSize) * count;
}

bool PluginStateChunk::readImage(const void* block, size_t size, StateImage& image)
{
    if (block == nullptr || size < headSize)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(block);
    std::memcpy(&image.settings, bytes, settingsSize);
    // The whole image is refused when playingFloatsAreFinite rejects its settings.
    if (!playingFloatsAreFinite(image.settings))
        return false;
    image.groupCount = readInt32(bytes + groupCountOffset);
    image.selectedGroup = readInt32(bytes + selectedGroupOffset);
    image.groups.clear();
    const int64_t needed = blockSizeFor(image.groupCount);
    // A count the block cannot hold, or one of zero or less, leaves the group list empty yet still
    // returns true, so the image still carries its settings.
    if (needed >= 0 && static_cast<uint64_t>(needed) <= size && image.groupCount > 0)
    {
        image.groups.resize(static_cast<size_t>(image.groupCount));
        std::memcpy(image.groups.data(), bytes + groupsOffset, groupRecordSize * image.groups.size());
    }
    return true;
}

PluginStateChunk::Applied PluginStateChunk::apply(const void* block, size_t size, MInstrument& engine,
                                                  uint64_t requestTicket)
{
    StateImage image;
    if (!readImage(block, size, image))
        return Applied::nothing;
    image.requestTicket = requestTicket;
    // The ticket places this apply among the host's writes in the engine's order.
    return engine.getControl().applyState(image);
}

void PluginStateChunk::overlay(juce::MemoryBlock& destination, size_t chunkStart, const EngineCommand& write)
{
    const size_t total = destination.getSize();
    if (chunkStart >= total)
        return;
    auto* bytes = static_cast<uint8_t*>(destination.getData());
    const auto* end = static_cast<const uint8_t*>(std::memchr(bytes + chunkStart, 0, total - chunkStart));
    if (end == nullptr)
        return;
    // chunkStart marks where this chunk's path begins in destination; the block starts just past
    // that path's 0.
    const size_t blockStart = static_cast<size_t>(end - bytes) + 1;
    const size_t blockSize = total - blockStart;
    if (blockSize < headSize)
        return;
    uint8_t* block = bytes + blockStart;
    if (write.kind == EngineCommand::Kind::settingsField)
    {
        // The field is written only when all its bytes lie inside the settings record.
        if (write.offset <= settingsSize - sizeof(write.bits))
            std::memcpy(block + write.offset, &write.bits, sizeof(write.bits));
        return;
    }
    if (write.kind != EngineCommand::Kind::groupField || write.offset > groupRecordSize - sizeof(write.bits))
        return;
    const int32_t count = readInt32(block + groupCountOffset);
    const int64_t needed = blockSizeFor(count);
    // The count is read from the block itself and must fit its size; for index 1 and offset 8 the
    // bits land at groupsOffset + 588.
    if (needed < 0 || static_cast<uint64_t>(needed) > blockSize || write.index < 0 || write.index >= count)
        return;
    std::memcpy(block + groupsOffset + groupRecordSize * static_cast<size_t>(write.index) + write.offset, &write.bits,
                sizeof(write.bits));
}
