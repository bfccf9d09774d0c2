/*
 * Cuts a render of totalFrames into blocks of fixed or seeded random length, never crossing a
 * given cut frame, so each cut starts a new block.
 */
#include "BlockPlan.h"
#include <algorithm>

// The maximum is at least 1, so the modulo never divides by zero; the cuts are sorted and
// deduplicated so next can walk them forward.
BlockPlan::BlockPlan(int maximumBlock, bool randomLengths, uint64_t seed, std::vector<int64_t> cutFrames)
    : maximum(std::max(1, maximumBlock)), random(randomLengths), state(seed), cuts(std::move(cutFrames))
{
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
}

uint64_t BlockPlan::draw()
{
    // SplitMix64: every seed, 0 included, gives a well-mixed sequence.
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

int BlockPlan::next(int64_t frame, int64_t totalFrames)
{
    // A random length falls in 1..maximum, so with a maximum of 512 it is anything from 1 to 512.
    int64_t length = random ? static_cast<int64_t>(1 + draw() % static_cast<uint64_t>(maximum)) : maximum;
    // nextCut only moves forward, so frame must not decrease between calls; a cut equal to frame
    // is passed over because a block may start on it.
    while (nextCut < cuts.size() && cuts[nextCut] <= frame)
        ++nextCut;
    if (nextCut < cuts.size())
        length = std::min(length, cuts[nextCut] - frame);
    length = std::min(length, totalFrames - frame);
    // At or past totalFrames the result is 0.
    return static_cast<int>(std::max<int64_t>(length, 0));
}
