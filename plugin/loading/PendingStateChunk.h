#pragma once
#include <juce_core/juce_core.h>
#include <cstdint>
#include <mutex>

// A restored state that the engine does not hold yet. Restores run in the
// background; until the state has been taken back into the engine (or a later
// load request of the user has replaced it), saving the plug-in must give the
// host back the very chunk it restored, not the engine's previous instrument
// under another name, and a restore whose load failed must not lose the
// project's instrument.
//
// Any thread: the host may save and restore on its own threads, the pool
// thread reports applied states.
class PendingStateChunk
{
public:
    // A restore of chunk was requested: its path, its state block (the bytes
    // after the path's 0 byte) and the engine's ticket of the request.
    void set(const void* chunk, size_t size, const juce::String& path, const juce::MemoryBlock& block,
             uint64_t requestTicket);
    // A later request replaced the restore.
    void supersede();
    // A state block has just been applied to the engine, whose current
    // instrument is currentPath: when that completes the pending restore
    // (same instrument, and the same block, or a block that carried no
    // settings), the restore is no longer pending.
    void stateApplied(const juce::String& currentPath, const juce::MemoryBlock& block);

    bool isPending() const;
    // Appends the pending chunk and gives its request's ticket; false
    // (nothing appended) when none.
    bool appendTo(juce::MemoryBlock& destination, uint64_t& requestTicket) const;

private:
    mutable std::mutex lock;
    bool pending = false;
    juce::MemoryBlock chunk;
    juce::String path;
    juce::MemoryBlock block;
    uint64_t ticket = 0;
};
