#pragma once
#include "control/EngineSnapshot.h"
#include <atomic>
#include <cstdint>
#include <vector>

// Hands EngineSnapshots from the one thread that writes them (the audio
// thread between blocks, or a thread in an exclusive section while no block
// runs) to the threads that read them, one reader at a time (readers hold
// the engine's owner lock), without either side waiting: three buffers, one
// being written, one published, one being read; publishing and taking the
// newest trade buffers by one atomic exchange.
//
// A buffer keeps, for each group record it holds, the record version it was
// copied at, so the writer copies only the records that changed since that
// buffer was last written: a block that changed nothing costs a comparison,
// one that switched a group costs that group's record.
class SnapshotExchange
{
public:
    SnapshotExchange();
    SnapshotExchange(const SnapshotExchange&) = delete;
    SnapshotExchange& operator=(const SnapshotExchange&) = delete;

    // While neither side runs (an exclusive section): every buffer sized for
    // count groups, every record marked as not held. Allocates.
    void resize(int32_t count);

    //==== The writer ========================================================
    // The buffer to fill; its records are as it was last published.
    EngineSnapshot& back() { return buffers[backIndex]; }
    // The record version held for each group of back().
    std::vector<uint64_t>& backVersions() { return versions[backIndex]; }
    // Makes back() the newest.
    void publish();
    // The newest buffer published (the writer compares against it).
    const EngineSnapshot& lastPublished() const { return buffers[publishedIndex]; }

    //==== The reader ========================================================
    // The newest published buffer; it stays unchanged until the next call.
    const EngineSnapshot& acquire();

private:
    static constexpr uint32_t freshFlag = 4;
    static constexpr uint32_t indexMask = 3;

    EngineSnapshot buffers[3];
    std::vector<uint64_t> versions[3];
    // The published buffer's index, with freshFlag until a reader took it.
    std::atomic<uint32_t> middle { 0 };
    uint32_t backIndex = 1;
    uint32_t frontIndex = 2;
    uint32_t publishedIndex = 0;
};
