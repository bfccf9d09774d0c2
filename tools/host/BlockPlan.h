#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// How a render is cut into process calls: every block as long as the largest
// block the plug-in was prepared for, or, with a seed, a length drawn anew for
// every block from 1 to that largest (a small generator of our own, so that a
// seed gives the same blocks on every machine and library). Either way a
// block starts at every frame of the cut list: the framework's VST3 hosting
// hands a parameter change (a host parameter, and a controller, pitch bend or
// channel pressure event, which reach the plug-in as parameter changes) to
// the plug-in at the start of its next process call, so a change takes effect
// at its own frame only when a block starts there. A host that cuts its
// cycles at automation points does the same.
class BlockPlan
{
public:
    BlockPlan(int maximumBlock, bool random, uint64_t seed, std::vector<int64_t> cuts);

    // The length of the block that starts at frame (blocks are asked for in
    // order, each starting where the last one ended): never beyond totalFrames
    // nor across a cut.
    int next(int64_t frame, int64_t totalFrames);

private:
    uint64_t draw();

    int maximum;
    bool random;
    uint64_t state;
    std::vector<int64_t> cuts;  // sorted, unique
    size_t nextCut = 0;
};
