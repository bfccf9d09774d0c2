// Prints how long a group takes to build its 128 x 128 zone map when zones are
// added one at a time (each added zone appended to the cells it covers),
// against listing every zone again after each addition.
#include "BenchClock.h"
#include "EmbeddedBlockFixture.h"
#include "model/MGroup.h"
#include "model/MZone.h"
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace
{
// Builds count zones on one shared sample block at offset, drawn from a fixed seed of 7 so every
// run gets the same layout; none is streaming or 16-bit.
std::vector<MZone*> makeZones(EmbeddedBlockFixture& blocks, int64_t offset, int count)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> key(0, 127), width(0, 11), velocity(0, 127);
    std::vector<MZone*> zones;
    MZone::MemoryPlan plan;
    plan.streaming = false;
    plan.store16Bit = false;
    for (int i = 0; i < count; ++i)
    {
        auto* zone = new MZone(nullptr, plan, std::string(), blocks.file(), offset);
        ZoneSettings& s = zone->getSettings();
        s.keyLow = key(random);
        s.keyHigh = s.keyLow + width(random);
        // The low velocity is half of a 0 to 127 draw, so 0 to 63, and every zone reaches 127: a
        // draw of 101 gives the range 50 to 127.
        s.velocityLow = velocity(random) / 2;
        s.velocityHigh = 127;
        zones.push_back(zone);
    }
    return zones;
}
} // namespace

int main()
{
    EmbeddedBlockFixture blocks;
    const int64_t offset = blocks.append(EmbeddedBlockFixture::block(4, 44100, 1, 16));
    if (blocks.open() == nullptr)
    {
        std::fprintf(stderr, "error: cannot open the sample blocks' container\n");
        return 1;
    }
    const int count = 2000;

    auto zones = makeZones(blocks, offset, count);
    for (const MZone* zone : zones)
        if (!zone->isLoaded())
        {
            std::fprintf(stderr, "error: a zone's sample block does not load\n");
            return 1;
        }
    // The clock starts before the group is constructed, so the incremental figure includes
    // building an empty group.
    auto start = std::chrono::steady_clock::now();
    {
        MGroup group;
        bool added = true;
        for (MZone* zone : zones)
            added = group.addZone(zone) && added;
        const double incremental = BenchClock::secondsSince(start);
        // Kept from the incremental build, so the rebuild below can be checked to produce the same
        // number of cell slots.
        const int64_t slots = group.getCellSlots();

        start = std::chrono::steady_clock::now();
        group.rebuildZoneMap();
        const double oneRebuild = BenchClock::secondsSince(start);
        // Both builds made the same map, and it holds every zone.
        if (!added || group.getNumZones() != count || slots <= 0 || group.getCellSlots() != slots)
        {
            std::fprintf(stderr, "error: no figure: the zone map was not built (%d of %d zones, %lld and %lld slots)\n",
                         group.getNumZones(), count, static_cast<long long>(slots),
                         static_cast<long long>(group.getCellSlots()));
            return 1;
        }
        std::printf("addZone x %d (incremental cells): %.4f s\n", count, incremental);
        std::printf("one full rebuild of %d zones:      %.4f s\n", count, oneRebuild);
        // Rebuilding after the k-th addition would list k zones, about count squared over two
        // listings in all, which is count / 2 full rebuilds: 1000 rebuilds for 2000 zones, so a 2
        // ms rebuild gives 2.0 s.
        std::printf("rebuilding after every addition would cost about %.1f s (%.0f x the incremental build)\n",
                    oneRebuild * count / 2.0, oneRebuild * count / 2.0 / incremental);
    }
    return 0;
}
