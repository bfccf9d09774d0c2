// Render cost of one block of 512 frames carrying 64 controller events, with
// 1,000, 4,000 and 16,000 controller-range groups that all leave or join the
// active list at every event. Each quadrupling of the group count should cost
// about four times as much (ratio near 4): a pass that removes each leaving
// group from the middle of the active list shows a ratio near 16.
#include "BenchClock.h"
#include "model/MGroup.h"
#include "MInstrument.h"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace
{
constexpr int frames = 512;
constexpr int events = 64;
constexpr int repeats = 5;

// Best of a few blocks, in milliseconds; below 0 when a block's events left
// the groups out of the active list (the events did not arrive).
double blockTime(int groupCount)
{
    MInstrument engine;
    engine.deleteGroups();
    for (int g = 0; g < groupCount; ++g)
    {
        MGroup* group = engine.createGroup("g");
        group->settings.activation = 3;
        group->settings.controller = 1;
        group->settings.controllerLow = 64;
        group->settings.controllerHigh = 127;
    }
    std::vector<float> left(frames), right(frames);
    float* outputs[2] = {left.data(), right.data()};
    double best = 1e9;
    for (int r = 0; r < repeats; ++r)
    {
        // Controller 1 alternates between 0 and 127: every group leaves (in
        // the first block none is in yet), then every group joins, 32 times
        // each; the block ends with every group active.
        for (int e = 0; e < events; ++e)
            engine.queueMidiEvent(0xB0, 0, 1, e % 2 == 0 ? 0 : 127, e * (frames / events));
        const auto start = std::chrono::steady_clock::now();
        engine.render(outputs, 2, frames);
        best = std::min(best, BenchClock::secondsSince(start) * 1e3);
        if (engine.getActiveGroups().size() != static_cast<size_t>(groupCount))
            return -1.0;
    }
    return best;
}
} // namespace

int main()
{
    std::printf("One block of %d frames with %d controller events, best of %d\n", frames, events, repeats);
    double previous = 0.0;
    for (const int groups : {1000, 4000, 16000})
    {
        const double t = blockTime(groups);
        if (t < 0.0)
        {
            std::fprintf(stderr, "error: %d groups: no figure: the block's controller events did not reach them\n",
                         groups);
            return 1;
        }
        std::printf("%6d groups  %9.3f ms", groups, t);
        if (previous > 0.0)
            std::printf("  ratio to a quarter as many %5.2f", t / previous);
        std::printf("\n");
        previous = t;
    }
    return 0;
}
