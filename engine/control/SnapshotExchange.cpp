/*
 * Triple-buffer hand-over: publish puts the written buffer into the shared middle slot, marked
 * fresh, and takes back the old middle. acquire trades the reader's buffer for the middle only
 * while it is fresh.
 */
#include "control/SnapshotExchange.h"

SnapshotExchange::SnapshotExchange() = default;

void SnapshotExchange::resize(int32_t count)
{
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    for (int b = 0; b < 3; ++b)
    {
        buffers[b].groups.assign(n, GroupSettings {});
        buffers[b].groupActive.assign(n, 0);
        // Versions start at 1: 0 is never a record's version.
        versions[b].assign(n, 0);
    }
}

void SnapshotExchange::publish()
{
    publishedIndex = backIndex;
    // The old middle becomes the next back buffer, whether or not a reader took it; masking drops
    // the flag so only the index remains.
    backIndex = middle.exchange(backIndex | freshFlag, std::memory_order_acq_rel) & indexMask;
}

const EngineSnapshot& SnapshotExchange::acquire()
{
    if ((middle.load(std::memory_order_acquire) & freshFlag) != 0)
        frontIndex = middle.exchange(frontIndex, std::memory_order_acq_rel) & indexMask;
    return buffers[frontIndex];
}
