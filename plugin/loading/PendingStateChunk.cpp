/*
 * Keeps a copy of the last restored chunk under one mutex. set records it as pending, and
 * supersede or a matching stateApplied clears the flag. While the flag holds, appendTo hands the
 * stored bytes back to a save.
 */
#include "loading/PendingStateChunk.h"
#include "loading/PluginStateChunk.h"

void PendingStateChunk::set(const void* chunkData, size_t size, const juce::String& chunkPath,
                            const juce::MemoryBlock& stateBlock, uint64_t requestTicket)
{
    // Copies are made outside the lock.
    juce::MemoryBlock copy(chunkData, size);
    juce::MemoryBlock blockCopy(stateBlock);
    const std::lock_guard<std::mutex> hold(lock);
    chunk.swapWith(copy);
    block.swapWith(blockCopy);
    path = chunkPath;
    ticket = requestTicket;
    pending = true;
}

void PendingStateChunk::supersede()
{
    const std::lock_guard<std::mutex> hold(lock);
    pending = false;
}

void PendingStateChunk::stateApplied(const juce::String& currentPath, const juce::MemoryBlock& applied)
{
    const std::lock_guard<std::mutex> hold(lock);
    if (!pending || currentPath != path)
        return;
    // A block shorter than headSize carries no settings, so reaching its instrument is enough;
    // otherwise the applied bytes must equal the restored block exactly.
    if (block.getSize() < PluginStateChunk::headSize || applied == block)
        pending = false;
}

bool PendingStateChunk::isPending() const
{
    const std::lock_guard<std::mutex> hold(lock);
    return pending;
}

bool PendingStateChunk::appendTo(juce::MemoryBlock& destination, uint64_t& requestTicket) const
{
    const std::lock_guard<std::mutex> hold(lock);
    if (!pending)
        return false;
    destination.append(chunk.getData(), chunk.getSize());
    requestTicket = ticket;
    return true;
}
