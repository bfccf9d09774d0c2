// Load time of instrument files made of many empty groups, all stored active
// or none, at 25,000, 50,000 and 100,000 groups. Each doubling should about
// double the time (ratio near 2): a load that activates each group by
// searching the active list, or grows that list one slot at a time, shows a
// ratio near 4 for the active files.
#include "BenchClock.h"
#include "InstrumentWriter.h"
#include "MInstrument.h"
#include "TempFolder.h"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace
{
constexpr int repeats = 3;

// Best of a few loads, in seconds; -1 when a load fails or leaves groups, or
// their stored activity, behind.
double loadTime(const TempFolder& temp, int groupCount, bool active)
{
    InstrumentWriter::Instrument in;
    in.name = "Groups";
    in.settings.storedPolyphony = 2;
    in.groups.resize(static_cast<size_t>(groupCount));
    for (auto& g : in.groups)
        g.settings.active = active ? 1 : 0;
    const auto bytes = InstrumentWriter::toBytes(in, true);
    const std::string path = temp.write("groups-" + std::to_string(groupCount) + (active ? "-on" : "-off") + ".vrx",
                                        bytes.data(), bytes.size());

    MInstrument engine;
    double best = 1e9;
    for (int r = 0; r < repeats; ++r)
    {
        const auto start = std::chrono::steady_clock::now();
        // A file with no group active gets its first one active.
        if (!engine.load(path) || engine.getNumGroups() != groupCount
            || engine.getActiveGroups().size() != static_cast<size_t>(active ? groupCount : 1))
            return -1.0;
        best = std::min(best, BenchClock::secondsSince(start));
    }
    return best;
}
} // namespace

int main()
{
    TempFolder temp;
    std::printf("Loads of files of empty groups, best of %d\n", repeats);
    for (const bool active : {false, true})
    {
        double previous = 0.0;
        for (const int groups : {25000, 50000, 100000})
        {
            const double t = loadTime(temp, groups, active);
            if (t < 0.0)
            {
                std::fprintf(stderr, "error: %d groups, %s: no figure: the load failed or lost groups\n", groups,
                             active ? "all active" : "none active");
                return 1;
            }
            std::printf("%7d groups  %-10s  load %8.2f ms", groups, active ? "all active" : "none active", t * 1e3);
            if (previous > 0.0)
                std::printf("  ratio to half as many %5.2f", t / previous);
            std::printf("\n");
            previous = t;
        }
    }
    return 0;
}
